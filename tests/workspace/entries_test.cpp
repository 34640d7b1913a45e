// Rename, move and delete through the command table, against the tree's
// root, a state.json fixture and the fake service's group endpoint.
#include <gtest/gtest.h>

#include "request/transport.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "tests/fake_service/fake_service.h"
#include "tests/fake_service/group_routes.h"
#include "tests/workspace/tree.h"
#include "workspace/commands.h"
#include "workspace/path_text.h"
#ifdef _WIN32
#include "platform/wide.h"
#endif

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::WorkspaceTree;

// Commands run here against a real temporary tree and an HTTPS fake service, looked up by name in
// the same kind of table the shell uses. A test plants files and a raw state.json, calls a
// command, then compares the disk, the state text and the requests the service received.
class Entries : public ::testing::Test {
 protected:
  // The token written here is the one the group routes were given, and the test certificate is
  // installed before a command can open a connection to the fake service. Tests that need other
  // roots or another address overwrite this config.json later; the table keeps working, as they go
  // on calling through it.
  void SetUp() override {
    request::set_test_ca_file(testing::test_certificates().ca_file);
    t.home.write(".velorin-desktop/config.json",
                 Json{{"root_path", t.root}, {"root_paths", {t.root}}, {"base_url", fake.base_url() + "/"},
                      {"auth_token", "tok"}, {"use_keychain", false}}
                     .dump());
    workspace::register_workspace_commands(table);
  }
  // The certificate setting is made through a free function, not held by the fixture, so it has to
  // be taken back here or it would outlast the test.
  void TearDown() override { request::set_test_ca_file(std::nullopt); }

  // The name must be one that register_workspace_commands has put in the table, since the result
  // of find is dereferenced without a check.
  Reply call(const std::string& name, Json args) {
    return run_command(*table.find(name), Args(name, std::move(args)), env.env);
  }
  // Folds both outcomes into one string, so a single comparison covers them: a null answer becomes
  // "<ok null>", a refusal its bare text. An unexpected success then prints its value in the
  // failure message.
  static std::string error_of(const Reply& r) { return r ? "<ok " + r->dump() + ">" : r.error(); }
  // A path below the root in the system's spelling.
  std::string p(const std::string& rel) const { return t.at(rel); }
  static std::string sep() { return std::string(1, workspace::kPathSeparator); }
  // Written as plain text and not through shell::save_state, so a test decides the exact bytes the
  // command finds.
  void state(const Json& s) const { t.home.write(".velorin-desktop/state.json", s.dump()); }
  // The raw bytes, not a parsed document: a rewrite that keeps the content but changes the layout
  // still counts as a change.
  std::string state_text() const { return t.home.read(".velorin-desktop/state.json"); }

  WorkspaceTree t;
  // Must stay declared before groups, which is constructed from it: members are built in
  // declaration order and destroyed in reverse.
  testing::FakeService fake{testing::FakeService::Scheme::Https};
  testing::GroupRoutes groups{fake, "tok"};
  shell::CommandTable table;
  testing::TestEnv env;
};

TEST_F(Entries, RefusalsChangeNothing) {
  WorkspaceTree::put(p("f.txt"), "f");
  struct Case { const char* command; Json args; const char* error; };
  // The wording belongs to the command as well as to the path. "sub/.." leads back to the root and
  // is an "Invalid path" for rename and delete, but an "Invalid source" for move, while "." as a
  // move's source is again an "Invalid path". The absolute root in the last row shows that a full
  // path is no way round the check.
  const Case cases[] = {
      {"rename_entry", {{"relPath", "f.txt"}, {"newName", " "}}, "Name cannot be empty"},
      {"rename_entry", {{"relPath", "f.txt"}, {"newName", "a/b"}}, "Name must not contain path separators"},
      {"rename_entry", {{"relPath", "f.txt"}, {"newName", ".."}}, "Invalid name"},
      {"rename_entry", {{"relPath", "../outside/secret.txt"}, {"newName", "x"}}, "Path outside root"},
      {"rename_entry", {{"relPath", ""}, {"newName", "x"}}, "Invalid path"},
      {"rename_entry", {{"relPath", "sub/.."}, {"newName", "x"}}, "Invalid path"},
      {"move_entry", {{"relSrc", "f.txt"}, {"relDstDir", "sub/file.txt"}}, "Destination is not a directory"},
      {"move_entry", {{"relSrc", "f.txt"}, {"relDstDir", "nowhere"}}, "Destination is not a directory"},
      {"move_entry", {{"relSrc", "sub/.."}, {"relDstDir", "sub"}}, "Invalid source"},
      {"move_entry", {{"relSrc", "."}, {"relDstDir", "sub"}}, "Invalid path"},
      {"move_entry", {{"relSrc", "f.txt"}, {"relDstDir", "../outside"}}, "Path outside root"},
      {"delete_entry", {{"relPath", ""}}, "Invalid path"},
      {"delete_entry", {{"relPath", "sub/.."}}, "Invalid path"},
      {"delete_entry", {{"relPath", "../outside"}}, "Path outside root"},
      {"delete_entry", {{"relPath", t.root}}, "Invalid path"},
  };
  // Taken from the base and not from the root, so a change to something beside the root would show
  // as well.
  auto before = WorkspaceTree::snapshot(t.base.string());
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.args)), c.error) << c.command << " " << c.args;
  // The spelling stays below the root, yet the answer is the one for a path that leaves it:
  // staying inside by name is not enough for a link.
  if (t.links) {
    EXPECT_EQ(error_of(call("rename_entry", {{"relPath", "link_out"}, {"newName", "x"}})), "Path outside root");
  }
#ifdef _WIN32
  // Both separators part a name there.
  EXPECT_EQ(error_of(call("rename_entry", {{"relPath", "f.txt"}, {"newName", "a\\b"}})),
            "Name must not contain path separators");
  EXPECT_EQ(error_of(call("delete_entry", {{"relPath", "..\\outside"}})), "Path outside root");
#endif
  EXPECT_EQ(WorkspaceTree::snapshot(t.base.string()), before);
  // No state.json was planted, so its absence shows that a refused command does not create one.
  EXPECT_FALSE(fs::exists(t.home.data_dir() / "state.json"));
  EXPECT_TRUE(fake.requests().empty());
}

// Below it means after the folder's name and a separator: "/" here, "/"
// or "\\" on Windows.
TEST_F(Entries, RenameFolderMovesRecordsBelowItAfterASeparatorOnly) {
  WorkspaceTree::put(p("Notes/a.md"), "a");
  WorkspaceTree::put(p("Notes 2024/b.md"), "b");
  // Renaming Notes to Archive meets every kind of record: the folder's own key, one below it, one
  // after a backslash, and "Notes 2024/b.md", which shares the first five letters but goes on with
  // a space. A record already waits at Archive/a.md, the very key that Notes/a.md is about to
  // take.
  state({{"files",
          {{p("Notes"), 1}, {p("Notes/a.md"), 2}, {p("Notes") + "\\c.md", 3}, {p("Notes 2024/b.md"), 4},
           {p("Archive/a.md"), "replaced"}}},
         {"groups", {{"g1", p("Notes")}, {"g2", Json::array({p("Notes/a.md"), p("Other")})}}},
         {"agent", {{"kept", true}}}});
  ASSERT_EQ(error_of(call("rename_entry", {{"relPath", "Notes"}, {"newName", "Archive"}})), "<ok null>");
  EXPECT_EQ(WorkspaceTree::read(p("Archive/a.md")), "a");
  Json s = shell::load_state();
#ifdef _WIN32
  const std::string c_record = p("Archive") + "\\c.md";
#else
  const std::string c_record = p("Notes\\c.md");  // no separator here: a name of its own
#endif
  // Archive/a.md holds 2, the value that came from Notes/a.md; the older "replaced" record under
  // that key gives way to the one that moved.
  EXPECT_EQ(s["files"], (Json{{p("Archive"), 1}, {p("Archive/a.md"), 2}, {c_record, 3}, {p("Notes 2024/b.md"), 4}}));
  // A group value moves when it is a string equal to the renamed folder. The list under g2 stays
  // as it was, although its first path lay below Notes.
  EXPECT_EQ(s["groups"], (Json{{"g1", p("Archive")}, {"g2", Json::array({p("Notes/a.md"), p("Other")})}}));
  EXPECT_EQ(s["agent"], (Json{{"kept", true}}));
}

TEST_F(Entries, StateIsWrittenOnlyWhenSomethingMoved) {
  WorkspaceTree::put(p("f.txt"), "f");
  // Saved without indentation, so a pointless rewrite in another layout would show in the byte
  // comparison below.
  const std::string compact = Json{{"files", {{"/elsewhere", 1}}}}.dump();
  t.home.write(".velorin-desktop/state.json", compact);
  ASSERT_EQ(error_of(call("rename_entry", {{"relPath", "f.txt"}, {"newName", "g.txt"}})), "<ok null>");
  EXPECT_EQ(state_text(), compact) << "no key matched: the file is not rewritten";

  // Records under another spelling of the folder's path do not move.
  fs::create_directories(p("D"));
  // Records are matched as text, without tidying the path: the folder is root + "/D", the key
  // begins with root + "//D", and the two part at the second slash. The folder itself is still
  // renamed on disk.
  state({{"files", {{t.root + "//D/x", 1}}}});
  ASSERT_EQ(error_of(call("rename_entry", {{"relPath", "D"}, {"newName", "E"}})), "<ok null>");
  EXPECT_TRUE(fs::is_directory(p("E")));
  EXPECT_EQ(shell::load_state()["files"], (Json{{t.root + "//D/x", 1}}));

  fs::remove(t.home.data_dir() / "state.json");
  ASSERT_EQ(error_of(call("rename_entry", {{"relPath", "g.txt"}, {"newName", "h.txt"}})), "<ok null>");
  EXPECT_FALSE(fs::exists(t.home.data_dir() / "state.json")) << "a missing state file is not created";
}

TEST_F(Entries, RenameAndMoveLeaveAStateFileTheyCannotParse) {
  WorkspaceTree::put(p("f.txt"), "f");
  fs::create_directories(p("into"));
  // The closing braces are missing, so parsing fails although the text holds the very key the
  // rename would have moved.
  const std::string broken = "{\"files\": {\"" + p("f.txt") + "\": 1";
  t.home.write(".velorin-desktop/state.json", broken);
  ::testing::internal::CaptureStdout();
  // A state file that cannot be parsed does not turn the rename into an error: the entry has its
  // new name, the answer is null, and the trouble is told on standard output.
  EXPECT_EQ(error_of(call("rename_entry", {{"relPath", "f.txt"}, {"newName", "g.txt"}})), "<ok null>");
  EXPECT_EQ(error_of(call("move_entry", {{"relSrc", "g.txt"}, {"relDstDir", "into"}})), "<ok null>");
  // This ends the capture. The calls above are checked with EXPECT, which does not leave the test,
  // so this line is reached even if one of them fails; an ASSERT there could leave standard output
  // captured.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(p("into/g.txt"))) << "both changes are done";
  EXPECT_EQ(state_text(), broken) << "never replaced by a default document";
  EXPECT_NE(out.find("[rename_entry] records not moved: state.json is not valid JSON"), std::string::npos) << out;
  EXPECT_NE(out.find("[move_entry] records not moved: "), std::string::npos) << out;
}

// A second root inside the primary one as a group folder, a link root to a
// folder inside it, one to another disk, and a link back to the primary
// root: no spelling of any of them is renamed, moved, removed or replaced,
// and the service is never asked.
TEST_F(Entries, NoSpellingOfARootIsRenamedMovedOrDeleted) {
  const std::string disk = WorkspaceTree::join(platform::path_to_utf8(t.base), "disk");
  WorkspaceTree::put(WorkspaceTree::join(disk, "doc.md"), "on the other disk");
  WorkspaceTree::put(p("deep/inner/i.md"), "i");
  if (t.links) {
    fs::create_directory_symlink(WorkspaceTree::path(disk), WorkspaceTree::path(p("Shared")));
    fs::create_directory_symlink(WorkspaceTree::path(p("deep/inner")), WorkspaceTree::path(p("Inner")));
    fs::create_directory_symlink(WorkspaceTree::path(t.root), WorkspaceTree::path(p("self")));
  }
  WorkspaceTree::put(p("Team [g1]/plan.md"), "plan");
  // Needed for the move into "." further down: only a file with this name would land exactly on
  // the link root Inner.
  WorkspaceTree::put(p("keep/Inner"), "a file named like a link root");
  WorkspaceTree::put(p("f.txt"), "f");
  // A valid, empty destination, so that a refused move below can be blamed on its source alone.
  fs::create_directories(WorkspaceTree::path(p("empty")));
  Json roots = {t.root, p("Team [g1]")};
  // Without links Inner and Shared do not exist, so they are neither made roots nor spelled below.
  if (t.links) {
    roots.push_back(p("Inner"));
    roots.push_back(p("Shared"));
  }
  t.home.write(".velorin-desktop/config.json",
               Json{{"root_path", t.root}, {"root_paths", roots},
                    {"base_url", fake.base_url() + "/"}, {"auth_token", "tok"}, {"use_keychain", false}}
                   .dump());
  // The service knows this group, and the folder "Team [g1]" lies directly in the root with the
  // group's tag, which is what makes a delete call the service. An empty request list therefore
  // shows that the root check comes before that call.
  groups.add_group("g1");
  state({{"files", {{p("Team [g1]/plan.md"), 1}}}, {"groups", {{"g1", p("Team [g1]")}}}});
  const std::string state_before = state_text();
  auto before = WorkspaceTree::snapshot(t.base.string());

  const std::string invalid = "Invalid path";
  const std::string outside = "Path outside root";  // the link root to another disk is no part of the primary root
  // Each spelling leads to a root by another route: no path, a dot, out of the root and back in by
  // its folder name, a full path, a trailing separator, or a detour through "keep/..".
  std::vector<std::pair<std::string, std::string>> spellings = {
      {"", invalid}, {".", invalid}, {"./", invalid}, {".//", invalid}, {"../Docs", invalid}, {"../Docs/", invalid},
      {"keep/../../Docs", invalid}, {t.root, invalid}, {t.root + "/", invalid}, {"Team [g1]", invalid},
      {"Team [g1]/", invalid}, {"keep/../Team [g1]", invalid},
#ifdef _WIN32
      {".\\", invalid}, {"..\\Docs\\", invalid}, {t.root + "\\", invalid}, {"Team [g1]\\", invalid},
      {"keep\\..\\Team [g1]", invalid},
#endif
  };
  if (t.links) {
    // "deep" and "deep/inner" are plain folders, but the link root Inner leads to deep/inner, so
    // moving or deleting either would take the folder away from under a root. Where links cannot
    // be made Inner is no root, and the two are not in the list.
    spellings.insert(spellings.end(), {{"self", invalid}, {"self/", invalid}, {"self/.", invalid},
                                       {"self/Team [g1]", invalid}, {"Inner", invalid}, {"Inner/", invalid},
                                       {"deep", invalid}, {"deep/inner", invalid}, {"self/deep/../Inner", invalid},
                                       {"Shared", outside}, {"keep/../Shared/", outside}});
  }
  for (const auto& [rel, error] : spellings) {
    EXPECT_EQ(error_of(call("delete_entry", {{"relPath", rel}})), error) << rel;
    EXPECT_EQ(error_of(call("rename_entry", {{"relPath", rel}, {"newName", "x"}})), error) << rel;
    EXPECT_EQ(error_of(call("move_entry", {{"relSrc", rel}, {"relDstDir", "empty"}})), error) << rel;
  }
  // Kept out of the table because its answers differ: delete says "Invalid path", move says
  // "Invalid source".
  EXPECT_EQ(error_of(call("delete_entry", {{"relPath", "keep/.."}})), invalid);
  EXPECT_EQ(error_of(call("move_entry", {{"relSrc", "keep/.."}, {"relDstDir", "empty"}})), "Invalid source");
  // Nor is anything renamed or moved onto one.
  EXPECT_EQ(error_of(call("rename_entry", {{"relPath", "empty"}, {"newName", "Team [g1]"}})), invalid);
  if (t.links) {
    EXPECT_EQ(error_of(call("rename_entry", {{"relPath", "f.txt"}, {"newName", "Inner"}})), invalid);
    // The file keeps its name when it moves, so its target would be the root's own "Inner", which
    // is a root.
    EXPECT_EQ(error_of(call("move_entry", {{"relSrc", "keep/Inner"}, {"relDstDir", "."}})), invalid);
  }
  // Compared before the ordinary deletes and moves below, which do change the tree.
  EXPECT_EQ(WorkspaceTree::snapshot(t.base.string()), before);
  EXPECT_EQ(state_text(), state_before);
  EXPECT_TRUE(fake.requests().empty());

  // What only lies inside a root is still an ordinary entry.
  EXPECT_EQ(error_of(call("delete_entry", {{"relPath", "Team [g1]/plan.md"}})), "<ok null>");
  // Through "self", a link to the root, this is the root's own f.txt; the check below looks for it
  // under its direct path.
  EXPECT_EQ(error_of(call("delete_entry", {{"relPath", t.links ? "self/f.txt" : "f.txt"}})), "<ok null>");
  EXPECT_EQ(error_of(call("move_entry", {{"relSrc", t.links ? "Inner/i.md" : "deep/inner/i.md"}, {"relDstDir", "empty"}})),
            "<ok null>");
  EXPECT_FALSE(fs::exists(WorkspaceTree::path(p("f.txt"))));
  EXPECT_EQ(WorkspaceTree::read(p("empty/i.md")), "i");
  // Deleting plan.md inside the tagged folder is no group deletion; the service is asked for the
  // folder itself, not for its contents.
  EXPECT_TRUE(fake.requests().empty());
}

// Rename and move never replace what is at the target, whatever it is: a
// file, an empty or a full folder. Both entries keep their
// bytes, state.json is not touched, and the answer is the system's text.
TEST_F(Entries, RenameAndMoveOntoAnExistingEntryKeepBoth) {
#ifdef _WIN32
  const std::string kExistsText = platform::win_error_text(183);  // ERROR_ALREADY_EXISTS
#else
  const std::string kExistsText = "File exists (os error 17)";
#endif
  struct Case {
    const char* what;
    // Also the key of a record in state.json, so a record moved in spite of the failure would
    // change the state text.
    const char* source;  // a file or a folder, made below
    const char* command;
    Json args;
  };
  // A plain POSIX rename would replace b.md and the empty folder without an error, and would
  // report a full folder with a different code. The same "exists" text in every row therefore
  // shows that the target is never taken over.
  const Case cases[] = {
      {"rename a file onto a file", "a.md", "rename_entry", {{"relPath", "a.md"}, {"newName", "b.md"}}},
      {"rename a file onto an empty folder", "a.md", "rename_entry", {{"relPath", "a.md"}, {"newName", "empty"}}},
      {"rename a folder onto a full folder", "F", "rename_entry", {{"relPath", "F"}, {"newName", "full"}}},
      {"rename a folder onto an empty folder", "F", "rename_entry", {{"relPath", "F"}, {"newName", "empty"}}},
      {"move a file onto a file", "a.md", "move_entry", {{"relSrc", "a.md"}, {"relDstDir", "in"}}},
      {"move a folder onto a folder", "F", "move_entry", {{"relSrc", "F"}, {"relDstDir", "in"}}},
  };
  for (const auto& c : cases) {
    // The root's contents go, the root stays the folder that was chosen.
    for (const auto& entry : fs::directory_iterator(WorkspaceTree::path(t.root))) fs::remove_all(entry.path());
    WorkspaceTree::put(p("a.md"), "a bytes");
    WorkspaceTree::put(p("b.md"), "b bytes");
    WorkspaceTree::put(p("F/f.md"), "f bytes");
    WorkspaceTree::put(p("full/x.md"), "x bytes");
    fs::create_directories(p("empty"));
    // Same names as the two sources, so moving a.md or F into "in" has to collide; the different
    // contents would reveal a replaced file or a merged folder.
    WorkspaceTree::put(p("in/a.md"), "their a");
    WorkspaceTree::put(p("in/F/g.md"), "their g");
    state({{"files", {{p(c.source), "rec"}, {p("b.md"), "b rec"}}}, {"groups", Json::object()}});
    const std::string state_before = state_text();
    auto before = WorkspaceTree::snapshot(t.root);

    EXPECT_EQ(error_of(call(c.command, c.args)), kExistsText) << c.what;
    EXPECT_EQ(WorkspaceTree::snapshot(t.root), before) << c.what;
    EXPECT_EQ(state_text(), state_before) << c.what;
  }
}

TEST_F(Entries, MoveRekeysTheRecordAndAnEntryOntoItselfIsLeft) {
  WorkspaceTree::put(p("f.txt"), "new");
  fs::create_directories(p("sub"));
  state({{"files", {{p("f.txt"), "rec"}}}});
  ASSERT_EQ(error_of(call("move_entry", {{"relSrc", "f.txt"}, {"relDstDir", "sub"}})), "<ok null>");
  EXPECT_EQ(WorkspaceTree::read(p("sub/f.txt")), "new");
  EXPECT_FALSE(fs::exists(p("f.txt")));
  EXPECT_EQ(shell::load_state()["files"], (Json{{p("sub/f.txt"), "rec"}}));

  // Onto itself: nothing to keep apart, so nothing happens and nothing fails.
  EXPECT_EQ(error_of(call("rename_entry", {{"relPath", "sub/f.txt"}, {"newName", "f.txt"}})), "<ok null>");
  EXPECT_EQ(error_of(call("move_entry", {{"relSrc", "sub/f.txt"}, {"relDstDir", "sub"}})), "<ok null>");
  EXPECT_EQ(WorkspaceTree::read(p("sub/f.txt")), "new");
  EXPECT_EQ(shell::load_state()["files"], (Json{{p("sub/f.txt"), "rec"}}));

  // A folder into itself fails at the rename, with the system's text (an
  // invalid argument: EINVAL, ERROR_INVALID_PARAMETER on Windows).
  auto r = call("move_entry", {{"relSrc", "sub"}, {"relDstDir", "sub"}});
#ifdef _WIN32
  EXPECT_NE(error_of(r).find("(os error 87)"), std::string::npos) << error_of(r);
#else
  EXPECT_NE(error_of(r).find("(os error 22)"), std::string::npos) << error_of(r);
#endif
}

// Each rename and move leaves the bytes a read, change and whole rewrite of
// the document would: from a file in the program's own form and from one
// written by another hand (indented otherwise, keys out of order, strings
// escaped), with records of every kind of value; the next read sees each
// step, and a file written by another meanwhile is read anew.
TEST_F(Entries, RenamesWriteWhatAWholeRewriteWould) {
  // The yardstick for the test: it does to a parsed document what the command should do to the
  // file. For D to E, the key D/one.md keeps its tail "/one.md" and becomes E/one.md, while
  // Dx/other.md is not below D and stays. Matches are gathered first and added after the loop, so
  // that a new key is not met again by the same pass.
  auto rekeyed = [](Json& state, const std::string& from, const std::string& to, bool folder) {
    Json& files = state["files"];
    std::vector<std::pair<std::string, Json>> moved;
    for (auto it = files.begin(); it != files.end();) {
      if (it.key() == from || (folder && workspace::path_text_at_or_below(it.key(), from))) {
        moved.emplace_back(to + it.key().substr(from.size()), std::move(it.value()));
        it = files.erase(it);
      } else {
        ++it;
      }
    }
    // Assignment, not insertion: a record already at the new key is overwritten.
    for (auto& [key, value] : moved) files[key] = std::move(value);
    if (folder) {
      // A list never equals a string, so a group given as a list passes through unchanged.
      for (auto& group : state["groups"]) {
        if (group == from) group = to;
      }
    }
  };
  // Paths as JSON strings (a Windows path holds backslashes).
  auto q = [this](const std::string& rel) { return Json(p(rel)).dump(); };
  // Chosen to trip a rewrite that edits the text in place: brackets, commas and colons inside a
  // string, an escaped quote and backslash, an escaped tab, nested lists, and the folder Dx, whose
  // name begins like D.
  const std::string agent_text =
      "{\n    \"tasks\": {\"t\": [1, 2.5, -3, null, true, {}, []]},\n    \"files\": {\n"
      "        " + q("zeta.md") + ": {\"size\": 7, \"mtime\": 1700000000.25, \"remote_id\": \"r\\u00e9\\\"q\\\\\"},\n"
      "        " + q("D/inner/deep.md") + ": {\"nested\": {\"list\": [[1], {\"k\": \"{[,:]}\"}]}},\n"
      "        " + q("D/one.md") + ": {\"size\": 1},\n        " + q("D") + ": {\"kind\": \"folder\"},\n"
      "        " + q("Dx/other.md") + ": \"tab\\there\",\n        " + q("a.md") + ": {\"size\": 0}\n    },\n"
      "    \"groups\": {\"g\": " + q("D") + ", \"h\": [" + q("Dx") + "]},\n    \"agent\": {\"empty\": \"\"}\n}";
  for (bool own_form : {true, false}) {
    SCOPED_TRACE(own_form ? "written by the program" : "written by another");
    // The first pass leaves the folder behind as E. If it stayed, the second pass's rename of D to
    // E would be refused because the target exists.
    fs::remove_all(t.at("D"));
    fs::remove_all(t.at("E"));
    WorkspaceTree::put(p("D/one.md"), "1");
    WorkspaceTree::put(p("D/inner/deep.md"), "d");
    WorkspaceTree::put(p("zeta.md"), "z");
    WorkspaceTree::put(p("a.md"), "a");
    fs::create_directories(p("Dx"));
    Json expected = Json::parse(agent_text);
    if (own_form) {
      ASSERT_TRUE(shell::save_state(expected));
    } else {
      t.home.write(".velorin-desktop/state.json", agent_text);
    }
    // The arguments are relative, as the command takes them; from and to are the full paths that
    // the records are keyed by.
    struct Step { const char* command; Json args; std::string from, to; bool folder; };
    // Each step works on what the one before left: zeta.md becomes b.md, then D/b.md, then E/b.md,
    // and a.md ends as E/0/a.md. The last name is "0" because it sorts before b.md and one.md,
    // where "inner" sorted between them, so the renamed records also have to change their place.
    const Step steps[] = {
        {"rename_entry", {{"relPath", "zeta.md"}, {"newName", "b.md"}}, p("zeta.md"), p("b.md"), false},
        {"move_entry", {{"relSrc", "b.md"}, {"relDstDir", "D"}}, p("b.md"), p("D/b.md"), false},
        {"rename_entry", {{"relPath", "D"}, {"newName", "E"}}, p("D"), p("E"), true},
        {"move_entry", {{"relSrc", "a.md"}, {"relDstDir", "E" + sep() + "inner"}}, p("a.md"), p("E/inner/a.md"), false},
        {"rename_entry", {{"relPath", "E" + sep() + "inner"}, {"newName", "0"}}, p("E/inner"), p("E/0"), true},
    };
    for (const auto& step : steps) {
      ASSERT_EQ(error_of(call(step.command, step.args)), "<ok null>") << step.args;
      rekeyed(expected, step.from, step.to, step.folder);
      // Holds in both passes: even when the file began in a foreign layout, the first rename
      // leaves all of it in the program's own form, not just the records it moved.
      EXPECT_EQ(state_text(), shell::state_to_text(expected)) << step.args;
      EXPECT_EQ(shell::load_state(), expected) << step.args;
    }
    // Another writer's file after ours is what the next rename works on.
    Json theirs = expected;
    // The record at this key held {"size": 1}. Had the command worked from what it remembered of
    // its own last write, that value would reappear under E/two.md instead of "theirs".
    theirs["files"][p("E/one.md")] = "theirs";
    t.home.write(".velorin-desktop/state.json", theirs.dump(1));
    ASSERT_EQ(error_of(call("rename_entry", {{"relPath", "E" + sep() + "one.md"}, {"newName", "two.md"}})), "<ok null>");
    rekeyed(theirs, p("E/one.md"), p("E/two.md"), false);
    EXPECT_EQ(state_text(), shell::state_to_text(theirs));
  }
}

TEST_F(Entries, DeletingATopLevelGroupFolderDeletesTheGroupFirst) {
  groups.add_group("g1&user_id=2");
  fs::create_directories(p("Notes [g1&user_id=2]"));
  WorkspaceTree::put(p("Notes [g1&user_id=2]/a.md"), "a");
  const std::string folder = p("Notes [g1&user_id=2]");
  // Beside the folder's own records stand near misses: a folder with the same name plus "2", and a
  // list in g2 with one path below the folder and one elsewhere.
  state({{"files", {{folder + sep() + "a.md", 1}, {folder + "2" + sep() + "a.md", 2}}},
         {"groups", {{"g1&user_id=2", folder}, {"g2", Json::array({folder + sep() + "sub", p("Keep")})}}}});
  ASSERT_EQ(error_of(call("delete_entry", {{"relPath", "Notes [g1&user_id=2]/"}})), "<ok null>");
  auto sent = fake.requests_to("/delete_group");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "DELETE");
  // The id contains "&" and "=", so it must be escaped in the query. Unescaped, it would arrive as
  // two pairs, group_id=g1 and user_id=2, and name another group.
  EXPECT_EQ(sent[0].query_pairs(), (testing::Pairs{{"group_id", "g1&user_id=2"}}));
  EXPECT_EQ(sent[0].header("Auth-Token"), "tok");
  EXPECT_FALSE(fs::exists(folder));
  Json s = shell::load_state();
  EXPECT_EQ(s["files"], (Json{{folder + "2" + sep() + "a.md", 2}}));
  // g1 is gone with its folder. From g2's list the path below the folder was dropped, and the
  // single path left is stored as a plain string, no longer as a list.
  EXPECT_EQ(s["groups"], (Json{{"g2", p("Keep")}}));
}

TEST_F(Entries, AFailedGroupDeletionLeavesEverything) {
  fs::create_directories(p("Notes [g1]"));
  state({{"groups", {{"g1", p("Notes [g1]")}}}});
  const std::string before = state_text();
  // The answer gives the status line and leaves out the "no" from the body.
  fake.answer("/delete_group", {403, R"({"detail":"no"})"});
  EXPECT_EQ(error_of(call("delete_entry", {{"relPath", "Notes [g1]"}})), "Failed to delete group g1: 403 Forbidden");
  fake.clear_switches();
  // With the forced answer cleared the group routes reply again, and g1 was never added to them,
  // hence the 404. An unknown group stops the deletion just as a refusal does.
  EXPECT_EQ(error_of(call("delete_entry", {{"relPath", "Notes [g1]"}})), "Failed to delete group g1: 404 Not Found");
  t.home.write(".velorin-desktop/config.json",
               Json{{"root_path", t.root}, {"base_url", "https://127.0.0.1:" + std::to_string(testing::FakeService::unused_port())},
                    {"use_keychain", false}}.dump());
  // Nothing listens on that port, so no status comes back; only the stable part of the text is
  // compared.
  EXPECT_NE(error_of(call("delete_entry", {{"relPath", "Notes [g1]"}})).find("error sending request"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(p("Notes [g1]")));
  EXPECT_EQ(state_text(), before);
}

TEST_F(Entries, OnlyTaggedFoldersDirectlyInTheRootCallTheService) {
  // Each entry misses one condition for a group folder: the first lies one level too deep, the
  // second has no tag, the third has text after the tag, and the last is a file.
  for (const char* dir : {"Team/Notes [g1]", "Plain", "Notes [g1] - Copy"}) fs::create_directories(p(dir));
  WorkspaceTree::put(p("Plan [g1].md"), "x");
  for (const char* rel : {"Team/Notes [g1]", "Plain", "Notes [g1] - Copy", "Plan [g1].md"}) {
    EXPECT_EQ(error_of(call("delete_entry", {{"relPath", rel}})), "<ok null>") << rel;
    EXPECT_FALSE(fs::exists(p(rel))) << rel;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Entries, DeleteRemovesLinksNotTheirTargets) {
  if (!t.links) GTEST_SKIP() << testing::kNoLinks;
  auto outside_before = t.outside_snapshot();
  // A link out of the root inside a folder that is deleted whole: a removal that followed it would
  // empty the folder outside.
  fs::create_directory_symlink(t.outside + "/dir", p("sub/inner_link"));
  // "link_in/" names the link too: its target folder keeps its files.
  EXPECT_EQ(error_of(call("delete_entry", {{"relPath", "link_in/"}})), "<ok null>");
  EXPECT_EQ(WorkspaceTree::read(p("sub/file.txt")), "inside");
  // "sub" goes last, because the check above still reads a file in it to show that removing
  // link_in spared its target.
  for (const char* rel : {"link_file_in", "sub"}) {
    EXPECT_EQ(error_of(call("delete_entry", {{"relPath", rel}})), "<ok null>") << rel;
  }
  // symlink_status looks at the link itself. Plain exists follows it, and with "sub" already
  // deleted a link_in left behind would dangle and be reported as missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(p("link_in"))));
  EXPECT_FALSE(fs::exists(p("sub")));
  EXPECT_EQ(t.outside_snapshot(), outside_before);
}

TEST_F(Entries, DeleteAnswersNullWhenTheStateCannotBeWritten) {
  WorkspaceTree::put(p("f.txt"), "f");
  t.home.write(".velorin-desktop/state.json", "not json");
  // The removal on disk decides the answer. Records that cannot be updated afterwards do not make
  // it an error, and the unreadable text is left as it was.
  EXPECT_EQ(error_of(call("delete_entry", {{"relPath", "f.txt"}})), "<ok null>");
  EXPECT_FALSE(fs::exists(p("f.txt")));
  EXPECT_EQ(state_text(), "not json");
}

}  // namespace
}  // namespace velorin
