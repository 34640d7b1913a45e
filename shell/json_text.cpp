#include "shell/json_text.h"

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

}  // namespace

Json parse_json_text(std::string_view text) {
  BoundedBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return Json(Json::value_t::discarded);
  return builder.take();
}

}  // namespace velorin
