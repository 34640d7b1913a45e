// Pending remote deletions and the per-root trash, through the command table.
#include <gtest/gtest.h>

#include <cerrno>

#include "shell/dispatch.h"
#include "platform/files.h"
#include "platform/path_utf8.h"
#include "shell/state.h"
#include "tests/workspace/tree.h"
#include "workspace/commands.h"
#include "workspace/trash.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceTree;

std::string os_text(int code) { return platform::os_error_text(code); }

TEST(TrashNames, CandidatesFollowTheStemRule) {
  struct Case { const char* name; unsigned long n; const char* candidate; };
  const Case cases[] = {
      {"report.pdf", 1, "report (1).pdf"}, {"report.pdf", 2, "report (2).pdf"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"}, {"README", 1, "README (1)"},
      {".profile", 1, ".profile (1)"}, {"notes.", 1, "notes (1)."},
      {"\xFF" ".txt", 3, " (3).txt"}, {"a.\xFF", 1, "a (1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::trash_candidate_name(c.name, c.n), c.candidate) << c.name;
}

class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    second = WorkspaceTree::join(platform::path_to_utf8(t.base), "Second");
    settings(true);
    workspace::register_workspace_commands(table);
  }
  void settings(bool to_trash) {
    t.home.write(".velorin-desktop/config.json", Json{{"root_path", t.root}, {"root_paths", {t.root, second}},
                                                      {"delete_to_trash", to_trash}}.dump());
  }
  Reply call(const std::string& name) { return run_command(*table.find(name), Args(name, Json::object()), env.env); }
  static std::string error_of(const Reply& r) { return r ? "<ok " + r->dump() + ">" : r.error(); }
  void state(const Json& s) const { t.home.write(".velorin-desktop/state.json", s.dump()); }
  std::string p(const std::string& rel) const { return t.at(rel); }
  std::string in_second(const std::string& rel) const { return WorkspaceTree::join(second, rel); }

  WorkspaceTree t;
  std::string second;
  shell::CommandTable table;
  testing::TestEnv env;
};

TEST_F(Trash, ApplyMovesFilesIntoTheTrashOfTheirRoot) {
  WorkspaceTree::put(p("report.pdf"), "new");
  WorkspaceTree::put(p(".velorin-trash/report.pdf"), "older");
  WorkspaceTree::put(p(".velorin-trash/report (1).pdf"), "old");
  WorkspaceTree::put(in_second("b.md"), "b");
  const Json outside = {{"path", "/elsewhere/x.md"}, {"document_id", "d9"}};
  state({{"pending_remote_deletes", Json::array({Json{{"path", ""}}, Json{{"id", 1}}, Json("odd"),
                                                 Json{{"path", p("report.pdf")}}, outside,
                                                 Json{{"path", in_second("b.md")}}, Json{{"path", p("gone.md")}}})},
         {"files", {{p("report.pdf"), 1}, {p("gone.md"), 2}, {in_second("b.md"), 3}, {p("keep.md"), 4}}}});
  EXPECT_EQ(error_of(call("apply_pending_remote_deletes")),
            "Applied 3 deletions. Left 1 file pending: not inside a root, or a root itself");
  EXPECT_EQ(WorkspaceTree::read(p(".velorin-trash/report (2).pdf")), "new");
  EXPECT_EQ(WorkspaceTree::read(p(".velorin-trash/report.pdf")), "older");
  EXPECT_EQ(WorkspaceTree::read(in_second(".velorin-trash/b.md")), "b");
  EXPECT_FALSE(fs::exists(WorkspaceTree::path(p("report.pdf"))));
  EXPECT_FALSE(fs::exists(WorkspaceTree::path(p(".velorin-trash/gone.md"))));
  Json s = shell::load_state();
  EXPECT_EQ(s["pending_remote_deletes"], Json::array({outside})) << "kept whole, in order";
  EXPECT_EQ(s["files"], (Json{{p("keep.md"), 4}}));

  state({{"pending_remote_deletes", Json::array({Json{{"path", p("gone.md")}}})}});
  EXPECT_EQ(error_of(call("apply_pending_remote_deletes")), "<ok 1>");
  EXPECT_FALSE(shell::load_state().contains("pending_remote_deletes")) << "no empty list left behind";
}

TEST_F(Trash, WithTheTrashOffOnlyTheOneFileGoes) {
  settings(false);
  WorkspaceTree::put(p("a.md"), "a");
  WorkspaceTree::put(p("folder/inner.md"), "inner");
  state({{"pending_remote_deletes", Json::array({Json{{"path", p("a.md")}}, Json{{"path", p("folder")}}})},
         {"files", {{p("a.md"), 1}, {p("folder"), 2}}}});
  const std::string told = error_of(call("apply_pending_remote_deletes"));
#ifdef _WIN32
  EXPECT_TRUE(told.starts_with("Applied 1 deletion. Could not remove 1 file: ")) << told;
#else
  EXPECT_EQ(told, "Applied 1 deletion. Could not remove 1 file: " + os_text(ENOTEMPTY));
#endif
  EXPECT_FALSE(fs::exists(WorkspaceTree::path(p("a.md"))));
  EXPECT_TRUE(fs::is_directory(WorkspaceTree::path(p(".velorin-trash"))));
  EXPECT_TRUE(fs::is_empty(WorkspaceTree::path(p(".velorin-trash"))));
  EXPECT_EQ(WorkspaceTree::read(p("folder/inner.md")), "inner") << "a folder tree is never removed";
  Json s = shell::load_state();
  EXPECT_EQ(s["pending_remote_deletes"], Json::array({Json{{"path", p("folder")}}})) << "still in place: pending";
  EXPECT_EQ(s["files"], (Json{{p("folder"), 2}}));
}

TEST_F(Trash, ATrashThatIsAFileKeepsEntriesPending) {
  WorkspaceTree::put(in_second("b.md"), "b");
  WorkspaceTree::put(in_second(".velorin-trash"), "a file");
  const Json pending = Json::array({Json{{"path", in_second("b.md")}}});
  state({{"pending_remote_deletes", pending}});
  EXPECT_EQ(error_of(call("apply_pending_remote_deletes")), "Could not move 1 file to the trash: " + os_text(ENOTDIR));
  EXPECT_EQ(WorkspaceTree::read(in_second("b.md")), "b");
  EXPECT_EQ(WorkspaceTree::read(in_second(".velorin-trash")), "a file");
  EXPECT_EQ(shell::load_state()["pending_remote_deletes"], pending);
}

TEST_F(Trash, ATrashThatIsALinkKeepsEntriesPending) {
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  auto outside_before = WorkspaceTree::snapshot(t.outside);
  WorkspaceTree::put(p("a.md"), "a");
  fs::create_directory_symlink(WorkspaceTree::path(WorkspaceTree::join(t.outside, "dir")), WorkspaceTree::path(p(".velorin-trash")));
  const Json pending = Json::array({Json{{"path", p("a.md")}}});
  state({{"pending_remote_deletes", pending}});
  EXPECT_EQ(error_of(call("apply_pending_remote_deletes")),
            "Could not move 1 file to the trash: " + os_text(ELOOP));
  EXPECT_EQ(WorkspaceTree::read(p("a.md")), "a");
  EXPECT_EQ(shell::load_state()["pending_remote_deletes"], pending);
  EXPECT_EQ(WorkspaceTree::snapshot(t.outside), outside_before);
}

class TrashOfRoots : public Trash {
 protected:
  // Each entry names a root or what holds one: nothing moves, with the
  // trash on or off, and every entry stays pending.
  void expect_all_kept(const Json& pending) {
    for (bool to_trash : {true, false}) {
      t.home.write(".velorin-desktop/config.json",
                   Json{{"root_path", t.root}, {"root_paths", {t.root, second, p("Team/Nested")}},
                        {"delete_to_trash", to_trash}}.dump());
      state({{"pending_remote_deletes", pending}});
      const std::string left = std::to_string(pending.size()) + (pending.size() == 1 ? " file" : " files");
      EXPECT_EQ(error_of(call("apply_pending_remote_deletes")),
                "Left " + left + " pending: not inside a root, or a root itself")
          << to_trash;
      EXPECT_EQ(shell::load_state()["pending_remote_deletes"], pending) << to_trash;
      EXPECT_EQ(WorkspaceTree::read(in_second("b.md")), "b");
      EXPECT_EQ(WorkspaceTree::read(p("sub/file.txt")), "inside");
      EXPECT_TRUE(fs::is_directory(WorkspaceTree::path(p("Team/Nested"))));
    }
  }
};

TEST_F(TrashOfRoots, ARootIsNeverTrashedOrRemoved) {
  WorkspaceTree::put(in_second("b.md"), "b");
  fs::create_directories(WorkspaceTree::path(p("Team/Nested")));
  expect_all_kept(Json::array({Json{{"path", second + workspace::kPathSeparator}}, Json{{"path", p("sub/..")}},
                               Json{{"path", p("./")}}, Json{{"path", p("Team/Nested")}}, Json{{"path", p("Team")}}}));
}

TEST_F(TrashOfRoots, ALinkToARootIsNeverTrashedOrRemoved) {
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  WorkspaceTree::put(in_second("b.md"), "b");
  fs::create_directory_symlink(WorkspaceTree::path(second), WorkspaceTree::path(p("to_second")));
  fs::create_directories(WorkspaceTree::path(p("Team/Nested")));
  expect_all_kept(Json::array({Json{{"path", p("to_second")}}}));
  EXPECT_TRUE(fs::is_symlink(WorkspaceTree::path(p("to_second"))));
}

TEST_F(Trash, AnUnparsableStateFileMovesNothing) {
  WorkspaceTree::put(p("a.md"), "a");
  t.home.write(".velorin-desktop/state.json", R"({"pending_remote_deletes":[{"path":)" + Json(p("a.md")).dump() + "}");
  EXPECT_EQ(error_of(call("apply_pending_remote_deletes")), "state.json is not valid JSON; it was left unchanged");
  EXPECT_EQ(WorkspaceTree::read(p("a.md")), "a");
}

TEST_F(Trash, ListsAnswerTheStoredValue) {
  EXPECT_EQ(error_of(call("list_pending_remote_deletes")), R"(<ok {"count":0,"pending":[]}>)");
  state({{"pending_remote_deletes", {{"not", "a list"}}},
         {"pending_group_deletes", Json::array({Json{{"group_id", "g1"}, {"user_count", 2}}})}});
  EXPECT_EQ(error_of(call("list_pending_remote_deletes")), R"(<ok {"count":0,"pending":{"not":"a list"}}>)");
  EXPECT_EQ(error_of(call("list_pending_group_deletes")), R"(<ok {"count":1,"pending":[{"group_id":"g1","user_count":2}]}>)");
}

}  // namespace
}  // namespace velorin
