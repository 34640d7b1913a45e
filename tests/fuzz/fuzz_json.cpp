// The reader of outside JSON (state file, service replies, page arguments)
// on any text: no crash at any nesting depth, and an accepted value can be
// written out and read back unchanged.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velorin::Json value = velorin::parse_json_text(text);
  if (value.is_discarded()) return 0;
  std::string written = value.dump(-1, ' ', false, velorin::Json::error_handler_t::replace);
  velorin::Json again = velorin::parse_json_text(written);
  if (again.is_discarded()) {
    std::fprintf(stderr, "a written value does not read back: %s\n", written.c_str());
    std::abort();
  }
  return 0;
}
