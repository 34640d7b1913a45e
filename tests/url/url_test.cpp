// The parser against answers recorded from node's URL class (make_fixture.js,
// which records the URL Standard's answer where it changed after node 20),
// the rules that changed written out from the Standard, and the helpers
// node has no direct counterpart for.

#include "url/url.h"

#include <cstdio>
#include <fstream>
#include <string_view>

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

// The Windows build hands IDNA to the system (IdnToAscii). Wine 8's answers
// differ from UTS 46 for these inputs (IDNA 2003 mapping of "ß", hyphen and
// joiner rules, the bidi rule, "xn--" labels of a non-ASCII domain); they
// are printed, not judged, there.
bool differs_on_this_system(std::string_view input) {
#ifdef _WIN32
  static const char* const kDiffering[] = {
      "https://fa\u00DF.example/",     "https://\u200B.example/",      "https://ab--\u00FC.example/",
      "https://\u0300\u2603.example/", "https://\u2603\u200D.example/", "https://\u0661\u0662\u0663.example/",
      "https://\u00FC.xn--pokxncvks/",   "https://\u00FC.xn--/",          "https://\u00FC.xn--ab-j1t/",
  };
  for (const char* known : kDiffering) {
    if (input == known) {
      std::printf("[ DIFFERS  ] %s (the system's IDNA)\n", known);
      return true;
    }
  }
#endif
  return false;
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
    if (differs_on_this_system(c["input"].get<std::string>())) continue;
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
    if (differs_on_this_system(c["input"].get<std::string>())) continue;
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

// Expected texts from the current URL Standard; nullptr is a failure.
TEST(UrlParse, RulesOfTheCurrentStandard) {
  struct Case {
    const char* input;
    const char* base;
    const char* expected;
  } table[] = {
      // An ASCII host keeps its "xn--" labels as written, in any letter case,
      // when they are not valid Punycode or are empty after the prefix; one
      // that decodes is not checked either.
      {"http://a.b.c.xn--pokxncvks", nullptr, "http://a.b.c.xn--pokxncvks/"},
      {"http://a.b.c.XN--pokxncvks", nullptr, "http://a.b.c.xn--pokxncvks/"},
      {"http://a.b.c.Xn--pokxncvks", nullptr, "http://a.b.c.xn--pokxncvks/"},
      {"http://a.b.c.xN--pokxncvks", nullptr, "http://a.b.c.xn--pokxncvks/"},
      {"http://10.0.0.xn--pokxncvks", nullptr, "http://10.0.0.xn--pokxncvks/"},  // not a number
      {"https://xn--/", nullptr, "https://xn--/"},
      {"https://XN--/", nullptr, "https://xn--/"},
      {"file://xn--/p", nullptr, "file://xn--/p"},
      {"file://xN--/p", nullptr, "file://xn--/p"},
      {"https://%58n--x.example/", nullptr, "https://xn--x.example/"},  // "x" is no Punycode
      {"https://xn--a-.xn--ab--/", nullptr, "https://xn--a-.xn--ab--/"},
      {"//xn--/x", "https://app.example/", "https://xn--/x"},
      // A domain beyond ASCII goes through UTS 46 whole: its "xn--" labels
      // must decode to valid labels.
      {"https://ü.xn--pokxncvks/", nullptr, nullptr},  // decodes to mapped code points
      {"https://ü.xn--/", nullptr, nullptr},
      {"https://ü.xn--ab-j1t/", nullptr, nullptr},  // a ZWNJ without a joining context
      {"https://xn--ü.example/", nullptr, nullptr},
      {"https://ü.xn--zca/", nullptr, "https://xn--tda.xn--zca/"},
      // An opaque path: the space just before "?" or "#" is encoded, the
      // others stay.
      {"non-special:opaque  ?hi", nullptr, "non-special:opaque %20?hi"},
      {"non-special:opaque  #hi", nullptr, "non-special:opaque %20#hi"},
      {"non-special:opaque \t\t  \t#hi", nullptr, "non-special:opaque  %20#hi"},  // tabs go first
      {"data:space ?test", nullptr, "data:space%20?test"},
      {"sc:a b ?c d #e f", nullptr, "sc:a b%20?c%20d%20#e%20f"},
      {"sc:a ?x#y", nullptr, "sc:a%20?x#y"},
      {"sc:a   ", nullptr, "sc:a"},  // trailing spaces of the input are trimmed
      {"# f", "sc:a %20?q", "sc:a %20?q#%20f"},
      // "^" is encoded in paths, and stays in queries and fragments, which
      // do not encode it.
      {"foo://host/^", nullptr, "foo://host/%5E"},
      {"foo://host/a^b?c^d#e^f", nullptr, "foo://host/a%5Eb?c^d#e^f"},
      {"https://host/a^b?c^d#e^f", nullptr, "https://host/a%5Eb?c^d#e^f"},
      {"sc:/^", nullptr, "sc:/%5E"},
      {"file:///^", nullptr, "file:///%5E"},
      {"^x?^", "https://host/d/", "https://host/d/%5Ex?^"},
      {"sc:^x", nullptr, "sc:^x"},  // an opaque path encodes only controls
      {"https://a^b@host/", nullptr, "https://a%5Eb@host/"},
      {"https://host/%5E", nullptr, "https://host/%5E"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::string(c.input) + (c.base ? std::string(" base ") + c.base : ""));
    if (differs_on_this_system(c.input)) continue;
    std::optional<Url> base;
    if (c.base) {
      base = parse(c.base);
      ASSERT_TRUE(base.has_value());
    }
    auto u = parse(c.input, base ? &*base : nullptr);
    if (!c.expected) {
      EXPECT_FALSE(u.has_value()) << "parsed as " << u->href();
      continue;
    }
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->href(), c.expected);
    auto again = parse(u->href());
    EXPECT_TRUE(again && *again == *u) << "reparse of " << u->href();
  }
}

TEST(UrlSetters, RulesOfTheCurrentStandard) {
  // Dropping the query of an opaque path keeps the path as parsed, and its
  // serialisation still parses to the same URL.
  for (const char* href : {"sc:a  ?x#y", "sc:a  ?x"}) {
    SCOPED_TRACE(href);
    auto u = parse(href);
    ASSERT_TRUE(u.has_value());
    u->set_search("");
    EXPECT_EQ(u->pathname(), "a %20");
    auto again = parse(u->href());
    EXPECT_TRUE(again && *again == *u) << u->href();
  }
  auto u = parse("foo://host/x");
  ASSERT_TRUE(u.has_value());
  u->set_pathname("/a^b");
  EXPECT_EQ(u->href(), "foo://host/a%5Eb");
  u->set_search("^");
  EXPECT_EQ(u->href(), "foo://host/a%5Eb?^");
  auto h = parse("https://a.example/");
  ASSERT_TRUE(h.has_value());
  h->set_host("b.XN--pokxncvks");
  EXPECT_EQ(h->href(), "https://b.xn--pokxncvks/");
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
  EXPECT_EQ(percent_encode_path_segment("ü{}`\"<>^"), "%C3%BC%7B%7D%60%22%3C%3E%5E");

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
