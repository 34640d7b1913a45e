// The reader of outside JSON (state file, service replies, page arguments)
// on any text, against the JSON library's own parser with the project's
// rules (no NUL byte, which that parser takes for the end of the text; no
// container at nesting level kMaxJsonDepth): the same texts accepted and
// the same value read; the check that builds nothing accepts the same
// texts, a text it calls canonical reads in the order the value writes
// out, the written and the sorted text are the value's own (and the depths
// given with the written text its members' own), compacting keeps the value, and
// a member read alone (by the reader, or from the listing of the members'
// texts) is the value's own.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "shell/json_text.h"

namespace {
[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Containers open at the deepest point of the value.
int depth(const velorin::Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth(item));
  return deepest + 1;
}

velorin::Json json_library_reading(std::string_view text) {
  velorin::Json value = velorin::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || text.find('\0') != std::string_view::npos || depth(value) >= velorin::shell::kMaxJsonDepth) {
    return velorin::Json(velorin::Json::value_t::discarded);
  }
  return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velorin::Json value = velorin::shell::parse_json_text(text);
  velorin::Json expected = json_library_reading(text);
  if (value.is_discarded() != expected.is_discarded()) fault("the reader and the JSON library disagree", text);
  velorin::shell::JsonTextCheck check = velorin::shell::check_json_text(text);
  if (check.valid == value.is_discarded()) fault("the check and the reader disagree", text);
  auto reading = velorin::shell::written_json(std::string(text));
  auto kept = reading ? std::optional<std::string>(reading->text) : std::nullopt;
  if (kept.has_value() == value.is_discarded()) fault("the written text and the reader disagree", text);
  if (value.is_discarded()) return 0;
  // Each top-level member's depth, when given, is the member's own.
  if (!reading->depths.empty() && (!value.is_object() || reading->depths.size() != value.size())) {
    fault("the members' depths do not list the members", text);
  }
  for (const auto& [key, member_depth] : reading->depths) {
    if (!value.contains(key) || depth(value[key]) != member_depth) fault("a member's depth is not its own", text);
  }
  if (velorin::Json::parse(*kept, nullptr, false).dump() != value.dump()) fault("the written text is not the value's", text);
  std::string written = value.dump(-1, ' ', false, velorin::Json::error_handler_t::replace);
  if (value != expected || written != expected.dump(-1, ' ', false, velorin::Json::error_handler_t::replace)) {
    fault("the reader's value is not the JSON library's", text);
  }
  velorin::Json again = velorin::shell::parse_json_text(written);
  if (again.is_discarded()) fault("a written value does not read back", written);
  if (check.canonical && velorin::shell::OrderedJson::parse(text).dump() != value.dump()) {
    fault("a canonical text reads in another order", text);
  }
  velorin::Json sorted = velorin::Json::parse(velorin::shell::sorted_json_text(text), nullptr, false);
  if (sorted != value || sorted.dump() != value.dump()) fault("the sorted text is not the value's", text);
  std::string compact(text);
  velorin::shell::compact_json_text(compact);
  if (velorin::shell::parse_json_text(compact) != value) fault("compacting changed the value", text);
  if (value.is_object() && !value.empty()) {
    const std::string& key = value.begin().key();
    auto member = velorin::shell::parse_json_member(text, key);
    if (!member || *member != value.begin().value()) fault("a member read alone differs", text);
    const std::string_view keys[] = {key, "k"};
    auto members = velorin::shell::parse_json_members(text, keys);
    if (!members || (*members)[0] != member || (*members)[1] != velorin::shell::parse_json_member(text, "k")) {
      fault("members read together differ from each read alone", text);
    }
    auto listed = velorin::shell::json_member_texts(text);
    if (!listed || velorin::shell::parse_member_text(*listed, key) != member ||
        velorin::shell::parse_member_text(*listed, "k") != (*members)[1]) {
      fault("a member from the listing differs from the member read alone", text);
    }
    if (velorin::shell::parse_member_text(velorin::shell::written_json_members(*kept), key) != member) {
      fault("a member from the written text's listing differs from the member read alone", text);
    }
  } else {
    auto listed = velorin::shell::json_member_texts(text);
    if (!listed || (!value.is_object() && !listed->empty())) fault("the listing of a valid text is wrong", text);
  }
  return 0;
}
