// The pure text helpers under the workspace: path parts, Base64, UTF-8.
#include <gtest/gtest.h>

#include "platform/opener.h"
#include "workspace/base64.h"
#include "workspace/path_text.h"
#include "platform/text.h"

namespace velorin::workspace {
namespace {

TEST(PathText, ComponentWisePrefixIgnoresRepeatsAndInnerDotsButNotDotDot) {
  struct Case { const char* path; const char* prefix; bool inside; };
  const Case cases[] = {
      {"/tmp/x/Docs", "/tmp/x/Docs", true},
      {"/tmp/x/Docs/", "/tmp/x/Docs", true},
      {"/tmp//x/./Docs/a", "/tmp/x/Docs", true},
      {"/tmp/x/Docs2/a", "/tmp/x/Docs", false},
      {"/tmp/x/Doc", "/tmp/x/Docs", false},
      {"/tmp/x/Docs/../Docs/a", "/tmp/x/Docs", true},  // lexically inside; the walk decides the rest
      {"/tmp/x/a/../Docs", "/tmp/x/Docs", false},
      {"tmp/x/Docs", "/tmp/x/Docs", false},
      {"./Velorin/a", "./Velorin", true},
      {"Velorin/a", "./Velorin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_starts_with(c.path, c.prefix), c.inside) << c.path << " in " << c.prefix;
}

TEST(PathText, AfterKeepsInnerSeparatorsAndDropsOuterOnes) {
  EXPECT_EQ(path_after("/r/a/b/n.txt", "/r"), "a/b/n.txt");
  EXPECT_EQ(path_after("/r/./a//b/", "/r"), "a//b");
  EXPECT_EQ(path_after("/r/", "/r"), "");
  EXPECT_EQ(path_after("/r/x\\y/n", "/r"), "x\\y/n");
  EXPECT_EQ(path_after("/r2/n", "/r"), std::nullopt);
}

TEST(PathText, JoinFileNameExtension) {
  EXPECT_EQ(path_join("/r", ""), std::string("/r") + kPathSeparator);
  EXPECT_EQ(path_join("/r/", "a"), "/r/a");
  EXPECT_EQ(path_join("/r", "/etc/passwd"), "/etc/passwd");
#ifdef _WIN32
  EXPECT_EQ(path_join("/r", "C:\\x"), "C:\\x") << "a drive starts a path";
#else
  EXPECT_EQ(path_join("/r", "C:\\x"), "/r/C:\\x");
#endif
  EXPECT_EQ(path_file_name("/r/a.txt/."), "a.txt");
  EXPECT_EQ(path_file_name("/r/a/.."), std::nullopt);
  EXPECT_EQ(path_extension("a.tar.GZ"), "GZ");
  EXPECT_EQ(path_extension(".bashrc"), "");
  EXPECT_EQ(path_extension("noext"), "");
  EXPECT_EQ(path_extension("trail."), "");
}

TEST(Base64, RoundTripsEveryTailLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    std::string bytes = all.substr(0, n);
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back.has_value()) << n << ": " << back.error();
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(base64_encode("hi"), "aGk=");
}

TEST(Base64, StrictDecoderRefusesWithItsTexts) {
  struct Case { std::string text; std::string error; };
  const Case cases[] = {
      {"aGk", "Invalid padding"},
      {"aGVsbG8", "Invalid padding"},
      {"aGk==", "Invalid symbol 61, offset 3."},
      {"aGk=\n", "Invalid symbol 10, offset 4."},
      {"a", "Invalid input length: 1"},
      {"aGVsb", "Invalid input length: 5"},
      {"aGl=", "Invalid last symbol 108, offset 2."},
      {"aGk=aGk=", "Invalid symbol 61, offset 3."},
      {"a===", "Invalid symbol 61, offset 1."},
      {"aG k", "Invalid symbol 32, offset 2."},
      {"aGk-", "Invalid symbol 45, offset 3."},
      {"aGk=a", "Invalid symbol 61, offset 3."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Utf8, LossyReplacesMaximalPartsAndKeepsNul) {
  EXPECT_TRUE(platform::is_valid_utf8("gr\xC3\xBC\xC3\x9F"));
  EXPECT_FALSE(platform::is_valid_utf8("\xE2\x82"));            // cut three-byte character
  EXPECT_FALSE(platform::is_valid_utf8("\xED\xA0\x80"));        // surrogate
  EXPECT_EQ(platform::utf8_sanitize(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(platform::utf8_sanitize("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(platform::utf8_sanitize("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(platform::trim_unicode("\xC2\xA0 a b\t\xE3\x80\x80"), "a b");
}

// The check reads ASCII a word at a time: a fault at any offset, before,
// inside or after a whole word, is still found.
TEST(Utf8, FindsAFaultAtEveryOffsetAroundWholeWords) {
  for (const char* bad : {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\x80"}) {
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text = std::string(at, 'a') + bad + std::string(9, 'b');
      EXPECT_FALSE(platform::is_valid_utf8(text)) << at;
      EXPECT_TRUE(platform::is_valid_utf8(std::string(at, 'a') + "\xC3\xBC" + std::string(at % 9, '\0'))) << at;
    }
  }
}

TEST(Opener, FileUriCarriesBlanksAndSpecialCharactersAsData) {
  EXPECT_EQ(platform::file_uri("/tmp/a b/\xC3\xA9#?;.txt"), "file:///tmp/a%20b/%C3%A9%23%3F%3B.txt");
}

}  // namespace
}  // namespace velorin::workspace
