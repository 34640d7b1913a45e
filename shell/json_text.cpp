#include "shell/json_text.h"

#include <cmath>
#include <memory>
#include <span>
#include <utility>
#include <vector>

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

// Follows the text as the builder would, without building: the same depth
// rule, and whether the text is already in the form the value writes out.
class ShapeCheck final : public nlohmann::json_sax<Json> {
 public:
  bool canonical() const { return canonical_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t value, const string_t&) override {
    if (!std::isfinite(value)) canonical_ = false;  // written out as null
    return true;
  }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    Level& level = levels_[depth_ - 1];
    if (level.has_key && !(level.last_key < name)) canonical_ = false;
    level.has_key = true;
    // The lexer clears its buffer before the next token: swapping keeps
    // both strings' storage in use instead of copying the key.
    level.last_key.swap(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Level {
    bool has_key = false;
    std::string last_key;
  };

  bool open(bool object) {
    if (static_cast<int>(depth_) + 1 >= kMaxJsonDepth) return false;
    ++depth_;
    if (object) {
      if (levels_.size() < depth_) levels_.resize(depth_);
      levels_[depth_ - 1].has_key = false;
    }
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::vector<Level> levels_;  // the open object at each depth, by depth - 1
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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

JsonTextCheck check_json_text(std::string_view text) {
  ShapeCheck check;
  if (!Json::sax_parse(text.begin(), text.end(), &check)) return {};
  return {true, check.canonical() && !text.starts_with(kByteOrderMark)};
}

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

std::optional<std::vector<std::optional<Json>>> parse_json_members(std::string_view text,
                                                                   std::span<const std::string_view> keys) {
  MemberBuilder builder(keys);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return builder.take();
}

Json parse_json_text(std::string_view text) {
  BoundedBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return Json(Json::value_t::discarded);
  return builder.take();
}

}  // namespace velorin
