// Folder import through the command table: the filter, the layout, the
// refusals in their order, and no write through a link in the destination.
#include <gtest/gtest.h>

#include "platform/folder.h"
#include "platform/path_utf8.h"
#include "shell/dispatch.h"
#include "tests/workspace/tree.h"
#include "workspace/commands.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceTree;

// Runs import_folder through a command table and checks both the answer's exact text and the files
// left on disk. SetUp writes a config naming one root, registers the commands and fills a source
// folder whose files each hold their own relative path, so a copy is recognised by its content.
// The tests call import, mostly turn the Reply into one string with answer_of, and compare
// snapshots of source, destination and the folder outside the root. Link cases need t.links to be
// set.
class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    t.home.write(".velorin-desktop/config.json", Json{{"root_path", t.root}, {"root_paths", {t.root}}}.dump());
    workspace::register_workspace_commands(table);
    source = WorkspaceTree::join(platform::path_to_utf8(t.base), "src");
    // Only a.md and notes/c.txt are expected in a copy. The others stand for a refused extension,
    // a dot name, an ignored folder, and a folder that must not appear because nothing in it is
    // copied.
    for (const char* f : {"a.md", "b.exe", ".hidden.md", "node_modules/doc.md", "notes/c.txt", "pics/x.png", "pics/y.jpg"}) {
      WorkspaceTree::put(WorkspaceTree::join(source, f), f);
    }
    // Stays below the ordinary files: without links the fixture is already complete here, and only
    // the link entries are left out.
    if (!t.links) return;
    // Both links lead outside the source, so an import that followed them would show up as extra
    // entries in the destination snapshots.
    fs::create_symlink(path(WorkspaceTree::join(t.outside, "secret.txt")), path(WorkspaceTree::join(source, "linked.md")));
    fs::create_directory_symlink(path(WorkspaceTree::join(t.outside, "dir")), path(WorkspaceTree::join(source, "linked_dir")));
  }
  static fs::path path(const std::string& utf8) { return WorkspaceTree::path(utf8); }
  // The look-up result is dereferenced unchecked, so SetUp must have registered the commands
  // first.
  Reply import(Json args) { return run_command(*table.find("import_folder"), Args("import_folder", std::move(args)), env.env); }
  // Folds success and refusal into one string, so a single comparison covers either; the "error: "
  // prefix keeps a refusal from passing for an answer.
  static std::string answer_of(const Reply& r) { return r ? shell::answer_text(*r) : "error: " + r.error(); }
  std::string p(const std::string& rel) const { return t.at(rel); }
  // The answer's "dest" member as its text writes it.
  std::string dest_member(const std::string& rel) const { return R"("dest":)" + Json(p(rel)).dump(); }

  WorkspaceTree t;
  std::string source;
  shell::CommandTable table;
  testing::TestEnv env;
};

TEST_F(Import, CopiesAllowedFilesOnlyAndCountsTheRefused) {
  // Compared again at the end, after four imports have read from the same source.
  const auto source_before = WorkspaceTree::snapshot(source);
  // Compared as text, which fixes the order of the members too. The count of 2 is files only; the
  // notes folder is not in it. The same figures are expected with and without the links SetUp may
  // add, so links are not counted as skipped.
  const std::string expect = R"({"copied":2,)" + dest_member("Reports") + R"(,"include_subfolders":true,"skipped":4})";
  // Blanks and slashes around the destination are trimmed, giving Reports, and a null
  // includeSubfolders means true, just as leaving it out does below.
  EXPECT_EQ(answer_of(import({{"sourcePath", source}, {"destFolder", " /Reports/ "}, {"includeSubfolders", nullptr}})),
            expect);
  EXPECT_EQ(WorkspaceTree::snapshot(p("Reports")),
            (std::map<std::string, std::string>{
                {p("Reports/a.md"), "a.md"}, {p("Reports/notes"), "<dir>"}, {p("Reports/notes/c.txt"), "notes/c.txt"}}))
      << "no ignored folder, no link, no folder without documents";
  EXPECT_EQ(answer_of(import({{"sourcePath", source}, {"destFolder", "Reports"}})), expect)
      << "a second import: its own copies, the same bytes, count again";
  // A copy the user has changed since is theirs: kept, and the import says where it stopped.
  WorkspaceTree::put(p("Reports/a.md"), "edited");
  const std::string kept = "error: Copied 0 files, then stopped at \"a.md\": " + std::string(platform::kTargetExists);
  const std::string told = answer_of(import({{"sourcePath", source}, {"destFolder", "Reports"}}));
  // Either answer is right, since a folder's listing order is not fixed: if a.md comes first,
  // nothing has been counted yet; if notes comes first, notes/c.txt has already counted as 1 file.
  EXPECT_TRUE(told == kept || told.starts_with("error: Copied 1 file, then stopped at \"a.md\"")) << told;
  EXPECT_EQ(WorkspaceTree::read(p("Reports/a.md")), "edited") << "never replaced";

  // Without subfolders only a.md qualifies, and no empty notes folder may be created for the part
  // left out.
  EXPECT_EQ(answer_of(import({{"sourcePath", source}, {"destFolder", "Top"}, {"includeSubfolders", false}})),
            R"({"copied":1,)" + dest_member("Top") + R"(,"include_subfolders":false,"skipped":2})");
  EXPECT_EQ(WorkspaceTree::snapshot(p("Top")), (std::map<std::string, std::string>{{p("Top/a.md"), "a.md"}}));
  EXPECT_EQ(WorkspaceTree::snapshot(source), source_before) << "the source is read, never written";
}

TEST_F(Import, ASourceReachedThroughALinkKeepsItsLayout) {
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  // The source itself may be a link and is followed, unlike the links found inside it.
  fs::create_directory_symlink(path(source), t.base / "via");
  auto r = import({{"sourcePath", platform::path_to_utf8(t.base / "via")}, {"destFolder", "Via"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(WorkspaceTree::read(p("Via/notes/c.txt")), "notes/c.txt");
}

TEST_F(Import, TrailingSeparatorsNameTheSameSource) {
  std::vector<std::string> spellings;
  // None of these tails adds a name, so each spelling still means the source folder itself.
  for (const char* tail : {"/", "//", "/.", "/./"}) spellings.push_back(source + WorkspaceTree::native(tail));
  if (t.links) {
    fs::create_directory_symlink(path(source), t.base / "via");
    const std::string via = platform::path_to_utf8(t.base / "via");
    spellings.push_back(via + WorkspaceTree::native("/"));
    spellings.push_back(via + WorkspaceTree::native("/."));
  }
  int n = 0;
  for (const std::string& spelt : spellings) {
    // Each spelling gets its own destination, Copy1 onwards, so files from an earlier round can
    // neither satisfy the snapshot nor get in the way of the copy.
    const std::string dest = "Copy" + std::to_string(++n);
    auto r = import({{"sourcePath", spelt}, {"destFolder", dest}});
    ASSERT_TRUE(r) << spelt << ": " << r.error();
    EXPECT_EQ(WorkspaceTree::snapshot(p(dest)),
              (std::map<std::string, std::string>{
                  {p(dest + "/a.md"), "a.md"}, {p(dest + "/notes"), "<dir>"}, {p(dest + "/notes/c.txt"), "notes/c.txt"}}))
        << spelt;
  }
  // The containment check must see through the trailing separator too: the root with "/" added
  // still contains inner.
  EXPECT_EQ(answer_of(import({{"sourcePath", t.root + WorkspaceTree::native("/")}, {"destFolder", "inner"}})),
            "error: Destination cannot be inside the source folder.");
}

TEST_F(Import, RefusalsInTheirOrder) {
  fs::create_directories(path(p("inner/deeper")));
  struct Case { std::string source; std::string dest; std::string error; };
  // Where a row breaks two rules, its error shows which is checked first: a missing source with an
  // empty destination reports the source. A file is no source folder, and U+3000, the ideographic
  // space, is trimmed like an ordinary blank. The last row shows that ".." is resolved before
  // comparing and that the source folder itself counts as inside.
  const Case cases[] = {
      {platform::path_to_utf8(t.base / "missing"), "", "Source folder not found."},
      {WorkspaceTree::join(source, "a.md"), "x", "Source folder not found."},
      {source, " \u3000 ", "Destination folder is required."},
      {source, "///", "Destination folder is required."},
      {source, "../x", "Path outside root"},
      {t.root, "inner/deeper", "Destination cannot be inside the source folder."},
      {p("inner/../inner"), "inner", "Destination cannot be inside the source folder."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of(import({{"sourcePath", c.source}, {"destFolder", c.dest}})), "error: " + c.error) << c.source;
  }
  // The "../x" row must be refused before any folder is created.
  EXPECT_FALSE(fs::exists(t.base / "x"));
}

TEST_F(Import, NeverWritesThroughALinkInTheDestination) {
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  auto outside_before = WorkspaceTree::snapshot(t.outside);
  fs::create_directories(path(p("In")));
  fs::create_directory_symlink(path(p("sub")), path(p("In/notes")));  // a link inside the root, to a folder inside it
  fs::create_symlink(path(p("sub/file.txt")), path(p("In/a.md")));
  const std::string loop = "error: Too many levels of symbolic links (os error 40)";
  // Zero whichever entry is listed first, because a.md and notes each meet a link at their
  // destination.
  EXPECT_TRUE(answer_of(import({{"sourcePath", source}, {"destFolder", "In"}})).starts_with("error: Copied 0 files, then stopped at"));
  // Had the a.md link been followed, this file would now read "a.md".
  EXPECT_EQ(WorkspaceTree::read(p("sub/file.txt")), "inside");
  EXPECT_EQ(answer_of(import({{"sourcePath", source}, {"destFolder", "link_in/deeper"}})), loop);
  // The refusal must come before the missing folder is created behind the link.
  EXPECT_FALSE(fs::exists(path(p("sub/deeper"))));
  EXPECT_EQ(WorkspaceTree::snapshot(t.outside), outside_before);
}

}  // namespace
}  // namespace velorin
