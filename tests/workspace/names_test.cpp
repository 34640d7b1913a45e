// Names outside ASCII through the workspace commands, in a root and a data
// folder that are themselves under such a name: each name must reach the
// disk, and come back, byte for byte. What is on disk is read through the
// standard library's own UTF-8 forms, not the program's conversions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/dispatch.h"
#include "shell/state.h"
#include "tests/support/non_ascii_names.h"
#include "tests/support/scratch_home.h"
#include "workspace/base64.h"
#include "workspace/commands.h"
#include "workspace/groups.h"
#include "workspace/path_text.h"
#include "workspace/trash.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::kNonAsciiNames;
using testing::u8_path;
using testing::u8_text;

// The names of the entries of `dir`, as UTF-8.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code forms do not throw: a folder that is missing or cannot be opened gives an empty
  // set, and a failure part way ends the loop with the names read so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.insert(u8_text(it->path().filename()));
  }
  return out;
}

std::string content_of(const fs::path& file) {
  // Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an
  // empty string, the same as an empty file.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  // An existing file is overwritten. The temporary stream closes at the end of the statement, so
  // the bytes are written out before the next command looks for them.
  std::ofstream(file, std::ios::binary) << bytes;
}

// Holds one root inside a scratch home. Settings and state are files under .velorin-desktop in
// that home, which tests seed with home.write before a command; commands run through call, and the
// results are checked with names_in and content_of.
class NonAsciiWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the
    // "c" of "cs" would become part of \xB6.
    root_dir = home.path() / u8_path("D\xC3\xB6" "cs");  // Döcs
    root = u8_text(root_dir);
    fs::create_directories(root_dir);
    settings(true);
    workspace::register_workspace_commands(table);
  }
  // Writes the whole config anew, so the root keys are repeated each time; a test can call it part
  // way through to switch the trash on or off.
  void settings(bool to_trash) const {
    home.write(".velorin-desktop/config.json",
               Json{{"root_path", root}, {"root_paths", {root}}, {"delete_to_trash", to_trash}}.dump());
  }
  Reply call(const std::string& name, Json args = Json::object()) {
    // As the page reads it: an answer written straight to text, parsed.
    Reply r = run_command(*table.find(name), Args(name, std::move(args)), env.env);
    // Only a success carries an answer to convert; an error is handed back untouched.
    if (r) *r = shell::answer_value(*r);
    return r;
  }
  // A success is spelled with its value, such as "<ok null>" or "<ok 1>", so one comparison checks
  // both outcome and answer, and a failure prints its reason.
  static std::string error_of(const Reply& r) { return r ? "<ok " + r->dump() + ">" : r.error(); }
  // A path below the root, UTF-8, in the workspace's separators.
  std::string at(std::string_view rel) const { return workspace::path_join(root, rel); }
  Json state() const { return shell::load_state(); }

  // Declared first, so it is built before the table and environment and destroyed after them.
  testing::ScratchHome home{testing::kNonAsciiFolder};
  fs::path root_dir;
  std::string root;
  shell::CommandTable table;
  testing::TestEnv env;
};

TEST_F(NonAsciiWorkspace, WriteListReadAndCreateFolderKeepEveryName) {
  const auto b64 = workspace::base64_encode;
  // Collects every file and folder made in the root, to be compared with the disk and then with
  // list_dir.
  std::set<std::string> expected;
  for (const auto& name : kNonAsciiNames) {
    const std::string text = "text of " + std::string(name.label);
    ASSERT_EQ(error_of(call("write_file", {{"relPath", name.utf8}, {"dataBase64", b64(text)}, {"createNew", true}})),
              "<ok null>")
        << name.label;
    EXPECT_EQ(content_of(root_dir / u8_path(name.utf8)), text) << name.label;
    // Without createNew the same name is written over, and the longer text proves that the second
    // write reached the same file.
    ASSERT_TRUE(call("write_file", {{"relPath", name.utf8}, {"dataBase64", b64(text + " again")}})) << name.label;
    EXPECT_EQ(content_of(root_dir / u8_path(name.utf8)), text + " again") << name.label;

    auto read = call("read_file", {{"relPath", name.utf8}});
    ASSERT_TRUE(read) << name.label << ": " << read.error();
    EXPECT_EQ(read->at("name"), name.utf8);
    EXPECT_EQ(read->at("text"), text + " again");

    // The prefix keeps the folder from colliding with the file of the same name already in the
    // root.
    const std::string folder = "dir " + std::string(name.utf8);
    ASSERT_TRUE(call("create_folder", {{"name", folder}})) << name.label;
    ASSERT_TRUE(call("write_file", {{"relPath", folder + "/" + std::string(name.utf8)}, {"dataBase64", b64("inner")}}));
    EXPECT_EQ(content_of(root_dir / u8_path(folder) / u8_path(name.utf8)), "inner") << name.label;
    auto inner = call("list_dir", {{"path", folder}});
    ASSERT_TRUE(inner) << inner.error();
    // Exactly one entry: a second would mean the name had also been stored in another form.
    ASSERT_EQ(inner->at("items").size(), 1u) << name.label;
    EXPECT_EQ(inner->at("items")[0].at("name"), name.utf8);
    EXPECT_EQ(inner->at("path"), at(folder));
    expected.insert(std::string(name.utf8));
    expected.insert(folder);
  }
  EXPECT_EQ(names_in(root_dir), expected) << "composed and decomposed stay two names";

  ::testing::internal::CaptureStdout();  // create_folder's trace lines
  auto top = call("list_dir");
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(top) << top.error();
  std::set<std::string> listed;
  for (const auto& item : top->at("items")) {
    listed.insert(item.at("name").get<std::string>());
    // Directly under the root no folder comes before the name, so the relative path is the name
    // alone.
    EXPECT_EQ(item.at("rel"), item.at("name"));
    if (item.at("is_dir") == false) {
      // Size is compared in bytes with what is on disk, and only for files; a folder's size is not
      // checked.
      EXPECT_EQ(item.at("size"), content_of(root_dir / u8_path(item.at("name").get<std::string>())).size());
    }
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(top->at("root"), root);
}

TEST_F(NonAsciiWorkspace, RenameMoveAndDeleteKeepNamesAndRecords) {
  // The steps below rely on positions in this table: entry 0 is the composed name that gets
  // renamed to entry 1, and entry 2 becomes the folder.
  const std::string first(kNonAsciiNames[0].utf8), second(kNonAsciiNames[1].utf8), cjk(kNonAsciiNames[2].utf8),
      astral(kNonAsciiNames[3].utf8);
  put(root_dir / u8_path(first), "one");
  put(root_dir / u8_path(cjk) / u8_path(astral), "inner");
  // Records are keyed by absolute path, and the values 1, 2 and 3 differ so that each can be
  // followed through the renames. Groups work the other way round, with the path as the value.
  home.write(".velorin-desktop/state.json",
             Json{{"files", {{at(first), 1}, {at(cjk), 2}, {workspace::path_join(at(cjk), astral), 3}}},
                  {"groups", {{"g1", at(cjk)}}}}
                 .dump());

  ASSERT_EQ(error_of(call("rename_entry", {{"relPath", first}, {"newName", second}})), "<ok null>");
  EXPECT_EQ(content_of(root_dir / u8_path(second)), "one");
  EXPECT_FALSE(fs::exists(root_dir / u8_path(first))) << "the composed name was renamed, not an alias of it";

  ASSERT_EQ(error_of(call("move_entry", {{"relSrc", second}, {"relDstDir", cjk}})), "<ok null>");
  EXPECT_EQ(content_of(root_dir / u8_path(cjk) / u8_path(second)), "one");

  // The new name begins with the old one, so a record rewritten twice would show the suffix
  // doubled.
  const std::string renamed = cjk + " \xC3\xA9t\xC3\xA9";  // 日本語 été
  ASSERT_EQ(error_of(call("rename_entry", {{"relPath", cjk}, {"newName", renamed}})), "<ok null>");
  EXPECT_EQ(names_in(root_dir / u8_path(renamed)), (std::set<std::string>{second, astral}));
  Json s = state();
  // Record 1 has been through all three steps: first, then second, then second inside the folder,
  // then second inside the renamed folder. Records 2 and 3 change only with the folder's rename.
  EXPECT_EQ(s["files"], (Json{{workspace::path_join(at(renamed), second), 1},
                              {at(renamed), 2},
                              {workspace::path_join(at(renamed), astral), 3}}))
      << "the records below the folder follow it";
  EXPECT_EQ(s["groups"], (Json{{"g1", at(renamed)}}));

  ASSERT_EQ(error_of(call("delete_entry", {{"relPath", renamed}})), "<ok null>");
  // The trash setting is on here, yet the root must end up empty, without even a trash folder in
  // it.
  EXPECT_TRUE(names_in(root_dir).empty());
  s = state();
  EXPECT_EQ(s["files"], Json::object()) << "the folder's records and those below it go";
  EXPECT_EQ(s["groups"], Json::object());
}

TEST_F(NonAsciiWorkspace, ImportCopiesNonAsciiNamesAndFolders) {
  const fs::path source = home.path() / u8_path("Qu\xC3\xA9" "lle");  // Quélle
  std::set<std::string> top;
  for (const auto& name : kNonAsciiNames) {
    // The .md ending gets the file past the import's filter; the folder beside it keeps the bare
    // name.
    const std::string file = std::string(name.utf8) + ".md";
    put(source / u8_path(file), std::string(name.label));
    put(source / u8_path(name.utf8) / u8_path(file), "inner " + std::string(name.label));
    top.insert(file);
    top.insert(std::string(name.utf8));
  }
  auto r = call("import_folder", {{"sourcePath", u8_text(source)}, {"destFolder", "Imp\xC3\xB6rt"}});
  ASSERT_TRUE(r) << r.error();
  // Counts files and not folders: each name gives one file at the top and one inside its folder,
  // so four names would give 8.
  EXPECT_EQ(r->at("copied"), 2 * std::size(kNonAsciiNames));
  EXPECT_EQ(r->at("dest"), at("Imp\xC3\xB6rt"));
  const fs::path dest = root_dir / u8_path("Imp\xC3\xB6rt");
  // names_in does not descend, so the files inside the folders are checked by content in the loop
  // below.
  EXPECT_EQ(names_in(dest), top);
  for (const auto& name : kNonAsciiNames) {
    const std::string file = std::string(name.utf8) + ".md";
    EXPECT_EQ(content_of(dest / u8_path(file)), name.label);
    EXPECT_EQ(content_of(dest / u8_path(name.utf8) / u8_path(file)), "inner " + std::string(name.label));
  }
  EXPECT_EQ(names_in(source), top) << "the source is left as it was";
}

TEST_F(NonAsciiWorkspace, PendingDeletesGoToTheTrashUnderTheirOwnNames) {
  Json pending = Json::array();
  for (const auto& name : kNonAsciiNames) {
    put(root_dir / u8_path(name.utf8), "new");
    // An older item already holds the name in the trash, so the incoming file must take another
    // one.
    put(root_dir / u8_path(workspace::kTrashFolderName) / u8_path(name.utf8), "older");
    pending.push_back(Json{{"path", at(name.utf8)}});
  }
  home.write(".velorin-desktop/state.json", Json{{"pending_remote_deletes", pending}}.dump());
  EXPECT_EQ(error_of(call("apply_pending_remote_deletes")), "<ok " + std::to_string(std::size(kNonAsciiNames)) + ">");
  const fs::path trash = root_dir / u8_path(workspace::kTrashFolderName);
  std::set<std::string> expected;
  for (const auto& name : kNonAsciiNames) {
    expected.insert(std::string(name.utf8));
    // Both names must be there afterwards: the older item under its own, and the new one under the
    // first candidate name.
    expected.insert(workspace::trash_candidate_name(name.utf8, 1));
    EXPECT_EQ(content_of(trash / u8_path(workspace::trash_candidate_name(name.utf8, 1))), "new") << name.label;
    EXPECT_FALSE(fs::exists(root_dir / u8_path(name.utf8))) << name.label;
  }
  EXPECT_EQ(names_in(trash), expected);
  // Once handled, the key itself is gone from the state, not left as an empty list.
  EXPECT_FALSE(state().contains("pending_remote_deletes"));

  // With the trash off, the file itself goes.
  settings(false);
  // The first round took this file away, so it is written again for the second.
  put(root_dir / u8_path(kNonAsciiNames[2].utf8), "again");
  // The innermost braces make a pair, the next an object and the outer ones an array, the same
  // shape push_back built above.
  home.write(".velorin-desktop/state.json",
             Json{{"pending_remote_deletes", {{{"path", at(kNonAsciiNames[2].utf8)}}}}}.dump());
  EXPECT_EQ(error_of(call("apply_pending_remote_deletes")), "<ok 1>");
  EXPECT_FALSE(fs::exists(root_dir / u8_path(kNonAsciiNames[2].utf8)));
}

TEST_F(NonAsciiWorkspace, GroupMarkersAreWrittenAndRemovedUnderNonAsciiFolders) {
  std::vector<fs::path> folders;
  for (const auto& name : kNonAsciiNames) {
    // Two levels deep and not created here, so write_group_marker has to make the folders itself,
    // and the removal below has to descend from the root to find the markers.
    const fs::path folder = root_dir / u8_path(std::string(name.utf8) + " [g1]") / u8_path(name.utf8);
    ASSERT_TRUE(workspace::write_group_marker(u8_text(folder), "g1", std::string(name.utf8))) << name.label;
    EXPECT_EQ(Json::parse(content_of(folder / u8_path(workspace::kGroupMarkerName))),
              (Json{{"group_id", "g1"}, {"name", name.utf8}}))
        << name.label;
    folders.push_back(folder);
  }
  std::size_t removed = 0;
  std::vector<std::string> warnings;
  workspace::remove_group_markers(root, removed, warnings);
  EXPECT_EQ(removed, std::size(kNonAsciiNames));
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  for (const auto& folder : folders) EXPECT_TRUE(names_in(folder).empty()) << u8_text(folder);
}

}  // namespace
}  // namespace velorin
