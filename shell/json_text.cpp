#include "shell/json_text.h"

#include <cmath>
#include <charconv>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace velorin {
namespace {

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

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(value)); }
  bool binary(binary_t& value) override { return add(Json::binary(value)); }

  bool start_object(std::size_t) override { return open(Json::value_t::object); }
  bool key(string_t& name) override {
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
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  Json::string_t key_;
};

// Follows the text as the parser reads it, building nothing and copying no
// string but a key that holds an escape: the parser's grammar (RFC 8259, a
// leading byte-order mark skipped, strings of well-formed UTF-8 whose \u
// escapes pair their surrogates), the builder's depth rule, and whether the
// text is already in the form the value writes out (keys in order, once). One pass over the
// bytes; the parser's own SAX reading of a large state file took several
// times as long, most of it copying every string into a token buffer.
class TextScan {
 public:
  // With `members`, the top-level object's members are listed there as read.
  explicit TextScan(std::string_view text, std::vector<JsonMemberText>* members = nullptr)
      : p_(text.data()), end_(text.data() + text.size()), members_(members) {}

  JsonTextCheck run() {
    bool bom = end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF";
    if (bom) p_ += 3;
    skip_space();
    if (!value(0)) return {};
    skip_space();
    // Only white space may follow the value; a NUL byte is no exception.
    if (p_ != end_) return {};
    return {true, canonical_ && !bom};
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // `depth`: the containers open around this value.
  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int depth) {
    if (depth + 1 >= kMaxJsonDepth) return false;
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == '}') return ++p_, true;
    std::string last, key;  // decoded only for keys with escapes
    std::string_view last_raw;
    bool last_decoded = false, first = true;
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      const char* start = p_ + 1;
      bool escaped = false;
      key.clear();
      if (!string(&escaped)) return false;
      std::string_view raw(start, static_cast<std::size_t>(p_ - 1 - start));
      if (escaped) decode(raw, key);
      if (!first && canonical_) {
        std::string_view a = last_decoded ? std::string_view(last) : last_raw;
        std::string_view b = escaped ? std::string_view(key) : raw;
        if (!(a < b)) canonical_ = false;
      }
      first = false;
      last_raw = raw;
      last_decoded = escaped;
      if (escaped) last.swap(key);
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      const char* value_start = p_;
      if (!value(depth + 1)) return false;
      if (depth == 0 && members_) {
        members_->push_back({escaped ? last : std::string(raw),  // `last`: this key, decoded
                             std::string_view(value_start, static_cast<std::size_t>(p_ - value_start))});
      }
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') return ++p_, true;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  bool array(int depth) {
    if (depth + 1 >= kMaxJsonDepth) return false;
    ++p_;
    skip_space();
    if (p_ != end_ && *p_ == ']') return ++p_, true;
    for (;;) {
      if (!value(depth + 1)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') return ++p_, true;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; -1 when they are not.
  int code_unit(const char* at) const {
    if (end_ - at < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(at[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // At the opening quote; leaves p_ after the closing one. `escaped`, when
  // given, tells whether the string held an escape.
  bool string(bool* escaped) {
    ++p_;
    for (;;) {
      // Plain bytes first: neither quote, backslash, control nor non-ASCII.
      while (p_ != end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') return ++p_, true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        int n = platform::utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (n < 0) return false;
        p_ += n;
        continue;
      }
      // A backslash.
      if (escaped) *escaped = true;
      if (end_ - p_ < 2) return false;
      char e = p_[1];
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        p_ += 2;
        continue;
      }
      if (e != 'u') return false;
      int unit = code_unit(p_ + 2);
      if (unit < 0) return false;
      p_ += 6;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low half alone
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        int low = code_unit(p_ + 2);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        p_ += 6;
      }
    }
  }

  // The bytes a checked string's body stands for.
  static void decode(std::string_view raw, std::string& out) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\') {
        out += raw[i];
        continue;
      }
      char e = raw[++i];
      switch (e) {
        case 'b': out += '\b'; continue;
        case 'f': out += '\f'; continue;
        case 'n': out += '\n'; continue;
        case 'r': out += '\r'; continue;
        case 't': out += '\t'; continue;
        case 'u': break;
        default: out += e; continue;
      }
      auto unit = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t k = at; k < at + 4; ++k) v = v * 16 + static_cast<unsigned>(hex(raw[k]));
        return v;
      };
      unsigned cp = unit(i + 1);
      i += 4;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 3) - 0xDC00);
        i += 6;
      }
      platform::utf8_append(out, cp);
    }
  }

  // RFC 8259's number, within the range of a double.
  bool number() {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (digit(*p_)) {
      while (p_ != end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    // Integers of up to 19 digits fit the parser's integer types; longer
    // ones and the rest it reads as a double.
    std::size_t digits = static_cast<std::size_t>(p_ - start) - (*start == '-' ? 1 : 0);
    // The parser refuses a number that overflows a double.
    return (integer && digits <= 19) || !overflows(start, p_);
  }

  // Whether a number token is too large for a double (the parser's strtod
  // gives infinity, which it refuses); locale-free. A token out of range is either that or
  // too small (read as zero): its magnitude tells which.
  static bool overflows(const char* start, const char* end) {
    double value = 0;
    auto [stop, error] = std::from_chars(start, end, value);
    if (error == std::errc()) return !std::isfinite(value);
    if (error != std::errc::result_out_of_range) return false;
    const char* q = start + (*start == '-' ? 1 : 0);
    long power = -1;  // the decimal exponent of the first non-zero digit
    bool seen = false, fraction = false;
    for (; q != end && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        fraction = true;
        continue;
      }
      if (!seen && *q != '0') seen = true;
      if (!fraction && seen) ++power;
      if (fraction && !seen) --power;
    }
    long exponent = 0;  // saturated: only its sign matters out here
    bool negative = false;
    if (q != end) {
      for (++q; q != end; ++q) {
        if (*q == '-') negative = true;
        if (*q >= '0' && *q <= '9' && exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
      }
    }
    return seen && power + (negative ? -exponent : exponent) >= 0;
  }

  const char* p_;
  const char* end_;
  std::vector<JsonMemberText>* members_;
  bool canonical_ = true;
};

// Builds the named members of the top-level object, and only those.
class MemberBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit MemberBuilder(std::span<const std::string_view> keys) : keys_(keys), found_(keys.size()) {}
  std::vector<std::optional<Json>> take() { return std::move(found_); }

  bool null() override { return scalar([&](auto& b) { return b.null(); }); }
  bool boolean(bool v) override { return scalar([&](auto& b) { return b.boolean(v); }); }
  bool number_integer(number_integer_t v) override { return scalar([&](auto& b) { return b.number_integer(v); }); }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar([&](auto& b) { return b.number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& s) override {
    return scalar([&](auto& b) { return b.number_float(v, s); });
  }
  bool string(string_t& v) override { return scalar([&](auto& b) { return b.string(v); }); }
  bool binary(binary_t& v) override { return scalar([&](auto& b) { return b.binary(v); }); }

  bool start_object(std::size_t n) override {
    if (depth_ == 0) root_is_object_ = true;
    return open([&](auto& b) { return b.start_object(n); });
  }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      capturing_ = false;
      if (!root_is_object_) return true;
      for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (name != keys_[i]) continue;
        capturing_ = true;
        slot_ = i;
        break;
      }
      return true;
    }
    return !capturing_ || builder_.key(name);
  }
  bool end_object() override { return close([](auto& b) { return b.end_object(); }); }
  bool start_array(std::size_t n) override { return open([&](auto& b) { return b.start_array(n); }); }
  bool end_array() override { return close([](auto& b) { return b.end_array(); }); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  template <typename Event>
  bool scalar(Event event) {
    if (!capturing_ || depth_ != 1) return !capturing_ || event(builder_);
    bool ok = event(builder_);
    finish();
    return ok;
  }
  template <typename Event>
  bool open(Event event) {
    if (static_cast<int>(depth_) + 1 >= kMaxJsonDepth) return false;
    ++depth_;
    return !capturing_ || depth_ == 1 || event(builder_);
  }
  template <typename Event>
  bool close(Event event) {
    --depth_;
    if (!capturing_ || depth_ == 0) return true;
    bool ok = event(builder_);
    if (depth_ == 1) finish();
    return ok;
  }
  void finish() {
    found_[slot_] = builder_.take();  // a later repeat of the key replaces it
    capturing_ = false;
  }

  std::span<const std::string_view> keys_;
  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  bool capturing_ = false;
  std::size_t slot_ = 0;
  BoundedBuilder builder_;  // empty again after each take()
  std::vector<std::optional<Json>> found_;
};

// nlohmann's reader takes a NUL byte for the end of its input and never
// reads what follows, so "1\0x" would pass as 1. No valid text holds one:
// outside strings only white space may stand, inside them no raw control byte.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

JsonTextCheck check_json_text(std::string_view text) { return TextScan(text).run(); }

void compact_json_text(std::string& text) {
  std::size_t out = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    } else if (c == '"') {
      in_string = true;
    }
    text[out++] = c;
  }
  text.resize(out);
}

std::optional<Json> parse_json_member(std::string_view text, std::string_view key) {
  auto members = parse_json_members(text, std::span<const std::string_view>(&key, 1));
  if (!members) return std::nullopt;
  return std::move(members->front());
}

std::optional<std::vector<JsonMemberText>> json_member_texts(std::string_view text) {
  std::vector<JsonMemberText> members;
  if (!TextScan(text, &members).run().valid) return std::nullopt;
  return members;
}

std::optional<Json> parse_member_text(std::span<const JsonMemberText> members, std::string_view key) {
  // A repeated key stands for its last value, as in the parsed document.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return parse_json_text(it->value);
  }
  return std::nullopt;
}

// One pass of the parser with a builder for the named members: for a short
// text such as a journal line, cheaper than listing the members first.
std::optional<std::vector<std::optional<Json>>> parse_json_members(std::string_view text,
                                                                   std::span<const std::string_view> keys) {
  if (holds_nul(text)) return std::nullopt;
  MemberBuilder builder(keys);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  auto found = builder.take();
  // The builder fills the first slot of a key asked for twice; the later
  // ones take the same value.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (keys[j] != keys[i]) continue;
      found[i] = found[j];
      break;
    }
  }
  return found;
}

Json parse_json_text(std::string_view text) {
  if (holds_nul(text)) return Json(Json::value_t::discarded);
  BoundedBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return Json(Json::value_t::discarded);
  return builder.take();
}

}  // namespace velorin
