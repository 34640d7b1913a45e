/*
 * Checks how page files are looked up and served, from two kinds of table. Tests on the built-in
 * table compare the served bytes with files on disk and the script's addresses with those of the
 * back end. The FixtureTable tests compress small texts with Brotli in memory and pass their own
 * rows to the same lookup, which reaches fallback steps and damaged streams. One further test runs
 * the embedding tool as a child process in a scratch folder. The paths come from build macros, so
 * the sources and the generated page must be present when the tests run.
 */
#include "context/assets.h"
#include "url/api_base.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

namespace velorin::context {
namespace {

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that itself.
std::string page_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(VELORIN_PAGE_DIR) / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct ServedCase {
  const char* request;
  const char* file;  // in the uncompressed front-end folder
};

class EmbeddedPage : public ::testing::TestWithParam<ServedCase> {};

TEST_P(EmbeddedPage, ServesTheFileTheChainLeadsTo) {
  const auto& c = GetParam();
  auto asset = resolve_asset(c.request);
  ASSERT_TRUE(asset.has_value()) << asset.error();
  const std::string expected = page_file(c.file);
  // Without this stop, an unreadable file and an empty answer would compare equal and the test
  // would pass.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(asset->bytes, expected);
}

// Requests that name no file still succeed, with the page as their answer. "/../main.js" is one of
// them: the dots are not resolved to "/main.js".
INSTANTIATE_TEST_SUITE_P(
    FallbackChain, EmbeddedPage,
    ::testing::Values(ServedCase{"/", "index.html"}, ServedCase{"", "index.html"},
                      ServedCase{"/index.html", "index.html"}, ServedCase{"/main.js", "main.js"},
                      ServedCase{"/main.js/", "main.js"},      // one trailing slash dropped
                      ServedCase{"/%69con.png", "icon.png"},   // percent-decoded first
                      ServedCase{"//main.js", "main.js"},      // empty components vanish
                      ServedCase{"/settings", "index.html"},   // names no file
                      ServedCase{"/index", "index.html"},      // through the .html step
                      ServedCase{"/main.js//", "main.js"},     // the second slash ends an empty component
                      ServedCase{"/MAIN.JS", "index.html"},    // keys compare exactly
                      ServedCase{"/../main.js", "index.html"}),
    [](const ::testing::TestParamInfo<ServedCase>& info) {
      // GoogleTest wants unique names made of letters, digits and underscores. The index keeps
      // them unique where the replaced characters would not: "/main.js" at index 3 becomes
      // "3__main_js", and the empty request becomes "1_".
      std::string name = std::to_string(info.index) + "_";
      for (const char* p = info.param.request; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(EmbeddedPage, TableHoldsThePageFilesWithTheirTypes) {
  std::vector<std::string> keys = asset_keys();
  std::vector<std::string> page;
  // The prefix has no closing slash, so it drops "/fonts.css" as well as the files under
  // "/fonts/". Any other new page file fails the comparison below until it is listed there.
  std::copy_if(keys.begin(), keys.end(), std::back_inserter(page), [](const std::string& k) { return !k.starts_with("/fonts"); });
  EXPECT_EQ(page, (std::vector<std::string>{"/icon.png", "/index.html", "/main.js"}));
  EXPECT_EQ(resolve_asset("/")->mime_type, "text/html; charset=utf-8");
  EXPECT_EQ(resolve_asset("/main.js")->mime_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(resolve_asset("/icon.png")->mime_type, "image/png");
  for (const auto& row : embedded_assets()) {
    auto asset = find_asset(row.key, embedded_assets());
    ASSERT_TRUE(asset) << row.key;
    // The row's size is the length of the decoded file, not of the compressed stream.
    EXPECT_EQ(asset->bytes.size(), row.size) << row.key;
  }
}

// The page's web fonts come with the program: every face of the style sheet
// names an embedded woff2 file, each family in the weights the page uses,
// and each family's licence is embedded beside its files.
TEST(EmbeddedPage, ServesItsWebFontsItself) {
  const auto sheet = resolve_asset("/fonts.css");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->mime_type, "text/css; charset=utf-8");
  EXPECT_NE(resolve_asset("/index.html")->bytes.find("@import url(\"fonts.css\");"), std::string::npos);
  std::map<std::string, std::set<std::string>> weights;
  std::istringstream faces(sheet->bytes);
  // The family is remembered from line to line, so within each face the font-family line has to
  // come before the font-weight line; otherwise the weight is filed under the face before it.
  std::string family, line;
  int sources = 0;
  while (std::getline(faces, line)) {
    // The search text is 14 characters long. For "font-family: 'Sora'" found at 0, the closing
    // quote is at 18, which leaves 18 - 0 - 14 = 4 characters: Sora.
    if (auto at = line.find("font-family: '"); at != std::string::npos) family = line.substr(at + 14, line.rfind('\'') - at - 14);
    // Exactly three characters are taken, which fits numeric weights such as 400. A keyword such
    // as bold would be cut to "bol" and fail the comparison below.
    if (auto at = line.find("font-weight: "); at != std::string::npos) weights[family].insert(line.substr(at + 13, 3));
    if (auto at = line.find("src: "); at != std::string::npos) {
      ++sources;
      const std::string prefix = "src: url(fonts/";
      // The prefix must match where "src: " was found, so a face that starts with another kind of
      // source, or another folder, stops the test.
      ASSERT_EQ(line.find(prefix), at) << line;
      const std::string file = line.substr(at + prefix.size(), line.find(')') - at - prefix.size());
      EXPECT_TRUE(file.ends_with(".woff2")) << line;
      EXPECT_NE(line.find(") format('woff2');"), std::string::npos) << "one source only: " << line;
      auto font = resolve_asset("/fonts/" + file);
      ASSERT_TRUE(font) << file;
      EXPECT_EQ(font->mime_type, "font/woff2");
      // Every WOFF2 file begins with these four bytes, so this looks at the content itself and not
      // just at the name and type.
      EXPECT_EQ(font->bytes.substr(0, 4), "wOF2") << file;
    }
  }
  // If no line matched "src: ", the checks inside the loop would never have run.
  EXPECT_GT(sources, 0);
  using Weights = std::set<std::string>;
  EXPECT_EQ(weights["Work Sans"], (Weights{"300", "400", "500", "600", "700"}));
  EXPECT_EQ(weights["Sora"], (Weights{"500", "600", "700"}));
  // The two lookups above cover the expected families; the count shows that the sheet declares no
  // third one.
  EXPECT_EQ(weights.size(), 2u);
  for (const char* licence : {"/fonts/work-sans-LICENSE.txt", "/fonts/sora-LICENSE.txt"}) {
    auto text = resolve_asset(licence);
    ASSERT_TRUE(text) << licence;
    EXPECT_NE(text->bytes.find("SIL Open Font License"), std::string::npos) << licence;
  }
}

// Joining an absolute path to the source folder yields the absolute path alone, so the build
// macros passed in here may be absolute or relative to that folder. As with page_file, an
// unreadable file gives an empty string.
std::string read_source(const std::filesystem::path& path) {
  std::ifstream in(std::filesystem::path(VELORIN_SOURCE_DIR) / path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

constexpr std::string_view kAppHostMarker = "@VELORIN_SERVICE_APP_HOST@";

// The script as the build writes it: the application host, read from the
// back end's own web-app address, in place of each marker.
std::string with_app_host(std::string text) {
  const std::string host = url::web_app_base().substr(std::string_view("https://").size());
  // Each search starts again at the beginning of the text, so the loop ends only as long as the
  // host does not itself contain the marker.
  for (std::size_t at; (at = text.find(kAppHostMarker)) != std::string::npos;) text.replace(at, kAppHostMarker.size(), host);
  return text;
}

TEST(EmbeddedPage, NamesTheServiceTheBackEndIsBuiltFor) {
  const std::string script = resolve_asset("/main.js")->bytes;
  EXPECT_EQ(script.find(kAppHostMarker), std::string::npos) << "every marker is replaced";
  const std::string declared = "var SERVICE_APP_HOST = \"";
  auto at = script.find(declared);
  ASSERT_NE(at, std::string::npos);
  at += declared.size();
  const std::string host = script.substr(at, script.find('"', at) - at);
  // Both addresses are rebuilt from the host found in the script, so the page and the back end
  // cannot be built for different services without failing here.
  EXPECT_EQ("https://" + host, url::web_app_base());
  EXPECT_EQ("https://" + host + "/api", url::builtin_api_base());
  // These two declarations are matched to the letter. Changing their spacing or quotes in the
  // script breaks the test even if the addresses stay the same.
  EXPECT_NE(script.find("var WEB_APP_BASE = \"https://\" + SERVICE_APP_HOST;"), std::string::npos);
  EXPECT_NE(script.find("var DEFAULT_API_BASE = WEB_APP_BASE + \"/api\";"), std::string::npos);
}

TEST(EmbeddedPage, HoldsTheSourcesAndTheBundledScript) {
  // The markup with its style sheet inline, in the order the source links
  // the sheets: the first screen asks for no style sheet of its own.
  const std::string page = resolve_asset("/index.html")->bytes;
  EXPECT_EQ(page, read_source(VELORIN_PAGE_HTML));
  EXPECT_EQ(page.find("<link rel=\"stylesheet\""), std::string::npos);
  const std::string source = read_source("src/index.html");
  std::size_t previous = 0;
  for (std::size_t at = 0; (at = source.find("href=\"styles/", at)) != std::string::npos; ++at) {
    // Six characters skip past href=" so that the path starts at "styles/" and is read from below
    // "src/".
    const std::size_t from = at + 6;
    const std::string sheet = read_source("src/" + source.substr(from, source.find('"', from) - from));
    ASSERT_FALSE(sheet.empty());
    const std::size_t found = page.find(sheet);
    ASSERT_NE(found, std::string::npos) << source.substr(from, 40);
    // Here previous is the end of the sheet before, so the sheets must follow the order of the
    // links without overlapping. Equality is allowed because one may start right where the last
    // one ends.
    EXPECT_GE(found, previous);
    previous = found + sheet.size();
  }
  // This fails if the source links no sheet at all, in which case the loop above would have
  // checked nothing.
  EXPECT_GT(previous, 0u);
  EXPECT_EQ(resolve_asset("/icon.png")->bytes, read_source("icons/icon.png"));

  // The page's modules reach the page only as the one bundled classic script.
  const std::string bundle = with_app_host(read_source(VELORIN_PAGE_BUNDLE));
  ASSERT_FALSE(bundle.empty());
  const std::string script = resolve_asset("/main.js")->bytes;
  EXPECT_EQ(script, bundle);
  // A classic script, strict as the modules it is made of, with no
  // statement of module syntax at a line's start.
  EXPECT_TRUE(script.starts_with("'use strict';\n"));
  // The newline in front ties each match to the start of a line, so the same words in the middle
  // of a line do not count.
  for (const char* statement : {"\nimport ", "\nexport ", "\n  import ", "\n  export "})
    EXPECT_EQ(script.find(statement), std::string::npos) << statement;
}

// The build step itself, run on the real sources with another host: the
// host lands in the script, and one that could end its string literal
// fails the step before anything is written.
TEST(EmbedStep, WritesTheGivenHostAndRefusesAnUnsafeOne) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path scratch = fs::temp_directory_path() / ("velorin-embed-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  // Runs the tool through the shell and returns the status of system(), where 0 means success. The
  // paths stand in single quotes but the host in double quotes, so that the single quotes in the
  // refused host below reach the tool unchanged.
  auto run = [&](const std::string& host) {
    const fs::path src(VELORIN_SOURCE_DIR);
    std::string command = std::string("'") + VELORIN_EMBED_TOOL + "' --src '" + (src / "src").string() + "' --script '" + VELORIN_PAGE_BUNDLE +
                          "' --html '" + VELORIN_PAGE_HTML + "' --icon-png '" + (src / "icons/icon.png").string() + "' --icon-ico '" +
                          (src / "icons/icon.ico").string() + "' --page-dir '" + (scratch / "page").string() +
                          "' --out-cpp '" + (scratch / "table.cpp").string() + "' --font-dir '" +
                          (src / "node_modules/@fontsource").string() + "' --font-css sora/500.css --service-app-host \"" +
                          host + "\" 2>/dev/null";
    return std::system(command.c_str());
  };
  ASSERT_EQ(run("service.example.test:8443"), 0);
  std::ifstream in(scratch / "page" / "main.js");
  std::ostringstream script;
  script << in.rdbuf();
  EXPECT_NE(script.str().find("var SERVICE_APP_HOST = \"service.example.test:8443\";"), std::string::npos);
  EXPECT_EQ(script.str().find(kAppHostMarker), std::string::npos);
  // The first run's output has to go before the second run; otherwise its main.js would still be
  // there and the check that nothing was written would fail.
  fs::remove_all(scratch);

  EXPECT_NE(run("evil.example'+alert(1)+'"), 0);
  EXPECT_FALSE(fs::exists(scratch / "page" / "main.js"));
  fs::remove_all(scratch);
}

TEST(EmbeddedPage, PictureIsAPng) {
  auto asset = resolve_asset("/icon.png");
  ASSERT_TRUE(asset);
  // These are the eight signature bytes that open every PNG file.
  EXPECT_TRUE(asset->bytes.starts_with("\x89PNG\r\n\x1a\n"));
}

// A small table of our own, to reach the steps the shipped files cannot.
class FixtureTable : public ::testing::Test {
 protected:
  // Adds a row as the lookup expects it: a Brotli stream together with the length of the text
  // before compression.
  void add(std::string key, const std::string& content, std::string mime = "text/plain") {
    // The size goes into the encoder as the room in the buffer and comes back as the length
    // written.
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
    auto& stream = streams_.emplace_back(size, 0);
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                      reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                      stream.data()));
    // Cuts off the unused zeros after the stream; the lookup refuses a stream with bytes left
    // over, as a test below shows.
    stream.resize(size);
    add_raw(std::move(key), stream, content.size(), std::move(mime));
  }
  // Takes the stream as it is, so a test can add a damaged one or a false size. Callers pass a
  // stream that outlives the lookups, either from streams_ or a static one.
  void add_raw(std::string key, const std::vector<std::uint8_t>& stream, std::size_t size, std::string mime) {
    keys_.push_back(std::move(key));
    mimes_.push_back(std::move(mime));
    rows_.push_back({keys_.back(), stream, size, mimes_.back()});
  }
  std::expected<Asset, std::string> get(std::string_view path) { return resolve_asset(path, rows_); }

  // Adding to the end of a deque leaves references to its existing elements valid, so rows may
  // refer to earlier streams, keys and types while the table grows. A vector could move them.
  std::deque<std::vector<std::uint8_t>> streams_;
  std::deque<std::string> keys_, mimes_;
  std::vector<EmbeddedAsset> rows_;
};

TEST_F(FixtureTable, TriesHtmlThenIndexThenThePage) {
  add("/about.html", "about");
  add("/docs/index.html", "docs");
  add("/index.html", "page", "text/html");
  // "/about" has no row of its own and is answered by "/about.html". "/docs" has no "/docs.html"
  // either, so "/docs/index.html" answers, and "/nothing" falls through to "/index.html".
  EXPECT_EQ(get("/about")->bytes, "about");
  EXPECT_EQ(get("/docs")->bytes, "docs");
  EXPECT_EQ(get("/docs/")->bytes, "docs");
  EXPECT_EQ(get("/nothing")->bytes, "page");
  // The type belongs to the row that was served, not to the path that was asked for.
  EXPECT_EQ(get("/nothing")->mime_type, "text/html");
}

TEST_F(FixtureTable, UndecodableStreamCountsAsMissing) {
  static const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  add_raw("/main.js", garbage, 10, "text/javascript");
  add("/index.html", "page");
  // A row that matches but does not decode does not end the search: the request goes on to the
  // page. find_asset, which has no fallback, finds nothing.
  EXPECT_EQ(get("/main.js")->bytes, "page");
  EXPECT_FALSE(find_asset("/main.js", rows_));
}

TEST_F(FixtureTable, TrailingBytesAfterTheStreamAreRefused) {
  add("/index.html", "page");
  auto padded = streams_.back();
  padded.push_back(0x00);
  streams_.push_back(padded);
  // 4 is the true length of "page" and the stream is otherwise intact, so the added byte is the
  // only reason for a refusal.
  add_raw("/padded.txt", streams_.back(), 4, "text/plain");
  EXPECT_FALSE(find_asset("/padded.txt", rows_));
}

TEST_F(FixtureTable, LargeFileDecodesWhole) {
  std::string big;
  // 7919 leaves 15 when divided by 26, so the text runs a, p, e and on through all 26 letters
  // before it repeats. The largest product, 199999 * 7919, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
  add("/big.txt", big);
  auto asset = get("/big.txt");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->bytes, big);
}

TEST_F(FixtureTable, NothingFoundNamesThePath) {
  // The table has no "/index.html", so the last fallback fails too and the error becomes visible.
  add("/a.txt", "a");
  struct Case {
    const char* request;
    const char* error;
  };
  // The error names the path after decoding and without its outer slashes, and an empty request is
  // reported as index.html. In the invalid UTF-8 case the literal is split before "a", since that
  // letter would otherwise be read as part of the hex escape.
  for (const Case& c : {Case{"/settings", "asset not found: settings"},
                        Case{"/A.txt", "asset not found: A.txt"},
                        Case{"", "asset not found: index.html"},
                        Case{"/x%20y/", "asset not found: x y"},
                        Case{"/%zz", "asset not found: %zz"},       // not an escape
                        Case{"/%4", "asset not found: %4"},
                        Case{"/%FFa", "asset not found: \xEF\xBF\xBD" "a"},  // invalid UTF-8 replaced
                        Case{"/%C3%A9", "asset not found: \xC3\xA9"}}) {
    auto asset = get(c.request);
    ASSERT_FALSE(asset) << c.request;
    EXPECT_EQ(asset.error(), c.error) << c.request;
  }
}

TEST_F(FixtureTable, CorruptPageIsNotFound) {
  static const std::vector<std::uint8_t> garbage = {0x8b, 0x00, 0x80, 0x61};
  add_raw("/index.html", garbage, 5, "text/html");
  // The page is the last step of the chain, so when it does not decode there is nothing left to
  // serve, and the error is the same as for a missing file.
  auto asset = get("/");
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error(), "asset not found: index.html");
}

}  // namespace
}  // namespace velorin::context
