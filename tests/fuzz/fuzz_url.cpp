// The URL parser on any input, with and without a base: no crash and no
// sanitizer report, and what a parse serialises parses again to itself.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "url/url.h"

namespace {

void check_round_trip(const velorin::url::Url& parsed, const std::string& input) {
  std::string href = parsed.href();
  auto again = velorin::url::parse(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "serialisation does not parse to itself: input %s, href %s, again %s\n", input.c_str(),
                 href.c_str(), again ? again->href().c_str() : "(refused)");
    std::abort();
  }
  (void)parsed.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (auto parsed = velorin::url::parse(input)) check_round_trip(*parsed, input);

  static const auto base = velorin::url::parse("https://user:pw@app.example:8443/a/b/c?q=1#f");
  if (auto relative = velorin::url::parse(input, &*base)) check_round_trip(*relative, input);
  return 0;
}
