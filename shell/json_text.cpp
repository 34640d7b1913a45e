#include "shell/json_text.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace velorin {
namespace {

// simdjson reads, checks and splits the text; the JSON library's own
// reader stands in only for the few texts simdjson cannot hold (below).

// Builds the value as nlohmann's own DOM reader does, refusing a container
// that opens at nesting level kMaxJsonDepth. nlohmann's callback parser could
// bound the depth too, but it rescans every finished container for discarded
// members, which is quadratic in the container's size; this stays linear.
// Members are appended with an end hint, so an object written with sorted
// keys (as save_state writes them) costs one key comparison per member; a
// repeated key keeps its last value, as in the plain parser.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  Json take() { return std::move(root_); }
  // Every object's keys were strictly ascending, none repeated.
  bool keys_in_order() const { return keys_in_order_; }

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(value)); }
  bool binary(binary_t& value) override { return add(Json::binary(value)); }

  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool key(string_t& name) override {
    std::optional<std::string>& last = last_keys_.back();
    if (last && !(*last < name)) keys_in_order_ = false;
    last = name;
    key_ = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::value_t::array); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Places `value` in the open container (or as the root) and answers where it went.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = *parent.get_ptr<Json::array_t*>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& members = *parent.get_ptr<Json::object_t*>();
    auto slot = members.emplace_hint(members.end(), std::move(key_), nullptr);
    slot->second = std::move(value);
    return &slot->second;
  }

  bool add(Json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Json::value_t type) {
    if (static_cast<int>(open_.size()) + 1 >= kMaxJsonDepth) return false;
    open_.push_back(place(Json(type)));
    last_keys_.emplace_back();
    return true;
  }

  bool close() {
    open_.pop_back();
    last_keys_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  Json::string_t key_;
  std::vector<std::optional<std::string>> last_keys_;  // per open container
  bool keys_in_order_ = true;
};

// The text without a leading byte-order mark, which the JSON library's
// reader skips and simdjson's refuses.
struct Unmarked {
  std::string_view text;
  bool marked = false;
};
Unmarked without_mark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (text.starts_with(kMark)) return {text.substr(kMark.size()), true};
  return {text, false};
}

// simdjson holds integers of 64 bits; a longer one, which the JSON library
// reads as a double, it refuses as a number error. Its depth limit counts
// an empty innermost container apart, so it is set one level short of ours
// and a text it finds too deep is left to the JSON library's reader, as are
// the two above and one too large for its index.
enum class Verdict { valid, invalid, undecided };

Verdict verdict_of(simdjson::error_code error) {
  switch (error) {
    case simdjson::SUCCESS: return Verdict::valid;
    case simdjson::NUMBER_ERROR:
    case simdjson::DEPTH_ERROR:
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC: return Verdict::undecided;
    default: return Verdict::invalid;
  }
}

// One reading of a whole text into simdjson's document: within the depth
// rule (no container at nesting level kMaxJsonDepth) when valid. Trailing
// bytes other than white space, a NUL byte included, make it invalid.
class DomReading {
 public:
  explicit DomReading(std::string_view text) {
    if (text.size() > parser_.max_capacity()) {
      verdict_ = Verdict::undecided;
      return;
    }
    simdjson::error_code error = parser_.allocate(std::max<std::size_t>(text.size(), 64), kMaxJsonDepth - 1);
    if (!error) error = parser_.parse(text.data(), text.size()).get(root_);
    verdict_ = verdict_of(error);
  }
  Verdict verdict() const { return verdict_; }
  simdjson::dom::element root() const { return root_; }

 private:
  simdjson::dom::parser parser_;
  simdjson::dom::element root_;
  Verdict verdict_ = Verdict::invalid;
};

// The JSON library's value of an element as its own reader builds it:
// non-negative integers unsigned, negative ones signed ("-0", which simdjson
// gives as 0, reads as an unsigned 0: equal to the library's and written
// alike); a repeated key keeps its last value. Members are appended with an end hint, so keys in sorted
// order cost one comparison each.
Json build(simdjson::dom::element element) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::ARRAY: {
      Json out(Json::value_t::array);
      auto& items = *out.get_ptr<Json::array_t*>();
      for (simdjson::dom::element item : simdjson::dom::array(element)) items.push_back(build(item));
      return out;
    }
    case Type::OBJECT: {
      Json out(Json::value_t::object);
      auto& members = *out.get_ptr<Json::object_t*>();
      for (auto [key, value] : simdjson::dom::object(element)) {
        auto slot = members.emplace_hint(members.end(), key, nullptr);
        slot->second = build(value);
      }
      return out;
    }
    case Type::STRING: return Json(std::string(element.get_string().value_unsafe()));
    case Type::INT64: {
      std::int64_t n = element.get_int64().value_unsafe();
      return n >= 0 ? Json(static_cast<std::uint64_t>(n)) : Json(n);
    }
    case Type::UINT64: return Json(element.get_uint64().value_unsafe());
    case Type::DOUBLE: return Json(element.get_double().value_unsafe());
    case Type::BOOL: return Json(element.get_bool().value_unsafe());
    case Type::NULL_VALUE: break;
  }
  return Json(nullptr);
}

// Every object's keys strictly ascending in byte order, as the value writes
// them out.
bool keys_in_order(simdjson::dom::element element) {
  using Type = simdjson::dom::element_type;
  if (element.type() == Type::ARRAY) {
    for (simdjson::dom::element item : simdjson::dom::array(element)) {
      if (!keys_in_order(item)) return false;
    }
  } else if (element.type() == Type::OBJECT) {
    bool first = true;
    std::string_view last;
    for (auto [key, value] : simdjson::dom::object(element)) {
      if (!first && !(last < key)) return false;
      first = false;
      last = key;
      if (!keys_in_order(value)) return false;
    }
  }
  return true;
}

// Writes an element compact, every object's keys in byte order once each
// (the last of a repeat), as the JSON library writes the parsed value out.
// simdjson's formatter escapes the strings and writes the numbers; the
// fields of one object are sorted in a list kept per depth for reuse.
class SortedWriter {
 public:
  void write(simdjson::dom::element root) { element(root, 0); }
  std::string_view text() const { return out_.str(); }

 private:
  using Field = std::pair<std::string_view, simdjson::dom::element>;

  void element(simdjson::dom::element e, std::size_t depth) {
    using Type = simdjson::dom::element_type;
    switch (e.type()) {
      case Type::ARRAY: {
        out_.start_array();
        bool first = true;
        for (simdjson::dom::element item : simdjson::dom::array(e)) {
          if (!first) out_.comma();
          first = false;
          element(item, depth + 1);
        }
        out_.end_array();
        return;
      }
      case Type::OBJECT: return object(simdjson::dom::object(e), depth);
      case Type::STRING: return out_.string(e.get_string().value_unsafe());
      case Type::INT64: return out_.number(e.get_int64().value_unsafe());
      case Type::UINT64: return out_.number(e.get_uint64().value_unsafe());
      case Type::DOUBLE: return out_.number(e.get_double().value_unsafe());
      case Type::BOOL: return e.get_bool().value_unsafe() ? out_.true_atom() : out_.false_atom();
      case Type::NULL_VALUE: return out_.null_atom();
    }
  }

  void object(simdjson::dom::object members, std::size_t depth) {
    std::vector<Field>& fields = fields_[depth];
    fields.clear();
    bool sorted = true;
    for (auto [key, value] : members) {
      if (!fields.empty() && !(fields.back().first < key)) sorted = false;
      fields.emplace_back(key, value);
    }
    if (!sorted) {
      auto by_key = [](const Field& a, const Field& b) { return a.first < b.first; };
      // A record's few fields: in place, without the merge sort's buffer.
      constexpr std::size_t kFewFields = 16;
      if (fields.size() <= kFewFields) {
        for (std::size_t i = 1; i < fields.size(); ++i) {
          for (std::size_t j = i; j > 0 && by_key(fields[j], fields[j - 1]); --j) std::swap(fields[j], fields[j - 1]);
        }
      } else {
        std::stable_sort(fields.begin(), fields.end(), by_key);
      }
    }
    out_.start_object();
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i + 1 < fields.size() && fields[i + 1].first == fields[i].first) continue;  // a later repeat wins
      if (!first) out_.comma();
      first = false;
      out_.key(fields[i].first);
      element(fields[i].second, depth + 1);
    }
    out_.end_object();
  }

  simdjson::internal::mini_formatter out_;
  // One list per depth the depth rule allows.
  std::vector<std::vector<Field>> fields_ = std::vector<std::vector<Field>>(kMaxJsonDepth + 1);
};

// The JSON library's reader, for the texts simdjson leaves undecided. It
// ends its input at a NUL byte; any NUL, in a string or after the value,
// makes the text invalid, as it does for simdjson.
struct LibraryReading {
  Json value;  // discarded when invalid
  bool keys_in_order = false;
};
LibraryReading read_with_json_library(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return {Json(Json::value_t::discarded)};
  BoundedBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return {Json(Json::value_t::discarded)};
  return {builder.take(), builder.keys_in_order()};
}
Json parse_with_json_library(std::string_view text) { return read_with_json_library(text).value; }

// Whether the whole text is one JSON value within the rules.
bool valid_text(std::string_view text, const DomReading& reading) {
  switch (reading.verdict()) {
    case Verdict::valid: return true;
    case Verdict::undecided: return !parse_with_json_library(text).is_discarded();
    case Verdict::invalid: break;
  }
  return false;
}

// The members of a valid text's top-level object, each with its own text
// (a view into `text`), walked over without reading their values. simdjson
// reads up to its padding past the text's end: a text whose buffer leaves
// that room is read in place.
std::vector<JsonMemberText> list_members(std::string_view text, std::size_t capacity) {
  std::vector<JsonMemberText> members;
  std::optional<simdjson::padded_string> copy;
  simdjson::padded_string_view padded(text.data(), text.size(), capacity);
  if (capacity < text.size() + simdjson::SIMDJSON_PADDING) {
    copy.emplace(text);
    padded = *copy;
  }
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  simdjson::ondemand::object object;
  if (parser.iterate(padded).get(doc) || doc.get_object().get(object)) return members;
  for (auto field : object) {
    std::string_view key, raw;
    simdjson::ondemand::value value;
    simdjson::ondemand::json_type type;
    if (field.unescaped_key().get(key) || field.value().get(value) || value.type().get(type)) break;
    simdjson::error_code error = simdjson::SUCCESS;
    if (type == simdjson::ondemand::json_type::object) {
      simdjson::ondemand::object inner;
      error = value.get_object().get(inner);
      if (!error) error = inner.raw_json().get(raw);
    } else if (type == simdjson::ondemand::json_type::array) {
      simdjson::ondemand::array inner;
      error = value.get_array().get(inner);
      if (!error) error = inner.raw_json().get(raw);
    } else {
      raw = value.raw_json_token();
    }
    if (error) break;
    const char* start = copy ? copy->data() : text.data();
    members.push_back({std::string(key), text.substr(static_cast<std::size_t>(raw.data() - start), raw.size())});
  }
  return members;
}

// Room for simdjson's padding in a text kept for later member reads.
std::string with_padding_room(std::string_view text) {
  std::string out;
  out.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  out.assign(text);
  return out;
}

}  // namespace

JsonTextCheck check_json_text(std::string_view text) {
  Unmarked unmarked = without_mark(text);
  DomReading reading(unmarked.text);
  if (reading.verdict() == Verdict::valid) return {true, !unmarked.marked && keys_in_order(reading.root())};
  if (reading.verdict() == Verdict::invalid) return {};
  LibraryReading library = read_with_json_library(text);
  bool valid = !library.value.is_discarded();
  return {valid, valid && !unmarked.marked && library.keys_in_order};
}

std::optional<std::string> written_json_text(std::string text) {
  Unmarked unmarked = without_mark(text);
  auto reading = std::make_unique<DomReading>(unmarked.text);
  if (reading->verdict() == Verdict::valid) {
    if (!unmarked.marked && keys_in_order(reading->root())) {
      reading.reset();
      std::string compact(unmarked.text.size() + simdjson::SIMDJSON_PADDING, '\0');
      std::size_t size = 0;
      if (!simdjson::minify(unmarked.text.data(), unmarked.text.size(), compact.data(), size)) {
        compact.resize(size);  // the capacity stays: room for the padding
        return compact;
      }
      reading = std::make_unique<DomReading>(unmarked.text);  // not for a valid text
    }
    // The document holds its own copy of the strings: the text goes now,
    // and the document before the written text is copied out.
    text = std::string();
    SortedWriter writer;
    writer.write(reading->root());
    reading.reset();
    return with_padding_room(writer.text());
  }
  if (reading->verdict() == Verdict::invalid) return std::nullopt;
  Json value = parse_with_json_library(text);
  if (value.is_discarded()) return std::nullopt;
  return with_padding_room(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string sorted_json_text(std::string_view text) {
  DomReading reading(without_mark(text).text);
  if (reading.verdict() == Verdict::valid) {
    SortedWriter writer;
    writer.write(reading.root());
    return std::string(writer.text());
  }
  return parse_with_json_library(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void compact_json_text(std::string& text) {
  std::string compact(text.size(), '\0');
  std::size_t size = 0;
  if (simdjson::minify(text.data(), text.size(), compact.data(), size)) return;  // not for a checked text
  compact.resize(size);
  text.swap(compact);
}

std::optional<std::vector<JsonMemberText>> json_member_texts(std::string_view text) {
  Unmarked unmarked = without_mark(text);
  if (!valid_text(text, DomReading(unmarked.text))) return std::nullopt;
  return list_members(unmarked.text, 0);
}

std::vector<JsonMemberText> written_json_members(const std::string& written_text) {
  return list_members(written_text, written_text.capacity());
}

std::optional<Json> parse_member_text(std::span<const JsonMemberText> members, std::string_view key) {
  // A repeated key stands for its last value, as in the parsed document.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return parse_json_text(it->value);
  }
  return std::nullopt;
}

std::optional<Json> parse_json_member(std::string_view text, std::string_view key) {
  auto members = parse_json_members(text, std::span<const std::string_view>(&key, 1));
  if (!members) return std::nullopt;
  return std::move(members->front());
}

// One reading of the whole text, and only the named members built.
std::optional<std::vector<std::optional<Json>>> parse_json_members(std::string_view text,
                                                                   std::span<const std::string_view> keys) {
  std::vector<std::optional<Json>> found(keys.size());
  DomReading reading(without_mark(text).text);
  if (reading.verdict() == Verdict::valid) {
    simdjson::dom::object object;
    if (reading.root().get(object)) return found;
    for (auto [name, value] : object) {
      // A later repeat of a key replaces its value.
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == name) found[i] = build(value);
      }
    }
    return found;
  }
  if (reading.verdict() == Verdict::invalid) return std::nullopt;
  Json value = parse_with_json_library(text);
  if (value.is_discarded()) return std::nullopt;
  if (!value.is_object()) return found;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (auto it = value.find(keys[i]); it != value.end()) found[i] = *it;
  }
  return found;
}

Json parse_json_text(std::string_view text) {
  DomReading reading(without_mark(text).text);
  switch (reading.verdict()) {
    case Verdict::valid: return build(reading.root());
    case Verdict::undecided: return parse_with_json_library(text);
    case Verdict::invalid: break;
  }
  return Json(Json::value_t::discarded);
}

}  // namespace velorin
