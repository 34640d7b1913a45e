// The built-in file filters: which names are documents, which folders are
// skipped, the command's answer, and reading the filter text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cwctype>
#include <cstdlib>
#include <filesystem>

#include "platform/text.h"
#include "workspace/filters.h"

namespace velorin::workspace {
namespace {

TEST(FileFilters, AllowedFiles) {
  struct Case { const char* name; bool allowed; };
  // The last extension decides, so archive.tar.gz is judged by ".gz"; a leading dot, as in ".env",
  // starts no extension. The Kelvin sign literal is split before "EY" because a hex escape takes
  // in every hex digit that follows, and E is one.
  const Case cases[] = {
      {"Report.DOCX", true},
      {"\xC3\x89TUDE.MD", true},          // ÉTUDE.MD
      {"deck.\xE2\x84\xAA" "EY", true},   // Kelvin sign lowers to "k": ".key"
      {"NOTES.INI", true},
      {"README", false},
      {"notes.", false},
      {".env", false},
      {".gitignore", false},
      {"~$Budget.xlsx", false},
      {"notes.md.tmp", false},
      {"a.ds_store", false},
      {"copy~$", false},
      {"photo.jpg", false},
      {"archive.tar.gz", false},
      {"", false},
      {"draft.SWP", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_file(c.name), c.allowed) << c.name;
}

TEST(FileFilters, IgnoredFolders) {
  struct Case { const char* name; bool ignored; };
  // The whole name is compared, without regard to case: "Build" is ignored, but "builds" and
  // "targets" are not.
  const Case cases[] = {
      {".github", true}, {"Node_Modules", true}, {"Build", true},    {".velorin-trash", true},
      {"__pycache__", true}, {"builds", false}, {"targets", false}, {"", false}, {"Docs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ignored_dir(c.name), c.ignored) << c.name;
}

TEST(FileFilters, CommandSortsTheSetsAndKeepsThePatternOrder) {
  // The sets come out sorted so that the answer is stable. The patterns keep their own order:
  // sorted by bytes, "~$" would come last, not second.
  Json out = get_file_filters();
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"allowed_extensions", "ignored_dir_names", "ignored_file_patterns",
                                            "text_extensions"}));
  auto allowed = out["allowed_extensions"].get<std::vector<std::string>>();
  // Fatal on purpose: the line below reads the first five elements and must not run past the end
  // of a shorter list.
  ASSERT_EQ(allowed.size(), 43u);
  EXPECT_EQ(std::vector<std::string>(allowed.begin(), allowed.begin() + 5),
            (std::vector<std::string>{".c", ".cfg", ".cpp", ".cs", ".csv"}));
  EXPECT_EQ(out["ignored_dir_names"].size(), 13u);
  EXPECT_EQ(out["ignored_file_patterns"], Json({".ds_store", "~$", ".swp", ".swx", ".tmp"}));
  auto text = out["text_extensions"].get<std::vector<std::string>>();
  ASSERT_EQ(text.size(), 30u);
  auto ts = std::find(text.begin(), text.end(), ".ts");
  // Stops the test before a missing ".ts" would be dereferenced. That ".tsx" comes right after it
  // shows this list is sorted as well.
  ASSERT_NE(ts, text.end());
  EXPECT_EQ(*(ts + 1), ".tsx");
}

// The filters exist twice, as a text to be parsed and as constant lists. A change made to one and
// not to the other fails here.
TEST(FileFilters, BuiltinTextReadsAsTheConstantLists) {
  auto read = read_file_filters(kBuiltinFilterText);
  ASSERT_TRUE(read.has_value()) << read.error();
  const FileFiltersRaw& lists = builtin_filter_lists();
  EXPECT_EQ(read->ignored_dir_names, lists.ignored_dir_names);
  EXPECT_EQ(read->ignored_file_patterns, lists.ignored_file_patterns);
  EXPECT_EQ(read->allowed_extensions, lists.allowed_extensions);
  EXPECT_EQ(read->text_extensions, lists.text_extensions);
  // Each text extension must also be an allowed one; otherwise it would name a kind of file that
  // the filter refuses.
  for (const auto& ext : lists.text_extensions) {
    EXPECT_NE(std::find(lists.allowed_extensions.begin(), lists.allowed_extensions.end(), ext),
              lists.allowed_extensions.end())
        << ext;
  }
}

TEST(FileFilters, ReaderRefusesMissingRepeatedOrTrailingFields) {
  // The four required fields without the braces, so that each case can add something before or
  // after the closing one.
  const std::string four =
      R"("ignored_dir_names":["a"],"ignored_file_patterns":[],"allowed_extensions":[".x"],"text_extensions":[])";
  // An unknown field is passed over, and white space after the object is accepted.
  EXPECT_TRUE(read_file_filters("{" + four + R"(,"extra":1}  )" + "\n").has_value());
  // In order: a missing field, a repeated field, text after the object, a second object, a string
  // where a list belongs, and an array at the top level.
  const std::string bad[] = {
      R"({"ignored_dir_names":[],"ignored_file_patterns":[],"allowed_extensions":[]})",
      "{" + four + R"(,"ignored_dir_names":["b"]})",
      "{" + four + "} x",
      "{" + four + "}{}",
      R"({"ignored_dir_names":"a","ignored_file_patterns":[],"allowed_extensions":[],"text_extensions":[]})",
      "[]",
  };
  for (const auto& text : bad) EXPECT_FALSE(read_file_filters(text).has_value()) << text;
}

// Makes a Turkish locale the process locale, as GTK would: on Linux
// compiled into a scratch folder (the machine may have none installed), on
// Windows the C runtime's own.
class TurkishLocale : public ::testing::Test {
 protected:
#ifdef _WIN32
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, but TearDown still runs.
    if (std::setlocale(LC_ALL, "Turkish_Turkey.1254") == nullptr) GTEST_SKIP() << "no Turkish locale in the C runtime";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
#else
  void SetUp() override {
    // The clock ticks in the name keep runs from sharing a folder.
    dir_ = std::filesystem::temp_directory_path() / ("velorin-locale-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    std::string cmd = "localedef -i tr_TR -f UTF-8 '" + (dir_ / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
    // localedef can return a non-zero status after mere warnings although it wrote the locale, so
    // the test is skipped only if the output is absent too.
    if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir_ / "tr_TR.UTF-8")) {
      GTEST_SKIP() << "localedef could not build tr_TR";
    }
    ::setenv("LOCPATH", dir_.c_str(), 1);
    // The C library searches the folder named by LOCPATH, so the variable has to be set before
    // this call.
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "tr_TR.UTF-8 not usable";
  }
  void TearDown() override {
    // The locale belongs to the whole process; left in place, it would reach the tests that run
    // after this one. This also cleans up after a skip in SetUp.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    // With an error code, a folder that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
#endif
};

TEST_F(TurkishLocale, LowerCasingIgnoresTheProcessLocale) {
#ifdef _WIN32
  // A null locale argument only asks for the current setting and changes nothing.
  EXPECT_NE(std::string(std::setlocale(LC_ALL, nullptr)), "C") << "the locale is in force";
#else
  // The locale is in force: the C library now lowers "I" to a dotless i.
  EXPECT_EQ(std::towlower(L'I'), static_cast<std::wint_t>(0x131));
#endif

  // Lowered by the Turkish rule, each "I" would become a dotless i, and the extension would no
  // longer equal ".ini".
  EXPECT_EQ(platform::utf8_lower("NOTES.INI"), "notes.ini");
  EXPECT_EQ(platform::utf8_lower("\xC3\x89TUDE.INI"), "\xC3\xA9tude.ini");  // the ICU path, not the ASCII one
  EXPECT_EQ(platform::utf8_lower("\xC4\xB0"), "i\xCC\x87");                  // İ: root mapping, i + combining dot
  // The filters must hold under this locale as well: the "I" in "BUILD" and in "INI" would
  // otherwise make both names miss their entries.
  EXPECT_TRUE(is_ignored_dir("BUILD"));
  EXPECT_TRUE(is_allowed_file("NOTES.INI"));
  EXPECT_TRUE(is_allowed_file("\xC3\x89TUDE.INI"));
}

}  // namespace
}  // namespace velorin::workspace
