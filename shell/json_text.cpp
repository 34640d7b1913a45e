#include "shell/json_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <future>
#include <thread>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "platform/large_memory.h"

namespace velorin::shell {
namespace {

static_assert(kJsonReadAhead >= simdjson::SIMDJSON_PADDING, "the room a text keeps for simdjson's reading ahead");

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
// A text whose buffer has simdjson's padding past its end (`padded`) is
// read in place; any other is copied first.
class DomReading {
 public:
  explicit DomReading(std::string_view text, bool padded = false) {
    if (text.size() > parser_.max_capacity()) {
      verdict_ = Verdict::undecided;
      return;
    }
    const std::size_t capacity = std::max<std::size_t>(text.size(), 64);
    simdjson::error_code error = parser_.allocate(capacity, kMaxJsonDepth - 1);
    // The document too, which the parse would allocate itself, so that its
    // buffers are advised before the parse first touches them.
    if (!error) error = parser_.doc.allocate(capacity);
    if (!error) advise_buffers(capacity);
    if (!error) error = parser_.parse(text.data(), text.size(), /*realloc_if_needed=*/!padded).get(root_);
    verdict_ = verdict_of(error);
  }
  Verdict verdict() const { return verdict_; }
  simdjson::dom::element root() const { return root_; }

 private:
  // simdjson keeps these buffers public (for benchmarks); each is at least
  // this long for `capacity`. Sized for the worst text (the tape eight bytes
  // per byte of text), they are filled from their start, and what the parse
  // never reaches is never backed.
  void advise_buffers(std::size_t capacity) {
    platform::advise_huge_pages(parser_.implementation->structural_indexes.get(), capacity * sizeof(std::uint32_t));
    platform::advise_huge_pages(parser_.doc.tape.get(), (capacity + 3) * sizeof(std::uint64_t));
    platform::advise_huge_pages(parser_.doc.string_buf.get(), 5 * capacity / 3 + simdjson::SIMDJSON_PADDING);
  }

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

// How deeply an element nests (0 a scalar, 1 a container of scalars, and
// so on), or -1 as soon as some object's keys are not strictly ascending in
// byte order, as the value writes them out.
int ordered_depth(simdjson::dom::element element) {
  using Type = simdjson::dom::element_type;
  int depth = 0;
  if (element.type() == Type::ARRAY) {
    for (simdjson::dom::element item : simdjson::dom::array(element)) {
      int inner = ordered_depth(item);
      if (inner < 0) return -1;
      depth = std::max(depth, inner);
    }
    return depth + 1;
  }
  if (element.type() == Type::OBJECT) {
    bool first = true;
    std::string_view last;
    for (auto [key, value] : simdjson::dom::object(element)) {
      if (!first && !(last < key)) return -1;
      first = false;
      last = key;
      int inner = ordered_depth(value);
      if (inner < 0) return -1;
      depth = std::max(depth, inner);
    }
    return depth + 1;
  }
  return 0;
}

bool keys_in_order(simdjson::dom::element element) { return ordered_depth(element) >= 0; }

// Each top-level member's depth, in order, for a text in the written form
// (its keys once each); none for a text that is not an object.
JsonMemberDepths member_depths(simdjson::dom::element root) {
  JsonMemberDepths depths;
  simdjson::dom::object members;
  if (root.get(members)) return depths;
  for (auto [key, value] : members) depths.push_back({std::string(key), ordered_depth(value)});
  return depths;
}

// The written text, grown in large steps: a reading's text is about as
// long as the text it came from.
class TextOut {
 public:
  explicit TextOut(std::size_t expected) { grow(std::max<std::size_t>(expected, 64)); }
  void put(char c) {
    room(1);
    text_[size_++] = c;
  }
  void put(std::string_view bytes) {
    room(bytes.size());
    std::memcpy(text_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  // Up to `most` bytes written straight into the text; answers where.
  char* reserve(std::size_t most) {
    room(most);
    return text_.data() + size_;
  }
  void commit(char* end) { size_ = static_cast<std::size_t>(end - text_.data()); }
  // The text, with room left for simdjson's padding.
  std::string take() {
    room(simdjson::SIMDJSON_PADDING);
    text_.resize(size_);
    return std::move(text_);
  }

 private:
  void room(std::size_t more) {
    if (size_ + more > text_.size()) grow(std::max(text_.size() * 3 / 2, size_ + more + 64));
  }
  // Bytes past size_ are written before they are read: none are cleared.
  // The larger text is advised before the copy touches it.
  void grow(std::size_t size) {
    std::string larger;
    larger.resize_and_overwrite(size, [this](char* data, std::size_t n) {
      platform::advise_huge_pages(data, n);
      if (size_ > 0) std::memcpy(data, text_.data(), size_);
      return n;
    });
    text_.swap(larger);
  }

  std::string text_;
  std::size_t size_ = 0;
};

// Whether any of eight bytes is a quote, a backslash or below 0x20.
inline bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  std::uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
  return (control | zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// A string as the JSON library writes it: quote, backslash and control
// characters escaped, the rest as it stands.
void put_string(TextOut& out, std::string_view text) {
  out.put('"');
  std::size_t clean = 0;
  while (clean + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + clean, 8);
    if (needs_escape(word)) break;
    clean += 8;
  }
  auto plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; };
  while (clean < text.size() && plain(static_cast<unsigned char>(text[clean]))) ++clean;
  out.put(text.substr(0, clean));
  for (std::size_t i = clean; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (plain(c)) {
      out.put(static_cast<char>(c));
      continue;
    }
    switch (c) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.put(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  out.put('"');
}

template <typename Integer>
void put_integer(TextOut& out, Integer value) {
  char* at = out.reserve(24);
  out.commit(std::to_chars(at, at + 24, value).ptr);
}

// Doubles as the JSON library writes them (simdjson's formatter shares its
// shortest form: "1.0", "1e+21", "-0.0").
void put_double(TextOut& out, double value) {
  char* at = out.reserve(32);
  out.commit(simdjson::internal::to_chars(at, nullptr, value));
}

// Byte order of two keys. A record's keys mostly differ in their first
// byte, which is compared without a call; paths share long beginnings,
// which memcmp runs over fastest.
inline bool key_before(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  if (n > 0 && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  int order = n > 0 ? std::memcmp(a.data(), b.data(), n) : 0;
  return order != 0 ? order < 0 : a.size() < b.size();
}

// Writes an element compact, every object's keys in byte order once each
// (the last of a repeat), as the JSON library writes the parsed value out.
// The fields of one object are sorted in a list kept per depth for reuse.
// An object of many members (the state file's records) is sorted and
// written by several threads, each a run of its members, joined in order.
class SortedWriter {
 public:
  SortedWriter(std::size_t expected, bool parallel) : out_(expected), expected_(expected), parallel_(parallel) {}
  void write(simdjson::dom::element root) { element(root, 0); }
  std::string take() { return out_.take(); }
  // Each top-level member's depth, when the root was an object written here.
  JsonMemberDepths take_depths() { return std::move(top_depths_); }

 private:
  using Field = std::pair<std::string_view, simdjson::dom::element>;
  struct Ordered {
    std::uint64_t high;
    std::uint64_t low;
    std::uint32_t index;
  };
  // Below this many members an object is written by one thread: handing
  // out the runs costs more than it saves on a busy machine.
  static constexpr std::size_t kParallelFields = 32768;

  // Writes `e` and answers how deeply it nests.
  int element(simdjson::dom::element e, std::size_t depth) {
    using Type = simdjson::dom::element_type;
    switch (e.type()) {
      case Type::ARRAY: {
        out_.put('[');
        bool first = true;
        int inner = 0;
        for (simdjson::dom::element item : simdjson::dom::array(e)) {
          if (!first) out_.put(',');
          first = false;
          inner = std::max(inner, element(item, depth + 1));
        }
        out_.put(']');
        return inner + 1;
      }
      case Type::OBJECT: return object(simdjson::dom::object(e), depth);
      case Type::STRING: put_string(out_, e.get_string().value_unsafe()); break;
      case Type::INT64: put_integer(out_, e.get_int64().value_unsafe()); break;
      case Type::UINT64: put_integer(out_, e.get_uint64().value_unsafe()); break;
      case Type::DOUBLE: put_double(out_, e.get_double().value_unsafe()); break;
      case Type::BOOL: out_.put(e.get_bool().value_unsafe() ? std::string_view("true") : std::string_view("false")); break;
      case Type::NULL_VALUE: out_.put("null"); break;
    }
    return 0;
  }

  int object(simdjson::dom::object members, std::size_t depth) {
    std::vector<Field>& fields = fields_[depth];
    fields.clear();
    bool sorted = true;
    for (auto [key, value] : members) {
      if (!fields.empty() && !key_before(fields.back().first, key)) sorted = false;
      fields.emplace_back(key, value);
    }
    if (!sorted) {
      auto by_key = [](const Field& a, const Field& b) { return key_before(a.first, b.first); };
      // A record's few fields: in place, without the merge sort's buffer.
      constexpr std::size_t kFewFields = 16;
      if (fields.size() <= kFewFields) {
        for (std::size_t i = 1; i < fields.size(); ++i) {
          for (std::size_t j = i; j > 0 && by_key(fields[j], fields[j - 1]); --j) std::swap(fields[j], fields[j - 1]);
        }
      } else {
        sort_many(fields);
      }
      // A repeated key: its last value stands.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i + 1 < fields.size() && fields[i + 1].first == fields[i].first) continue;
        fields[kept++] = fields[i];
      }
      fields.resize(kept);
    }
    out_.put('{');
    int inner = 0;
    if (parallel_ && fields.size() >= kParallelFields && threads() > 1) {
      inner = write_in_parallel(fields, depth);
    } else {
      inner = write_members(fields.data(), fields.data() + fields.size(), depth);
    }
    out_.put('}');
    return inner + 1;
  }

  int write_members(const Field* begin, const Field* end, std::size_t depth) {
    int inner = 0;
    for (const Field* field = begin; field != end; ++field) {
      if (field != begin) out_.put(',');
      put_string(out_, field->first);
      out_.put(':');
      int member = element(field->second, depth + 1);
      if (depth == 0) top_depths_.push_back({std::string(field->first), member});
      inner = std::max(inner, member);
    }
    return inner;
  }

  static std::size_t threads() { return std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency())); }

  // Runs of about the same number of members, the first written here.
  int write_in_parallel(const std::vector<Field>& fields, std::size_t depth) {
    std::size_t runs = threads();
    std::size_t per = (fields.size() + runs - 1) / runs;
    // The list is this depth's own: the other writers start at depth 0.
    struct Part {
      std::string text;
      int depth;
      JsonMemberDepths top_depths;
    };
    std::vector<std::future<Part>> others;
    for (std::size_t run = 1; run < runs && run * per < fields.size(); ++run) {
      const Field* begin = fields.data() + run * per;
      const Field* end = fields.data() + std::min(fields.size(), (run + 1) * per);
      // At least the run's share of the whole: a run that grows writes
      // its text again into fresh memory.
      std::size_t share = expected_ / fields.size() * static_cast<std::size_t>(end - begin);
      others.push_back(std::async(std::launch::async, [begin, end, depth, share] {
        SortedWriter part(std::max(share, expected_bytes(begin, end)));
        int inner = part.write_members(begin, end, depth);
        return Part{part.take(), inner, part.take_depths()};
      }));
    }
    int inner = write_members(fields.data(), fields.data() + std::min(per, fields.size()), depth);
    for (auto& other : others) {
      Part part = other.get();
      out_.put(',');
      out_.put(part.text);
      inner = std::max(inner, part.depth);
      for (auto& member : part.top_depths) top_depths_.push_back(std::move(member));
    }
    return inner;
  }

  // A first guess of a run's written size: the keys' length and about
  // as much again per member for its value.
  static std::size_t expected_bytes(const Field* begin, const Field* end) {
    std::size_t bytes = 64;
    for (const Field* field = begin; field != end; ++field) bytes += 2 * field->first.size() + 64;
    return bytes;
  }

  // Many keys, such as the paths of the state file's records, share a long
  // beginning: they are sorted by the 16 bytes after what all have in
  // common, read as two numbers, and compared whole only where those tie.
  // Equal keys keep their order, so the last of a repeat stays last.
  void sort_many(std::vector<Field>& fields) {
    std::string_view first = fields.front().first;
    std::size_t common = first.size();
    for (const Field& field : fields) {
      std::string_view key = field.first;
      std::size_t n = std::min(common, key.size());
      std::size_t i = 0;
      while (i + 8 <= n && std::memcmp(key.data() + i, first.data() + i, 8) == 0) i += 8;
      while (i < n && key[i] == first[i]) ++i;
      common = i;
    }
    auto word = [](std::string_view key, std::size_t at) {
      std::uint64_t w = 0;
      if (at + 8 <= key.size()) {
        std::memcpy(&w, key.data() + at, 8);
        return __builtin_bswap64(w);  // the first byte highest
      }
      for (std::size_t i = 0; i < 8; ++i) w = (w << 8) | (at + i < key.size() ? static_cast<unsigned char>(key[at + i]) : 0);
      return w;
    };
    order_.clear();
    order_.reserve(fields.size());
    for (std::uint32_t i = 0; i < fields.size(); ++i) {
      order_.push_back({word(fields[i].first, common), word(fields[i].first, common + 8), i});
    }
    const std::size_t tail = common + 16;
    auto before = [&fields, tail](const Ordered& a, const Ordered& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      std::string_view ka = fields[a.index].first, kb = fields[b.index].first;
      // Equal in their first 16 bytes past the common part; a key that ends
      // within them is padded with zero bytes, so it can tie with a longer
      // one whose bytes there are zero.
      std::string_view ra = ka.size() > tail ? ka.substr(tail) : std::string_view();
      std::string_view rb = kb.size() > tail ? kb.substr(tail) : std::string_view();
      if (ra != rb) return ra < rb;
      if (ka.size() != kb.size()) return ka.size() < kb.size();
      return a.index < b.index;
    };
    sort_order(before);
    sorted_.clear();
    sorted_.reserve(fields.size());
    for (const Ordered& o : order_) sorted_.push_back(fields[o.index]);
    fields.swap(sorted_);
  }

  // order_ sorted: a large list in runs on several threads, then merged.
  template <typename Before>
  void sort_order(const Before& before) {
    std::size_t runs = parallel_ && order_.size() >= kParallelFields ? threads() : 1;
    std::size_t per = (order_.size() + runs - 1) / runs;
    std::vector<std::future<void>> sorting;
    for (std::size_t run = 1; run < runs && run * per < order_.size(); ++run) {
      auto begin = order_.begin() + static_cast<std::ptrdiff_t>(run * per);
      auto end = order_.begin() + static_cast<std::ptrdiff_t>(std::min(order_.size(), (run + 1) * per));
      sorting.push_back(std::async(std::launch::async, [begin, end, &before] { std::stable_sort(begin, end, before); }));
    }
    std::stable_sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(std::min(per, order_.size())), before);
    for (auto& run : sorting) run.get();
    for (std::size_t width = per; width < order_.size(); width *= 2) {
      for (std::size_t at = 0; at + width < order_.size(); at += 2 * width) {
        auto begin = order_.begin() + static_cast<std::ptrdiff_t>(at);
        auto middle = begin + static_cast<std::ptrdiff_t>(width);
        auto end = order_.begin() + static_cast<std::ptrdiff_t>(std::min(order_.size(), at + 2 * width));
        std::inplace_merge(begin, middle, end, before);
      }
    }
  }

  // A writer of one run of members for another, on its own thread.
  explicit SortedWriter(std::size_t expected) : out_(expected), expected_(expected), parallel_(false) {}

  TextOut out_;
  const std::size_t expected_;
  const bool parallel_;
  JsonMemberDepths top_depths_;  // of the members written at depth 0
  std::vector<Ordered> order_;
  std::vector<Field> sorted_;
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

std::optional<WrittenJson> written_json(std::string text) {
  Unmarked unmarked = without_mark(text);
  bool padded = text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING;
  auto reading = std::make_unique<DomReading>(unmarked.text, padded);
  if (reading->verdict() == Verdict::valid) {
    if (!unmarked.marked && keys_in_order(reading->root())) {
      JsonMemberDepths depths = member_depths(reading->root());
      reading.reset();
      std::string compact;
      compact.resize_and_overwrite(unmarked.text.size() + simdjson::SIMDJSON_PADDING, [](char* data, std::size_t n) {
        platform::advise_huge_pages(data, n);
        return n;
      });
      std::size_t size = 0;
      if (!simdjson::minify(unmarked.text.data(), unmarked.text.size(), compact.data(), size)) {
        compact.resize(size);  // the capacity stays: room for the padding
        return WrittenJson{std::move(compact), std::move(depths)};
      }
      reading = std::make_unique<DomReading>(unmarked.text);  // not for a valid text
    }
    // The document holds its own copy of the strings: the text goes now,
    // and the document before the written text is copied out.
    std::size_t expected = text.size() + simdjson::SIMDJSON_PADDING;
    text = std::string();
    SortedWriter writer(expected, /*parallel=*/true);
    writer.write(reading->root());
    reading.reset();
    return WrittenJson{writer.take(), writer.take_depths()};
  }
  if (reading->verdict() == Verdict::invalid) return std::nullopt;
  Json value = parse_with_json_library(text);
  if (value.is_discarded()) return std::nullopt;
  return WrittenJson{with_padding_room(value.dump(-1, ' ', false, Json::error_handler_t::replace)), {}};
}

std::optional<std::string> written_json_text(std::string text) {
  auto written = written_json(std::move(text));
  if (!written) return std::nullopt;
  return std::move(written->text);
}

std::string sorted_json_text(std::string_view text) {
  DomReading reading(without_mark(text).text);
  if (reading.verdict() == Verdict::valid) {
    SortedWriter writer(text.size(), /*parallel=*/true);
    writer.write(reading.root());
    return writer.take();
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

std::vector<JsonMemberText> json_members_within(std::string_view text, std::size_t room) {
  return list_members(text, room);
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

std::vector<JsonMemberCuts> json_member_cuts(std::string_view text, std::size_t every) {
  std::vector<JsonMemberCuts> found;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t units = 0;  // the UTF-16 position of the byte at hand
  int level = 0;
  std::size_t key_from = 0;  // the last string's bytes at level 1, quotes included
  std::size_t key_to = 0;
  std::size_t member_from = 0;  // the byte of the open member's brace
  std::size_t last_cut = 0;
  bool member_open = false;
  JsonMemberCuts member;
  for (std::size_t at = 0; at < size; ++at) {
    unsigned char c = bytes[at];
    if (c == '"') {
      // To the closing quote, counting the string's code units: one for
      // each byte that begins a character, two for one of four bytes.
      const std::size_t from = at;
      ++units;
      for (++at; at < size; ++at) {
        unsigned char s = bytes[at];
        units += static_cast<std::size_t>((s & 0xC0) != 0x80) + static_cast<std::size_t>(s >= 0xF0);
        if (s == '\\') {
          ++at;
          ++units;  // escapes are ASCII
        } else if (s == '"') {
          break;
        }
      }
      if (level == 1) {
        key_from = from;
        key_to = at + 1;
      }
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        if (level == 0 && c != '{') return {};
        if (level == 1 && c == '{') {
          member_open = true;
          member_from = at;
          last_cut = at;
          Json key = parse_json_text(text.substr(key_from, key_to - key_from));
          member.key = key.is_string() ? key.get<std::string>() : std::string();
          member.cuts.assign(1, units);
        }
        ++level;
        break;
      case '}':
      case ']':
        --level;
        if (level == 1 && member_open) {
          member_open = false;
          if (at + 1 - member_from >= every) {
            member.cuts.push_back(units);
            found.push_back(std::move(member));
          }
          member = {};
        }
        break;
      case ',':
        if (level == 2 && member_open && at - last_cut >= every) {
          member.cuts.push_back(units);
          last_cut = at;
        }
        break;
      default: break;
    }
    ++units;
  }
  return found;
}

Json parse_json_text(std::string_view text) {
  // Most calls' arguments: no parser's buffers made for them.
  if (text == "{}") return Json::object();
  DomReading reading(without_mark(text).text);
  switch (reading.verdict()) {
    case Verdict::valid: return build(reading.root());
    case Verdict::undecided: return parse_with_json_library(text);
    case Verdict::invalid: break;
  }
  return Json(Json::value_t::discarded);
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t from = 0;
  std::size_t at = 0;
  auto flush = [&](std::size_t to) { out.append(text.data() + from, to - from); };
  while (at < text.size()) {
    if (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      if (!needs_escape(word)) {
        at += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++at;
      continue;
    }
    flush(at);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
    from = ++at;
  }
  flush(at);
  out.push_back('"');
}

}  // namespace velorin::shell
