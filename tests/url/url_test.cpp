// The parser against answers recorded from node's URL class (make_fixture.js),
// plus the helpers node has no direct counterpart for.

#include "service/base/url.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velorin::url {
namespace {

using nlohmann::json;

const json& cases() {
  static const json data = [] {
    std::ifstream in(URL_CASES_FILE);
    return json::parse(in);
  }();
  return data;
}

std::optional<Url> parse_case(const json& c) {
  if (!c.contains("base")) return parse(c["input"].get<std::string>());
  auto base = parse(c["base"].get<std::string>());
  if (!base) return std::nullopt;
  return parse(c["input"].get<std::string>(), &*base);
}

TEST(UrlParse, AgreesWithNode) {
  for (const auto& c : cases()["parse"]) {
    SCOPED_TRACE("input " + c["input"].dump() + (c.contains("base") ? " base " + c["base"].dump() : ""));
    auto u = parse_case(c);
    if (c.value("failure", false)) {
      EXPECT_FALSE(u.has_value()) << "parsed as " << u->href();
      continue;
    }
    if (!u) {
      ADD_FAILURE() << "did not parse";
      continue;
    }
    EXPECT_EQ(u->href(), c["href"]);
    EXPECT_EQ(u->scheme(), c["scheme"]);
    EXPECT_EQ(u->username(), c["username"]);
    EXPECT_EQ(u->password(), c["password"]);
    EXPECT_EQ(u->host(), c["host"]);
    if (c["port"].is_null()) EXPECT_FALSE(u->port().has_value());
    else EXPECT_EQ(u->port(), c["port"].get<int>());
    EXPECT_EQ(u->pathname(), c["pathname"]);
    EXPECT_EQ(u->search(), c["search"]);
    EXPECT_EQ(u->hash(), c["hash"]);
    EXPECT_EQ(u->origin(), c["origin"]);
    // A serialisation parses back to itself.
    auto again = parse(u->href());
    EXPECT_TRUE(again && again->href() == u->href()) << "reparse of " << u->href();
  }
}

TEST(UrlParse, RefusesHostsThatBreakTheBidiRule) {
  for (const auto& c : cases()["stricter_hosts"]) {
    SCOPED_TRACE(c["input"].dump() + ", node: " + c["node_href"].dump());
    EXPECT_FALSE(parse(c["input"].get<std::string>()).has_value());
  }
}

TEST(UrlSetters, AgreeWithNode) {
  for (const auto& c : cases()["setters"]) {
    const std::string setter = c["setter"], value = c["value"];
    SCOPED_TRACE(c["href"].dump() + " " + setter + " = " + c["value"].dump());
    auto u = parse(c["href"].get<std::string>());
    if (!u) {
      ADD_FAILURE() << "start URL did not parse";
      continue;
    }
    if (setter == "protocol") u->set_scheme(value);
    else if (setter == "host") u->set_host(value);
    else if (setter == "pathname") u->set_pathname(value);
    else if (setter == "search") u->set_search(value);
    else FAIL() << "unknown setter";
    EXPECT_EQ(u->href(), c["expected"]);
  }
}

TEST(UrlForm, QueryPairsAgreeWithUrlSearchParams) {
  for (const auto& c : cases()["form"]) {
    SCOPED_TRACE(c["pairs"].dump());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& p : c["pairs"]) pairs.emplace_back(p[0], p[1]);
    EXPECT_EQ(encode_query_pairs(pairs), c["expected"]);
  }
  EXPECT_EQ(form_urlencode("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacter) {
  auto u = parse("https://example.com/a\xFF\xC3?\xED\xA0\x80#\xE2\x82");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->href(), "https://example.com/a%EF%BF%BD%EF%BF%BD?%EF%BF%BD%EF%BF%BD%EF%BF%BD#%EF%BF%BD");
  // In a host the replacement character is not allowed at all.
  EXPECT_FALSE(parse("https://exa\xFFmple.com/").has_value());
  EXPECT_FALSE(parse("https://exa%FFmple.com/").has_value());
}

TEST(UrlParse, EmbeddedNulIsPartOfTheInput) {
  using namespace std::string_view_literals;
  auto u = parse("https://example.com/a\0b"sv);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->pathname(), "/a%00b");
  EXPECT_FALSE(parse("https://exa\0mple.com/"sv).has_value());
  // Also where the host goes through IDNA (a C-string interface) or is encoded.
  EXPECT_FALSE(parse("https://b\xC3\xBC\0cher.example/"sv).has_value());
  EXPECT_FALSE(parse("https://b%C3%BC%00cher.example/"sv).has_value());
}

TEST(UrlOrigin, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } table[] = {
      {"https://app.velorin.example/api", "https://APP.velorin.example:443/other?q", true},
      {"https://app.velorin.example/", "http://app.velorin.example/", false},
      {"https://app.velorin.example/", "https://app.velorin.example:8443/", false},
      {"https://app.velorin.example/", "https://www.velorin.example/", false},
      {"https://u:p@xn--bcher-kva.example/", "https://bücher.example/x", true},
      {"http://127.1/", "http://127.0.0.1:80/", true},
      {"http://[::1]/", "http://[0::1]/", true},
      {"sc://a/", "sc://a/", false},
      {"file:///x", "file:///x", false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = parse(c.a), b = parse(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(same_origin(*a, *b), c.same);
  }
}

TEST(UrlPathSegment, EncodedTextStaysOneSegment) {
  EXPECT_EQ(percent_encode_path_segment("plain-id_1.2~"), "plain-id_1.2~");
  EXPECT_EQ(percent_encode_path_segment("a/b\\c?d#e%f g"), "a%2Fb%5Cc%3Fd%23e%25f%20g");
  EXPECT_EQ(percent_encode_path_segment("ü{}`\"<>"), "%C3%BC%7B%7D%60%22%3C%3E");

  auto base = parse("https://app.velorin.example/api");
  ASSERT_TRUE(base.has_value());
  const std::string id = "x/../../admin?y#z";
  auto u = parse(base->href() + "/documents/" + percent_encode_path_segment(id));
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->pathname(), "/api/documents/x%2F..%2F..%2Fadmin%3Fy%23z");
  EXPECT_EQ(u->search(), "");
  EXPECT_EQ(u->hash(), "");
}

TEST(UrlParse, RedirectTargetsResolveAgainstTheAnsweringUrl) {
  auto answered = parse("https://app.velorin.example/api/login?x=1");
  ASSERT_TRUE(answered.has_value());
  struct Case {
    const char* location;
    const char* expected;
  } table[] = {
      {"/api/v2/login", "https://app.velorin.example/api/v2/login"},
      {"next", "https://app.velorin.example/api/next"},
      {"//www.velorin.example/in", "https://www.velorin.example/in"},
      {"http://other.example:8080", "http://other.example:8080/"},
      {"?y=2", "https://app.velorin.example/api/login?y=2"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.location);
    auto u = parse(c.location, &*answered);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->href(), c.expected);
  }
  EXPECT_FALSE(parse("https://", &*answered).has_value());
  EXPECT_FALSE(parse("http://[::1", &*answered).has_value());
}

}  // namespace
}  // namespace velorin::url
