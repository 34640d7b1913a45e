// Folder import through the command table: the filter, the layout, the
// refusals in their order, and no write through a link in the destination.
#include <gtest/gtest.h>

#include "shell/dispatch.h"
#include "tests/workspace/tree.h"
#include "workspace/commands.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceTree;

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    t.home.write(".velorin-desktop/config.json", Json{{"root_path", t.root}, {"root_paths", {t.root}}}.dump());
    register_workspace_commands(table);
    source = t.base.string() + "/src";
    for (const char* f : {"a.md", "b.exe", ".hidden.md", "node_modules/doc.md", "notes/c.txt", "pics/x.png", "pics/y.jpg"}) {
      WorkspaceTree::put(source + "/" + f, f);
    }
    fs::create_symlink(t.outside + "/secret.txt", source + "/linked.md");
    fs::create_directory_symlink(t.outside + "/dir", source + "/linked_dir");
  }
  Reply import(Json args) { return run_command(*table.find("import_folder"), Args("import_folder", std::move(args)), env.env); }
  static std::string answer_of(const Reply& r) { return r ? answer_text(*r) : "error: " + r.error(); }
  std::string p(const std::string& rel) const { return t.root + "/" + rel; }

  WorkspaceTree t;
  std::string source;
  CommandTable table;
  testing::TestEnv env;
};

TEST_F(Import, CopiesAllowedFilesOnlyAndCountsTheRefused) {
  const std::string expect = R"({"copied":2,"dest":")" + p("Reports") + R"(","include_subfolders":true,"skipped":4})";
  EXPECT_EQ(answer_of(import({{"sourcePath", source}, {"destFolder", " /Reports/ "}, {"includeSubfolders", nullptr}})),
            expect);
  EXPECT_EQ(WorkspaceTree::snapshot(p("Reports")),
            (std::map<std::string, std::string>{
                {p("Reports/a.md"), "a.md"}, {p("Reports/notes"), "<dir>"}, {p("Reports/notes/c.txt"), "notes/c.txt"}}))
      << "no ignored folder, no link, no folder without documents";
  WorkspaceTree::put(p("Reports/a.md"), "edited");
  EXPECT_EQ(answer_of(import({{"sourcePath", source}, {"destFolder", "Reports"}})), expect) << "a second import";
  EXPECT_EQ(WorkspaceTree::read(p("Reports/a.md")), "a.md") << "replaced";

  EXPECT_EQ(answer_of(import({{"sourcePath", source}, {"destFolder", "Top"}, {"includeSubfolders", false}})),
            R"({"copied":1,"dest":")" + p("Top") + R"(","include_subfolders":false,"skipped":2})");
  EXPECT_EQ(WorkspaceTree::snapshot(p("Top")), (std::map<std::string, std::string>{{p("Top/a.md"), "a.md"}}));
}

TEST_F(Import, ASourceReachedThroughALinkKeepsItsLayout) {
  fs::create_directory_symlink(source, t.base / "via");
  auto r = import({{"sourcePath", (t.base / "via").string()}, {"destFolder", "Via"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(WorkspaceTree::read(p("Via/notes/c.txt")), "notes/c.txt");
}

TEST_F(Import, TrailingSeparatorsNameTheSameSource) {
  fs::create_directory_symlink(source, t.base / "via");
  const std::string via = (t.base / "via").string();
  int n = 0;
  for (const std::string& spelt : {source + "/", source + "//", source + "/.", source + "/./", via + "/", via + "/."}) {
    const std::string dest = "Copy" + std::to_string(++n);
    auto r = import({{"sourcePath", spelt}, {"destFolder", dest}});
    ASSERT_TRUE(r) << spelt << ": " << r.error();
    EXPECT_EQ(WorkspaceTree::snapshot(p(dest)),
              (std::map<std::string, std::string>{
                  {p(dest + "/a.md"), "a.md"}, {p(dest + "/notes"), "<dir>"}, {p(dest + "/notes/c.txt"), "notes/c.txt"}}))
        << spelt;
  }
  EXPECT_EQ(answer_of(import({{"sourcePath", t.root + "/"}, {"destFolder", "inner"}})),
            "error: Destination cannot be inside the source folder.");
}

TEST_F(Import, RefusalsInTheirOrder) {
  fs::create_directories(p("inner/deeper"));
  struct Case { std::string source; std::string dest; std::string error; };
  const Case cases[] = {
      {t.base.string() + "/missing", "", "Source folder not found."},
      {source + "/a.md", "x", "Source folder not found."},
      {source, " \u3000 ", "Destination folder is required."},
      {source, "///", "Destination folder is required."},
      {source, "../x", "Path outside root"},
      {t.root, "inner/deeper", "Destination cannot be inside the source folder."},
      {t.root + "/inner/../inner", "inner", "Destination cannot be inside the source folder."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of(import({{"sourcePath", c.source}, {"destFolder", c.dest}})), "error: " + c.error) << c.source;
  }
  EXPECT_FALSE(fs::exists(t.base / "x"));
}

TEST_F(Import, NeverWritesThroughALinkInTheDestination) {
  auto outside_before = WorkspaceTree::snapshot(t.outside);
  fs::create_directories(p("In"));
  fs::create_directory_symlink(p("sub"), p("In/notes"));  // a link inside the root, to a folder inside it
  fs::create_symlink(p("sub/file.txt"), p("In/a.md"));
  const std::string loop = "error: Too many levels of symbolic links (os error 40)";
  EXPECT_EQ(answer_of(import({{"sourcePath", source}, {"destFolder", "In"}})), loop);
  EXPECT_EQ(WorkspaceTree::read(p("sub/file.txt")), "inside");
  EXPECT_EQ(answer_of(import({{"sourcePath", source}, {"destFolder", "link_in/deeper"}})), loop);
  EXPECT_FALSE(fs::exists(p("sub/deeper")));
  EXPECT_EQ(WorkspaceTree::snapshot(t.outside), outside_before);
}

}  // namespace
}  // namespace velorin
