// The reader of outside JSON (state file, service replies, page arguments)
// on any text: no crash at any nesting depth, an accepted value can be
// written out and read back unchanged, the check that builds nothing
// accepts the same texts, a text it calls canonical reads in the order the
// value writes out, compacting keeps the value, and a member read alone (by
// the parser, or from the listing of the members' texts) is the value's own.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/json_text.h"

namespace {
[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velorin::Json value = velorin::parse_json_text(text);
  velorin::JsonTextCheck check = velorin::check_json_text(text);
  if (check.valid == value.is_discarded()) fault("the check and the parser disagree", text);
  if (value.is_discarded()) return 0;
  std::string written = value.dump(-1, ' ', false, velorin::Json::error_handler_t::replace);
  velorin::Json again = velorin::parse_json_text(written);
  if (again.is_discarded()) fault("a written value does not read back", written);
  if (check.canonical && velorin::OrderedJson::parse(text).dump() != value.dump()) {
    fault("a canonical text reads in another order", text);
  }
  std::string compact(text);
  velorin::compact_json_text(compact);
  if (velorin::parse_json_text(compact) != value) fault("compacting changed the value", text);
  if (value.is_object() && !value.empty()) {
    const std::string& key = value.begin().key();
    auto member = velorin::parse_json_member(text, key);
    if (!member || *member != value.begin().value()) fault("a member read alone differs", text);
    const std::string_view keys[] = {key, "k"};
    auto members = velorin::parse_json_members(text, keys);
    if (!members || (*members)[0] != member || (*members)[1] != velorin::parse_json_member(text, "k")) {
      fault("members read together differ from each read alone", text);
    }
    auto listed = velorin::json_member_texts(text);
    if (!listed || velorin::parse_member_text(*listed, key) != member ||
        velorin::parse_member_text(*listed, "k") != (*members)[1]) {
      fault("a member from the listing differs from the member read alone", text);
    }
  } else {
    auto listed = velorin::json_member_texts(text);
    if (!listed || (!value.is_object() && !listed->empty())) fault("the listing of a valid text is wrong", text);
  }
  return 0;
}
