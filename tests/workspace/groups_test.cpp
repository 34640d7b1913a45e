// The group map operations, folder names and tags, and the marker file.
#include <gtest/gtest.h>

#include "platform/path_utf8.h"
#include "shell/state.h"
#include "tests/support/scratch_home.h"
#include "tests/workspace/tree.h"
#include "workspace/groups.h"

namespace velorin::workspace {
namespace {

Json j(const char* text) { return Json::parse(text); }

TEST(GroupMap, AddKeepsOneFolderATextAndMoreAList) {
  // The return value tells whether the map changed. The first folder is stored as a plain text,
  // the second turns the value into a list, and a folder already there is refused.
  Json groups = Json::object();
  EXPECT_TRUE(add_group_folder(groups, "g1", "/r/A"));
  EXPECT_EQ(groups, j(R"({"g1":"/r/A"})"));
  EXPECT_TRUE(add_group_folder(groups, "g1", "/r/B"));
  EXPECT_EQ(groups, j(R"({"g1":["/r/A","/r/B"]})"));
  EXPECT_FALSE(add_group_folder(groups, "g1", "/r/B"));

  // Values the operation would not write itself: a list of one, a number, and a list with elements
  // that are not text. For g3, 1 and null go, "/r/x" stays, and "/r/y" is put at the end.
  groups = j(R"({"g1":["/r/A"],"g2":3,"g3":[1,"/r/x",null]})");
  EXPECT_FALSE(add_group_folder(groups, "g1", "/r/A")) << "a list of one keeps its form";
  EXPECT_EQ(groups["g1"], j(R"(["/r/A"])"));
  EXPECT_TRUE(add_group_folder(groups, "g2", "/r/C"));
  EXPECT_EQ(groups["g2"], "/r/C") << "a value naming no folder is replaced";
  EXPECT_TRUE(add_group_folder(groups, "g3", "/r/y"));
  EXPECT_EQ(groups["g3"], j(R"(["/r/x","/r/y"])")) << "other elements are dropped on rewrite";
}

TEST(GroupMap, RemovePathFromList) {
  // Every equal entry goes and the others keep their order. Only whole entries are compared, so
  // "a/b" is not treated as lying below "a", unlike in remove_group_folder().
  EXPECT_EQ(remove_path_from_list({"a", "b", "a", "c"}, "a"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(remove_path_from_list({"a/b"}, "a"), (std::vector<std::string>{"a/b"}));
}

TEST(GroupMap, RemoveUnbindsThePathAndBelowOnlyAfterASeparator) {
  // "/r/P2" starts with the removed path but has no separator after it, so it stays. "only" loses
  // its one folder and its key goes with it; "two" is left with a single folder, which is stored
  // as a text.
  Json groups = j(R"({"only":"/r/P","many":["/r/P","/r/P/sub","/r/P2","/r/P\\sub"],"two":["/r/P/x","/r/Q"],
                      "empty":[],"none":null,"one":["/r/Z"]})");
  EXPECT_TRUE(remove_group_folder(groups, "/r/P"));
#ifdef _WIN32
  EXPECT_EQ(groups, j(R"({"many":"/r/P2","two":"/r/Q","one":"/r/Z"})")) << "\\ separates too";
#else
  EXPECT_EQ(groups, j(R"({"many":["/r/P2","/r/P\\sub"],"two":"/r/Q","one":"/r/Z"})")) << "\\ is part of a name";
#endif
  // Nothing matches, but empty values still go and a list of one becomes a text.
  groups = j(R"({"a":[],"b":null,"c":"/x"})");
  // True means that the map was rewritten, not that the path was found. The second call finds the
  // map already tidy and returns false.
  EXPECT_TRUE(remove_group_folder(groups, "/nothing"));
  EXPECT_EQ(groups, j(R"({"c":"/x"})"));
  EXPECT_FALSE(remove_group_folder(groups, "/nothing"));
}

TEST(GroupMap, ReplaceRewritesExactEntriesOnly) {
  Json groups = j(R"({"g1":"/r/P","g2":["/r/P/sub","/r/P"],"g3":"/r/Q"})");
  // "/r/P/sub" keeps the old prefix: the operation does not move folders below the replaced one.
  // In the list, the new path takes the place of the old.
  EXPECT_TRUE(replace_group_folder(groups, "/r/P", "/r/N"));
  EXPECT_EQ(groups, j(R"({"g1":"/r/N","g2":["/r/P/sub","/r/N"],"g3":"/r/Q"})"));
  // A copy to show that a call without a match leaves the whole map as it was.
  Json before = groups;
  EXPECT_FALSE(replace_group_folder(groups, "/r/none", "/r/N"));
  EXPECT_EQ(groups, before);
}

TEST(GroupNames, FolderNameKeepsLettersAndDigitsInTheUnicodeSense) {
  struct Case { const char* name; const char* folder; };
  // A refused character becomes one underscore, counted by character and not by byte: the
  // four-byte emoji gives a single "_". Blanks at the ends are trimmed, a name with nothing left
  // becomes "Group", and brackets are kept. The tag is added to each result.
  const Case cases[] = {
      {"Q3 plans/notes", "Q3 plans_notes [g1]"},
      {"Report.final", "Report_final [g1]"},
      {"   ", "Group [g1]"},
      {"", "Group [g1]"},
      {"[x]", "[x] [g1]"},
      {"a\tb", "a_b [g1]"},
      {"  Team  ", "Team [g1]"},
      {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80", "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80 [g1]"},  // Devanagari vowel signs are letters
      {"\xE2\x85\xA2 \xC2\xBD \xD9\xA3", "\xE2\x85\xA2 \xC2\xBD \xD9\xA3 [g1]"},  // Nl, No, Nd
      {"a\xE2\x80\x83" "b", "a_b [g1]"},  // other white space than the blank
      {"x\xFFy", "x_y [g1]"},  // an invalid byte is no letter
      {"\xF0\x9F\x98\x80", "_ [g1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(group_folder_name(c.name, "g1"), c.folder) << c.name;
}

TEST(GroupNames, ParseTag) {
  struct Case { const char* name; std::optional<std::string> tag; };
  // The tag runs from the opening bracket to the last closing one, so "a [b]c]" gives "b]c". Text
  // after the tag is accepted here, unlike in has_strict_group_tag(). An empty tag or one holding
  // a slash or backslash gives no value.
  const Case cases[] = {
      {"Notes [g123]", "g123"}, {"Notes [g123] old", "g123"}, {"[a] b", "a"}, {"a [b]c]", "b]c"},
      {"Notes []", std::nullopt}, {"Notes [a/b]", std::nullopt}, {"Notes [a\\b]", std::nullopt},
      {"Notes", std::nullopt}, {"]x", std::nullopt}, {"Notes g1]", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_group_tag(c.name), c.tag) << c.name;
}

TEST(GroupMarker, WritesIdThenTrimmedNameWithoutFinalNewline) {
  testing::ScratchHome home;
  std::string folder = platform::path_to_utf8(home.at("made/by/marker"));
  // The folder does not exist yet; the writer makes it along with its parents. A name of blanks
  // only is trimmed to nothing, and the "name" field is then left out.
  ASSERT_TRUE(write_group_marker(folder, "g1", std::string("  ")));
  EXPECT_EQ(home.read("made/by/marker/.velorin-group.json"), "{\n  \"group_id\": \"g1\"\n}");
  // The second write replaces the marker from the first.
  ASSERT_TRUE(write_group_marker(folder, "g1", std::string(" Team\t")));
  EXPECT_EQ(home.read("made/by/marker/.velorin-group.json"), "{\n  \"group_id\": \"g1\",\n  \"name\": \"Team\"\n}");
  home.write("file", "x");
  // A plain file stands where the folder should be, so no marker can be written and the call
  // returns false.
  EXPECT_FALSE(write_group_marker(platform::path_to_utf8(home.at("file")), "g1", std::nullopt));
}

TEST(GroupMarker, RemovalWalksTheTreeButNotIgnoredFoldersOrTheTrash) {
  testing::ScratchHome home;
  const std::string top = platform::path_to_utf8(home.at("top"));
  // Eight markers in all, four of them in folders the walk must skip. "/Build" is skipped whatever
  // its case, and "/real" is an ordinary folder beside the skipped ones.
  for (const char* dir : {"", "/a", "/a/b", "/.git", "/node_modules", "/.velorin-trash", "/Build", "/real"}) {
    home.write("top" + std::string(dir) + "/.velorin-group.json", "{}");
  }
  // Removing this one as well would raise the count below to 5.
  std::filesystem::create_directories(home.at("top/odd/.velorin-group.json"));  // a folder of that name stays
  std::size_t removed = 0;
  std::vector<std::string> warnings;
  remove_group_markers(top, removed, warnings);
  EXPECT_EQ(removed, 4u);  // top, a, a/b, real
  EXPECT_TRUE(warnings.empty());
  for (const char* kept : {"top/.git", "top/node_modules", "top/.velorin-trash", "top/Build"}) {
    EXPECT_TRUE(std::filesystem::exists(home.at(kept) / ".velorin-group.json")) << kept;
  }
  EXPECT_FALSE(std::filesystem::exists(home.at("top/real/.velorin-group.json")));
  // The counter and the warnings are added to by each call, so an unchanged 4 means that a missing
  // folder removes nothing; it gives no warning either.
  remove_group_markers(platform::path_to_utf8(home.at("missing")), removed, warnings);
  EXPECT_EQ(removed, 4u);
  EXPECT_TRUE(warnings.empty());
}

TEST(GroupMarker, RemovalNeverFollowsALink) {
  testing::ScratchHome home;
  home.write("top/.velorin-group.json", "{}");
  home.write("elsewhere/.velorin-group.json", "{}");
  std::error_code no_link;
  // A refused link skips the test on Windows and fails it elsewhere.
  std::filesystem::create_directory_symlink(home.at("elsewhere"), home.at("top/link"), no_link);
#ifdef _WIN32
  if (no_link) GTEST_SKIP() << testing::kNoLinks;
#endif
  ASSERT_FALSE(no_link) << no_link.message();
  std::size_t removed = 0;
  std::vector<std::string> warnings;
  remove_group_markers(platform::path_to_utf8(home.at("top")), removed, warnings);
  // Only the marker in top itself; following the link would have made it 2.
  EXPECT_EQ(removed, 1u);
  EXPECT_TRUE(std::filesystem::exists(home.at("elsewhere/.velorin-group.json")));

  // The bound folder itself swapped for a link to another folder: skipped.
  std::filesystem::create_directory_symlink(home.at("elsewhere"), home.at("bound"));
  // Here the link is the starting folder and not something met on the way, so a check on the
  // entries inside the tree alone would not catch it.
  remove_group_markers(platform::path_to_utf8(home.at("bound")), removed, warnings);
  EXPECT_EQ(removed, 1u);
  EXPECT_TRUE(std::filesystem::exists(home.at("elsewhere/.velorin-group.json")));
  // One warning after both calls: the link inside top was passed over silently, while the linked
  // starting folder is reported. The check is fatal because the next line reads the first element.
  ASSERT_EQ(warnings.size(), 1u);
  // Only the start is compared; the reason after the colon is left open.
  EXPECT_TRUE(warnings[0].starts_with("Skipped " + platform::path_to_utf8(home.at("bound")) + ": ")) << warnings[0];
}

}  // namespace
}  // namespace velorin::workspace
