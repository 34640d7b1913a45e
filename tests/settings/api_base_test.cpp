#include <gtest/gtest.h>

#include "url/api_base.h"

namespace velorin {
namespace {

// Expected values come from the same steps run on node's URL class.
TEST(NormalizeApiBase, AgreesWithTheUrlStandardAndIsIdempotent) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {"///", ""},
      {" / ", ""},
      {"app.velorin.example/api", "https://app.velorin.example/api"},
      {"https://app.velorin.example/api/", "https://app.velorin.example/api"},
      {"  https://app.velorin.example/api//  ", "https://app.velorin.example/api"},
      {"http://example.com:80/x", "https://example.com/x"},
      {"http://example.com:443/x", "https://example.com/x"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"http://example.com:8080/x/", "https://example.com:8080/x"},
      {"HTTPS://Example.com/API", "https://example.com/API"},
      {"HTTP://example.com", "https://example.com"},
      {"hTTp://example.com:8080/x", "https://example.com:8080/x"},
      {"Https://example.com", "https://example.com"},
      {"////example.com", "https://example.com"},
      {"/////example.com", "https://example.com"},
      {"//////example.com/api", "https://example.com/api"},
      {"velorin.example", "https://app.velorin.example"},
      {"www.velorin.example:8443/api/", "https://app.velorin.example:8443/api"},
      {"http://WWW.Velorin.Example/api?x=1", "https://app.velorin.example/api?x=1"},
      {"https://velorin.example.", "https://velorin.example."},
      {"B\xc3\xbc" "cher.example/api", "https://xn--bcher-kva.example/api"},
      {"exa mple.com/", "https://exa mple.com"},
      {"https://[::1", "https://[::1"},
      {"https://[::1]:8000/api/", "https://[::1]:8000/api"},
      {"127.0.0.1:9000", "https://127.0.0.1:9000"},
      {"0x7f.1/", "https://127.0.0.1"},
      {"\xc2\xa0" "https://x.example/\xe3\x80\x80", "https://x.example"},
      {"x.example/api?q=a/", "https://x.example/api?q=a"},
      {"x.example/a/b/../c/./d/", "https://x.example/a/c/d"},
      {"x.example\\api\\v1", "https://x.example/api/v1"},
      {"https://example.com/#frag/", "https://example.com/#frag"},
      {"ftp://example.com/x", "https://ftp//example.com/x"},
      {"http:/example.com", "https://http/example.com"},
      {"https://exa%41mple.com", "https://exaample.com"},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"\thttps://example.com/a\tb\n/", "https://example.com/ab"},
      {"https://example.com:99999", "https://example.com:99999"},
      {"ex ample", "https://ex ample"},
      {"https://EXAMPLE.com:0443/", "https://example.com"},
      // Hosts valid in UTS 46 that IDNA2008 alone would refuse.
      {"\xe2\x98\x83.example/api/", "https://xn--n3h.example/api"},
      {"https://\xf0\x9f\x92\xa9.la:8443/api", "https://xn--ls8h.la:8443/api"},
      {"-\xc3\xbc.example/api", "https://xn----eha.example/api"},
      {"(\xc3\xbc).example", "https://xn--()-xka.example"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(url::normalize_api_base(input), expected) << "input: " << input;
    EXPECT_EQ(url::normalize_api_base(expected), expected) << "again: " << expected;
  }
}

// A base is stored, keys the credential store, goes to the agent's command
// line and into trace lines: a password typed into it must not survive any
// spelling the normaliser accepts.
TEST(NormalizeApiBase, DropsAnyUserPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://ann:PASS@host.example/api", "https://host.example/api"},
      {"http://user:pw@example.com/api/", "https://example.com/api"},
      {"ann:PASS@host.example/api", "https://host.example/api"},
      {"//ann:PASS@host.example", "https://host.example"},
      {"https://ann@host.example:8443/api", "https://host.example:8443/api"},
      {"https://:PASS@host.example", "https://host.example"},
      {"https://ann:P@SS@host.example/api", "https://host.example/api"},
      {"https://ann:PASS@www.velorin.example/api", "https://app.velorin.example/api"},
      // The parser drops tabs and line breaks: the user part is still seen,
      // also where a tab kept the text's own scheme from counting as one.
      {"https:/\t/ann:PASS@host.example/api", "https://https//host.example/api"},
      {"https://ann:PA\nSS@host.example", "https://host.example"},
      // A scheme in any case is the scheme, and its user part goes.
      {"HTTPS://ann:PASS@host.example/api", "https://host.example/api"},
      // A base that does not parse keeps its text, not its user part.
      {"https://ann:PASS@exa mple.com/api", "https://exa mple.com/api"},
      // "@" after the host is not a user part.
      {"https://host.example/api/@team", "https://host.example/api/@team"},
      {"https://host.example/api?who=ann@x", "https://host.example/api?who=ann@x"},
  };
  for (const auto& [input, expected] : cases) {
    std::string got = url::normalize_api_base(input);
    EXPECT_EQ(got, expected) << "input: " << input;
    EXPECT_EQ(got.find("PASS"), std::string::npos) << got;
    EXPECT_EQ(url::normalize_api_base(got), got) << "again: " << got;
  }
}

TEST(NormalizeApiBase, BuiltInAddresses) {
  EXPECT_EQ(url::builtin_api_base(), "https://app.velorin.example/api");
  EXPECT_EQ(url::web_app_base(), "https://app.velorin.example");
  EXPECT_EQ(url::normalize_api_base(url::builtin_api_base()), url::builtin_api_base());
}

}  // namespace
}  // namespace velorin
