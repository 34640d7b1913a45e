// Binding folders to groups and the deferred group deletions, against the
// fake service's group routes and state.json fixtures.
#include <filesystem>
#include <fstream>

#include "shell/state.h"
#include "tests/collab/collab_fixture.h"
#include "tests/fake_service/group_routes.h"
#include "tests/support/non_ascii_names.h"

namespace velorin::collab {
namespace {

namespace fs = std::filesystem;
using testing::Canned;

// Adds a root folder and the group routes to the base fixture. The tests prepare folders and
// state.json, run a command by name, then compare the file, the folders and the fake's log.
class Groups : public CollabFixture {
 protected:
  void SetUp() override {
    CollabFixture::SetUp();
    root = (home.path() / "root").string();
    fs::create_directories(root);
    configure(fake.base_url() + "/", Json("u1"));
  }
  // Replaces the whole config.json of the base fixture, since these commands also need a root and
  // a user id. A null user_id leaves the key out.
  void configure(const std::string& base, const Json& user_id) {
    Json cfg = {{"use_keychain", false}, {"base_url", base},     {"auth_token", "tok-1"},
                {"root_path", root},     {"root_paths", {root}}};
    if (!user_id.is_null()) cfg["user_id"] = user_id;
    home.write(".velorin-desktop/config.json", cfg.dump());
  }
  // One text for both outcomes: a value is dumped as JSON, so an id shows its quotes and a count
  // is a bare 1, while a failure starts with "error: ".
  static std::string text_of(const Reply& r) { return r ? r->dump() : "error: " + r.error(); }
  void state(const Json& s) const { home.write(".velorin-desktop/state.json", s.dump()); }
  std::string state_text() const { return home.read(".velorin-desktop/state.json"); }
  // A folder under the root as the program writes it (the system's separators).
  std::string p(const std::string& rel) const { return (fs::path(root) / rel).make_preferred().string(); }

  testing::GroupRoutes groups{fake, "tok-1"};
  std::string root;
};

TEST_F(Groups, CreateNamesAndBindsTheNewFolder) {
  // The folder's name has a blank at either end. The service receives the name as given, but the
  // renamed folder is trimmed to Plans before the tag is added.
  fs::create_directories(p("a/b/ Plans "));
  state({{"files", Json::object()}});
  EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", " Plans "}, {"parent", "a/b"}})), "\"grp-1\"");
  auto sent = fake.requests_to("/create_group");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].form_pairs(), (testing::Pairs{{"name", " Plans "}, {"category", "Other"},
                                                  {"description", "Created from desktop by u1"}, {"visibility", "private"}}));
  EXPECT_EQ(sent[0].header("Auth-Token"), "tok-1");
  EXPECT_TRUE(fs::is_directory(p("a/b/Plans [grp-1]")));
  EXPECT_EQ(shell::load_state()["groups"], (Json{{"grp-1", p("a/b/Plans [grp-1]")}}));

  // A missing folder cannot take the group's name: no binding to a folder
  // that is not there, and the command says why.
  const std::string before = state_text();
  auto gone = call("create_group_for_folder", {{"name", "Gone"}});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("No such file or directory"), std::string::npos) << gone.error();
  EXPECT_EQ(state_text(), before);
  EXPECT_FALSE(fs::exists(p("Gone [grp-2]")));
  // A name the folder check refuses: the group exists, nothing local changes.
  EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", ".."}})), "error: Invalid name");
  // Ids count up at the service: grp-2 went to Gone, whose folder was missing, so this one is
  // grp-3. The group is created first and the folder looked at afterwards.
  EXPECT_TRUE(groups.has_group("grp-3"));
  EXPECT_EQ(state_text(), before);
  // A second root inside the primary one keeps its name: it is no new folder.
  fs::create_directories(p("Shared"));
  home.write(".velorin-desktop/config.json", Json{{"use_keychain", false}, {"base_url", fake.base_url() + "/"},
                                                  {"auth_token", "tok-1"}, {"user_id", "u1"}, {"root_path", root},
                                                  {"root_paths", {root, p("Shared")}}}.dump());
  EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", "Shared"}})), "error: Invalid path");
  EXPECT_TRUE(fs::is_directory(p("Shared")));
  EXPECT_EQ(state_text(), before);
  // A state that is no object is saved back as it is, and holds no binding:
  // the command says so rather than "created".
  state(Json::array({1}));
  fs::create_directories(p("Arr"));
  // The rename comes before the binding, so it has happened already when the binding fails, and
  // the text has to tell both.
  EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", "Arr"}})),
            "error: The folder was renamed but could not be bound: state.json holds no map of groups");
  EXPECT_EQ(shell::load_state(), Json::array({1}));
}

// The id the service gives goes into a folder's name: anything but one
// plain tag is refused before the folder is touched, with the reason, and
// nothing is bound.
TEST_F(Groups, HostileGroupIdsNeverBecomePaths) {
  // Put between the brackets, the first id below gives Folder07 [x]/../Team [g1]/Inside [z], a
  // path into a folder that exists here. A missing folder could make the rename fail for that
  // reason alone and prove nothing.
  fs::create_directories(p("Team [g1]/Inside [z"));
  state({{"files", Json::object()}});
  const std::string before = state_text();
  const std::string refused = "error: The service gave the new group an id that cannot be part of a folder name (";
  struct Case {
    std::string id;
    std::string why;
  };
  const Case cases[] = {
      {"x]/../Team [g1]/Inside [z", "only letters, digits"},
      {"a/b", "only letters, digits"},
      {"a\\b", "only letters, digits"},
      {"..", "only letters, digits"},
      {".", "only letters, digits"},
      {"g]1", "only letters, digits"},
      {"[g1]", "only letters, digits"},
      {"g 1", "only letters, digits"},
      {" ", "only letters, digits"},
      {"", "it is empty"},
      {"g:1", "only letters, digits"},
      {"g\u00e91", "only letters, digits"},
      {std::string(100000, 'g'), "it is 100000 bytes long, more than 128"},
  };
  for (const auto& c : cases) {
    fs::create_directories(p("Folder07"));
    fake.answer("/create_group", Canned(200, Json{{"group_id", c.id}}.dump()));
    auto got = text_of(call("create_group_for_folder", {{"name", "Folder07"}}));
    EXPECT_TRUE(got.starts_with(refused + c.why)) << c.id.substr(0, 40) << ": " << got.substr(0, 200);
    // The refusal of the 100000-byte id gives its length; had it repeated the id, the text would
    // go far beyond this limit.
    EXPECT_LT(got.size(), 300u) << "the id is not repeated";
    EXPECT_TRUE(fs::is_directory(p("Folder07"))) << c.id.substr(0, 40);
    EXPECT_EQ(state_text(), before) << c.id.substr(0, 40);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2) << "Folder07 and Team [g1] only";
  EXPECT_TRUE(fs::is_directory(p("Team [g1]/Inside [z")));

  // The longest plain id is a folder's tag.
  const std::string longest(128, 'a');
  // Four characters and 124 more make 128, the limit itself. The four also show that a capital, an
  // underscore and a hyphen are allowed.
  fake.answer("/create_group", Canned(200, Json{{"group_id", "A_z-" + longest.substr(4)}}.dump()));
  EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", "Folder07"}})), "\"A_z-" + longest.substr(4) + "\"");
  EXPECT_TRUE(fs::is_directory(p("Folder07 [A_z-" + longest.substr(4) + "]")));
}

TEST_F(Groups, APortalPageCreatesAndDeletesNothing) {
  fs::create_directories(p("Plans"));
  groups.add_group("g1");
  state({{"pending_group_deletes", Json::array({Json{{"group_id", "g1"}}})}, {"groups", {{"g1", p("One [g1]")}}}});
  const std::string before = state_text();
  // The status is 200, so a check of the status alone would take the page for success: the pending
  // entry for g1 would go from state.json while the group is still there.
  fake.answer_every(Canned(200, "<html><body>Log in to continue</body></html>", "text/html"));
  const std::string page = "error: The service answered with an unexpected page (HTTP 200, text/html)";
  EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", "Plans"}})), page);
  EXPECT_EQ(text_of(call("apply_pending_group_deletes")), page);
  EXPECT_TRUE(fs::is_directory(p("Plans")));
  EXPECT_EQ(state_text(), before);
}

TEST_F(Groups, CreateFailures) {
  struct Case { const char* what; std::function<void()> arrange; std::string error; std::size_t requests; };
  const std::string address = fake.base_url() + "/create_group";
  // No request is made without a user id. /create_group redirecting to itself ends after three
  // requests, and the relative Location is not resolved against the request's address but gives
  // "builder error". Both differ from the loop in the request frame, which sends four requests and
  // accepts relative targets.
  const Case cases[] = {
      {"no user id", [&] { configure(fake.base_url(), nullptr); }, "Missing user_id", 0},
      {"401", [&] { fake.answer("/create_group", Canned(401, "{}")); }, "create_group failed: 401 Unauthorized", 1},
      {"redirect without Location", [&] { fake.answer("/create_group", Canned(302, "")); },
       "create_group redirect with no Location (" + address + "): 302 Found", 1},
      {"three redirects", [&] { fake.redirect("/create_group", 302, address); }, "create_group failed: Some(302)", 3},
      {"relative Location", [&] { fake.redirect("/create_group", 307, "/elsewhere"); }, "builder error", 1},
      {"not JSON", [&] { fake.answer("/create_group", Canned(200, "")); }, "error decoding response body", 1},
      {"no id", [&] { fake.answer("/create_group", Canned(200, R"({"group_id":7})")); }, "group_id missing", 1},
  };
  for (const auto& c : cases) {
    // The reset must come before arrange(): the first row removes the user id, and without writing
    // the config again the later rows would all stop at "Missing user_id".
    configure(fake.base_url(), Json("u1"));
    fake.clear_switches();
    fake.clear_log();
    c.arrange();
    EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", "Plans"}})), "error: " + c.error) << c.what;
    EXPECT_EQ(fake.requests().size(), c.requests) << c.what;
  }
  EXPECT_FALSE(fs::exists(home.data_dir() / "state.json"));
}

TEST_F(Groups, CreateFollowsAnAbsoluteLocationAndKeepsTheTokenToItsOrigin) {
  fs::create_directories(p("Plans"));
  fake.answer("/next", Canned(200, R"({"group_id":"g9"})"));
  fake.redirect("/create_group", 307, fake.url("/next"));
  EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", "Plans"}})), "\"g9\"");
  auto next = fake.requests_to("/next");
  ASSERT_EQ(next.size(), 1u);
  // The POST and its form are sent again at the new address, with the token, as scheme, host and
  // port are the same.
  EXPECT_EQ(next[0].method, "POST");
  EXPECT_EQ(next[0].header("Auth-Token"), "tok-1");
  EXPECT_EQ(next[0].form_pairs().front(), (std::pair<std::string, std::string>{"name", "Plans"}));

  fake.clear_log();
  fs::create_directories(p("Other"));
  // localhost leads to the same fake and port, but the host differs as text from that in the base
  // URL, which is enough to make another origin.
  fake.redirect("/create_group", 307, "https://localhost:" + std::to_string(fake.port()) + "/next");
  EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", "Other"}})), "\"g9\"");
  EXPECT_EQ(fake.requests_to("/next").at(0).header("Auth-Token"), std::nullopt) << "another origin gets no token";
}

TEST_F(Groups, MapBindsTheFolderToOneGroupAlone) {
  fs::create_directories(p("Docs"));
  fs::create_directories(p("Second"));
  const std::string docs = p("Docs");
  // Docs is bound twice, once in a list and once as a plain string; num, nul and none hold no
  // folder path at all.
  state({{"groups", {{"shared", Json::array({docs, p("Second")})}, {"only", docs}, {"num", 3}, {"nul", nullptr},
                     {"none", Json::array({1, 2})}, {"target", p("Second")}}},
         {"agent", "kept"}});
  // Folder, id and name are trimmed and the ./ is resolved, so the binding gets the plain path.
  // The extra group_id argument has no effect.
  EXPECT_EQ(text_of(call("map_folder_to_group",
                         {{"folderPath", " " + root + "/./Docs "}, {"groupId", " target "}, {"groupName", "  Team "},
                          {"group_id", "ignored"}})),
            "null");
  Json s = shell::load_state();
  // Docs leaves shared, and the one path left there becomes a plain string. The entry only is
  // empty then and goes, as do the three entries without a path. target turns from a string into a
  // list with Docs at its end.
  EXPECT_EQ(s["groups"], (Json{{"shared", p("Second")}, {"target", Json::array({p("Second"), docs})}}));
  EXPECT_EQ(s["agent"], "kept");
  EXPECT_EQ(home.read("root/Docs/.velorin-group.json"), "{\n  \"group_id\": \"target\",\n  \"name\": \"Team\"\n}");
  EXPECT_EQ(text_of(call("map_folder_to_group", {{"folderPath", docs}, {"groupId", "target"}})), "null");
  EXPECT_EQ(shell::load_state()["groups"]["target"], Json::array({p("Second"), docs})) << "bound once";

  home.write("root/file.md", "x");
  fs::create_directories(home.path() / "away");
  struct Case { std::string folder; std::string id; std::string error; };
  // A blank id trims to nothing and counts as missing. A plain file counts as no folder. The
  // folder away does exist, so its refusal comes from the root check.
  const Case cases[] = {
      {docs, "  ", "group_id is required"},
      {p("file.md"), "g", "Folder not found."},
      {p("missing"), "g", "Folder not found."},
      {(home.path() / "away").string(), "g", "Folder must be within a configured root."},
  };
  const std::string before = state_text();
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(call("map_folder_to_group", {{"folderPath", c.folder}, {"groupId", c.id}})), "error: " + c.error);
  }
  EXPECT_EQ(state_text(), before);
  EXPECT_FALSE(fs::exists(home.path() / "away/.velorin-group.json"));
}

// A root and folders named outside ASCII: the marker lands in the very
// folder, and the state binds it by its name as given.
TEST_F(Groups, MapAndCreateKeepNonAsciiFolderNames) {
  // The root changes, so configure() must run again; otherwise config.json would still name the
  // old root and the folders would lie outside it.
  root = testing::u8_text(home.path() / testing::u8_path("r" + std::string(testing::kNonAsciiFolder)));
  configure(fake.base_url() + "/", Json("u1"));
  Json bound = Json::object();
  int n = 0;
  for (const auto& name : testing::kNonAsciiNames) {
    const auto folder = testing::u8_path(root) / testing::u8_path(name.utf8);
    fs::create_directories(folder);
    const std::string id = "g" + std::to_string(++n);
    ASSERT_EQ(text_of(call("map_folder_to_group", {{"folderPath", testing::u8_text(folder)}, {"groupId", id},
                                                   {"groupName", name.utf8}})),
              "null")
        << name.label;
    std::ifstream marker(folder / ".velorin-group.json", std::ios::binary);
    EXPECT_EQ(Json::parse(marker, nullptr, false), (Json{{"group_id", id}, {"name", name.utf8}})) << name.label;
    // Collects the whole map that is expected, so the comparison after the loop also catches a
    // binding lost or changed by a later one.
    bound[id] = testing::u8_text(folder);
  }
  EXPECT_EQ(shell::load_state()["groups"], bound);

  const std::string plans = "Pl\xC3\xA4ne \xE8\xA8\x88\xE7\x94\xBB";  // Pläne 計画
  fs::create_directories(testing::u8_path(root) / testing::u8_path(plans));
  // The mapping above used ids made up here and created nothing at the service, hence the first id
  // there is grp-1.
  EXPECT_EQ(text_of(call("create_group_for_folder", {{"name", plans}})), "\"grp-1\"");
  const auto renamed = testing::u8_path(root) / testing::u8_path(plans + " [grp-1]");
  EXPECT_TRUE(fs::is_directory(renamed));
  EXPECT_EQ(shell::load_state()["groups"]["grp-1"], testing::u8_text(renamed));
}

TEST_F(Groups, PendingDeletionsCountTheDeletedAndKeepTheRestWhole) {
  groups.add_group("g1");
  const Json second = {{"group_id", "g2"}, {"name", "Two"}, {"user_count", 3}, {"reason", "multiple_members"}};
  // Five entries, two requests: g1 is deleted, g2 is unknown to the service and stays with all its
  // fields, and the three whose group_id is absent, a number or empty are dropped unsent. The
  // answer counts the one deletion.
  state({{"pending_group_deletes", Json::array({Json{{"group_id", "g1"}, {"name", "One"}}, second, Json{{"name", "x"}},
                                                Json{{"group_id", 5}}, Json{{"group_id", ""}}})},
         {"groups", {{"g1", p("One [g1]")}, {"g2", p("Two [g2]")}}}});
  EXPECT_EQ(text_of(call("apply_pending_group_deletes")), "1");
  EXPECT_EQ(fake.requests_to("/delete_group").size(), 2u);
  Json s = shell::load_state();
  EXPECT_EQ(s["pending_group_deletes"], Json::array({second}));
  EXPECT_EQ(s["groups"], (Json{{"g2", p("Two [g2]")}}));

  // Now the service knows g2, so the entry kept from before succeeds. With the list empty the key
  // itself is removed.
  groups.add_group("g2");
  EXPECT_EQ(text_of(call("apply_pending_group_deletes")), "1");
  EXPECT_FALSE(shell::load_state().contains("pending_group_deletes"));

  state({{"pending_group_deletes", {{"not", "a list"}}}});
  fake.clear_log();
  EXPECT_EQ(text_of(call("apply_pending_group_deletes")), "0");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(shell::load_state().contains("pending_group_deletes"));
}

TEST_F(Groups, DeletionsLeaveEveryOtherKindOfGroupsValueAlone) {
  // A deleted group goes by key whatever its value; a groups value that is no
  // object stays as it is while the deletion still counts.
  struct Case { Json groups; Json after; };
  // The key g1 goes and its neighbours stay, even the 4 under g3, although map_folder_to_group
  // drops a number in that place. An array or a string that merely contains the text g1 is left as
  // it is.
  const Case cases[] = {
      {{{"g1", Json::array({p("A"), p("B")})}, {"g2", p("C")}, {"g3", 4}}, {{"g2", p("C")}, {"g3", 4}}},
      {{{"g1", nullptr}, {"g2", Json::array()}}, {{"g2", Json::array()}}},
      {Json::array({"g1"}), Json::array({"g1"})},
      {"g1", "g1"},
  };
  for (const auto& c : cases) {
    // A round deletes g1 at the fake, so the next one has to add it again.
    groups.add_group("g1");
    state({{"pending_group_deletes", Json::array({Json{{"group_id", "g1"}}})}, {"groups", c.groups}});
    EXPECT_EQ(text_of(call("apply_pending_group_deletes")), "1") << c.groups.dump();
    Json s = shell::load_state();
    EXPECT_EQ(s["groups"], c.after) << c.groups.dump();
    EXPECT_FALSE(s.contains("pending_group_deletes"));
  }
}

TEST_F(Groups, ATransportFailureWritesNothing) {
  groups.add_group("g1");
  state({{"pending_group_deletes", Json::array({Json{{"group_id", "g1"}}, Json{{"group_id", "g2"}}})},
         {"groups", {{"g1", p("One")}}}});
  const std::string before = state_text();
  // With the reply cut short nobody can tell whether g1 was deleted, so both entries and the
  // binding must stay for a later try.
  fake.cut_body("/delete_group");
  auto r = call("apply_pending_group_deletes");
  EXPECT_FALSE(r);
  EXPECT_EQ(state_text(), before);

  fake.clear_switches();
  // The list is broken off, so the file does not parse. Treating it as empty and saving would wipe
  // what it held; the command refuses instead.
  home.write(".velorin-desktop/state.json", "{\"pending_group_deletes\": [");
  EXPECT_EQ(text_of(call("apply_pending_group_deletes")), "error: state.json is not valid JSON; it was left unchanged");
}

}  // namespace
}  // namespace velorin::collab
