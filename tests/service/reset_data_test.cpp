// The reset of the app's data against the fake service over TLS, on a
// scratch home with two roots that hold group markers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/single_instance.h"
#include "request/transport.h"
#include "service/commands.h"
#include "service/reset_data.h"
#include "shell/config.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "shell/sync_proc.h"
#include "tests/fake_service/fake_service.h"
#include "tests/support/environment.h"
#include "tests/support/non_ascii_names.h"
#include "tests/support/processes.h"
#include "tests/support/scratch_home.h"

namespace velorin::service {
namespace {

namespace fs = std::filesystem;
using testing::Canned;
using testing::FakeService;

// File name of a group marker. SetUp plants three of them at different depths, and the reset is
// expected to remove each one while leaving the files beside it alone.
constexpr const char* kMarker = ".velorin-group.json";

// Fixture in which each test gets its own scratch home, an HTTPS fake service and a command table.
// A test seeds the config, sends reset_user_data through the same command dispatch the app uses,
// then checks the returned report, the requests the fake logged and what is left on disk. A reset
// that succeeds wipes the stored session, so a test that runs it again calls write_config first.
class ResetData : public ::testing::Test {
 protected:
  velorin::testing::ScratchHome home;
  FakeService fake{FakeService::Scheme::Https};
  velorin::testing::TestEnv env;
  shell::CommandTable table;
  // Both roots are built from home.path(), so home has to stay declared above them: members are
  // initialised in declaration order.
  fs::path root1 = home.path() / "Velorin";
  fs::path root2 = home.path() / "Work";

  void SetUp() override {
    // Set before any request goes out, because the fake serves HTTPS with the test certificates.
    // It outlives the fixture object, so TearDown has to take it back.
    request::set_test_ca_file(testing::test_certificates().ca_file);
    service::register_service_commands(table);
    fake.add_user("ann", "pw", "tok", "u1");
    write_config({});
    // The three markers cover one folder down, two folders down and a root itself. notes.md and
    // keep.txt are user files that must survive.
    touch(root1 / "Team [g1]" / kMarker);
    touch(root1 / "Team [g1]" / "notes.md");
    touch(root1 / "deep" / "er" / kMarker);
    touch(root2 / kMarker);
    touch(root2 / "keep.txt");
    // The state names a group folder that also lies under root1, so its marker can be reached two
    // ways, though the report must count it once.
    home.write(".velorin-desktop/state.json", R"({"files":{"x":{}},"groups":{"g1":")" + (root1 / "Team [g1]").string() + R"("}})");
    home.write(".velorin-desktop/metrics/journal.jsonl", "{}\n");
  }
  void TearDown() override { request::set_test_ca_file(std::nullopt); }

  // Writes a signed-in config with the patch laid over it. The values are untidy on purpose: the
  // token has spaces around it and the base URL ends in a slash, and the tests expect "tok" on the
  // wire and a base URL without the slash afterwards. root1 stands only in root_path and root2
  // only in root_paths, so both settings must be searched.
  void write_config(const Json& patch) {
    Json cfg = {{"use_keychain", false}, {"base_url", fake.base_url() + "/"}, {"auth_token", " tok "},
                {"user_id", "u1"},       {"root_path", root1.string()},      {"root_paths", Json::array({root2.string()})},
                {"theme", "dark"}};
    // Calls with {} pass a JSON null, and a merge patch that is not an object would replace the
    // whole config, hence the check. Within an object patch, a null value removes its key:
    // {"user_id": null} yields a config without user_id.
    if (patch.is_object()) cfg.merge_patch(patch);
    home.write(".velorin-desktop/config.json", cfg.dump());
  }
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
  }

  // For runs whose command must succeed, since the reply is dereferenced unchecked. Trouble with
  // the remote clean-up still counts as success here: it shows up in the report's warnings and
  // errors. Tests that expect a refusal call reset instead.
  Json run(const Json& opts) { return shell::answer_value(*reset(opts)); }
  Reply reset(const Json& opts) {
    Json args = Json::object();
    // A discarded value leaves the opts key out of the arguments altogether, which differs from
    // sending opts as null.
    if (!opts.is_discarded()) args["opts"] = opts;
    return run_command(*table.find("reset_user_data"), Args("reset_user_data", std::move(args)), env.env);
  }
  // Gives method and target, query included, for each logged request, so one comparison checks
  // order, parameters and the absence of extra calls.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  static Json remote(bool own, bool account = false) {
    return {{"delete_remote_data", true}, {"delete_own_documents", own}, {"delete_account", account}};
  }
};

// Stands for "no opts given". JSON null cannot play this part because it is itself a value a
// caller may send for opts.
const Json kNoOpts = Json(Json::value_t::discarded);

// Runs the option parser directly on each accepted and refused shape, then sends one bad value
// through the whole command to show that the parser's message is wrapped and nothing is changed.
TEST_F(ResetData, OptionForms) {
  struct Case {
    Json value;
    // True passes a null pointer to the parser, as for a call without opts; false passes the value
    // itself, even when that is JSON null.
    bool absent;
    std::vector<bool> options;  // remote, own documents, account
    std::string error;
  };
  // Absent and null options both default to deleting own documents, whereas an object turns on
  // only what it names, so {} gives three times false. Unknown keys are ignored. An array is read
  // by position in the order remote, own documents, account, with false for the rest: [true] gives
  // {true, false, false}, and a fourth element is an error.
  const std::vector<Case> cases = {
      {nullptr, true, {false, true, false}, ""},
      {nullptr, false, {false, true, false}, ""},
      {Json::object(), false, {false, false, false}, ""},
      {{{"delete_account", true}, {"other", "x"}}, false, {false, false, true}, ""},
      {Json::array({true}), false, {true, false, false}, ""},
      {Json::array({false, true, true}), false, {false, true, true}, ""},
      {"all", false, {}, "invalid type: string \"all\", expected struct ResetUserDataOptions"},
      {{{"delete_own_documents", "true"}}, false, {}, "invalid type: string \"true\", expected a boolean"},
      {Json::array({true, true, true, false}), false, {}, "invalid length 4, expected fewer elements in array"},
      {Json::array({1}), false, {}, "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto got = reset_options_from_json(c.absent ? nullptr : &c.value);
    if (!c.error.empty()) {
      EXPECT_EQ(got, std::unexpected(c.error));
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ((std::vector<bool>{got->delete_remote_data, got->delete_own_documents, got->delete_account}), c.options);
  }
  // The bridge refuses before any step runs: the settings stay.
  std::string before = home.read(".velorin-desktop/config.json");
  EXPECT_EQ(reset(Json{{"delete_account", 1}}),
            fail("invalid args `opts` for command `reset_user_data`: invalid type: integer `1`, expected a boolean"));
  EXPECT_EQ(home.read(".velorin-desktop/config.json"), before);
}

TEST_F(ResetData, ALocalResetSendsNothingAndStartsTheDataFolderOver) {
  Reply reply = reset(kNoOpts);
  ASSERT_TRUE(reply) << reply.error();
  // The text is compared whole, so key order counts too. Three marker files are removed: two under
  // root1 and one at the top of root2.
  EXPECT_EQ(shell::answer_text(*reply),
            R"({"local_reset":true,"remote_requested":false,"remote_cleanup_attempted":false,"account_deleted":false,)"
            R"("documents_deleted":0,"groups_deleted":0,"memberships_removed":0,"group_meta_files_removed":3,)"
            R"("warnings":[],"errors":[]})");
  // The config holds a usable token and user id, so the silence comes from the options alone and
  // not from being signed out.
  EXPECT_TRUE(fake.requests().empty());

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home.data_dir())) left.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing. The metrics
  // folder seeded in SetUp must be gone.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config.json", "state.json"}));
#ifndef _WIN32  // Windows keeps no POSIX modes: the folder's access comes from the profile's
  // The mask keeps only the rwx bits and drops set-id and sticky bits, so the comparison is with
  // 0700 exactly.
  EXPECT_EQ(fs::status(home.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

  // Only the service address and the keychain choice survive a reset. Token, user id, roots and
  // theme must be back at their defaults, or the comparison with the loaded config fails.
  shell::DesktopConfig fresh = shell::default_config();
  fresh.base_url = fake.base_url();
  fresh.use_keychain = false;
  EXPECT_EQ(shell::load_config(), fresh);
  // Both sides are compared as parsed values, so spacing and key order in the file do not matter.
  EXPECT_EQ(Json::parse(home.read(".velorin-desktop/state.json")), shell::default_state());

  for (const fs::path& gone : {root1 / "Team [g1]" / kMarker, root1 / "deep" / "er" / kMarker, root2 / kMarker})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::exists(root1 / "Team [g1]" / "notes.md"));
  EXPECT_TRUE(fs::exists(root2 / "keep.txt"));
}

// Without a runtime folder the running program's lock lives in the data
// folder: the reset keeps it, so a later launch still finds it taken. On
// Windows the lock is a named mutex and pipe, so nothing of it is in the
// folder, and the reset must still leave it taken.
TEST_F(ResetData, AMissingDataFolderIsNoWarning) {
  // Nothing is left to delete here, and the reset must take that as normal: it makes the folder
  // again with both files and reports neither a warning nor an error.
  fs::remove_all(home.data_dir());
  // The settings are gone with it: the reset runs on the defaults.
  Json report = run(kNoOpts);
  EXPECT_EQ(report["warnings"], Json::array());
  EXPECT_EQ(report["errors"], Json::array());
  EXPECT_EQ(report["local_reset"], true);
  EXPECT_TRUE(fs::exists(home.data_dir() / "config.json"));
  EXPECT_TRUE(fs::exists(home.data_dir() / "state.json"));
}

// Behind a captive portal every request of the clean-up is answered by its
// page: nothing counts as deleted or left, and the account stays.
TEST_F(ResetData, APortalPageDeletesNothing) {
  fake.answer_every(Canned(200, "<html>Welcome to the lounge</html>", "text/html"));
  // Asks for documents, groups and the account at once. A failed listing is only a warning, but a
  // failed account deletion is an error, and the texts below tell the two lists apart.
  Json report = run(remote(true, true));
  const std::string page = "The service answered with an unexpected page (HTTP 200, text/html)";
  EXPECT_EQ(report["documents_deleted"], 0);
  EXPECT_EQ(report["groups_deleted"], 0);
  EXPECT_EQ(report["account_deleted"], false);
  EXPECT_EQ(report["errors"], Json::array({"Account deletion failed: " + page}));
  EXPECT_EQ(report["warnings"],
            Json::array({"Failed to list remote documents: " + page, "Failed to list groups for cleanup: " + page}));

  // A deletion answered by the page is a failure, not a deletion.
  write_config({});
  // The first run wiped the session, which is why the config has just been written again. The
  // blanket answer is now lifted, so the listings are real and only the deletions meet the portal
  // page.
  fake.answer_every(std::nullopt);
  fake.answer("/load_user_files", {200, R"({"files":[{"document_id":"d1"}],"total_count":1})"});
  fake.answer("/load_groups", {200, R"({"groups":[{"group_id":"g1","user_count":1}],"total_count":1})"});
  // The group has one member, so its deletion is tried first. Leaving and removing the member
  // answer with the page as well, so that no later step can count as a success.
  for (const char* path : {"/delete_doc", "/delete_group", "/groups/leave", "/admin/remove_member"})
    fake.answer(path, Canned(200, "<html>Welcome</html>", "text/html"));
  report = run(remote(true));
  EXPECT_EQ(report["documents_deleted"], 0);
  EXPECT_EQ(report["groups_deleted"], 0);
  EXPECT_EQ(report["memberships_removed"], 0);
  // Documents are handled before groups, so the first warning belongs to d1.
  EXPECT_EQ(report["warnings"][0], "Failed to delete document d1: " + page);
}

TEST_F(ResetData, TheSingleInstanceLockInTheDataFolderOutlivesTheReset) {
#ifdef _WIN32
  const std::vector<std::string> kept = {"config.json", "state.json"};
#else
  // Remembers the runtime folder so that the end of the test can put it back. Unsetting it makes
  // the claim below place its lock and socket in the data folder.
  std::optional<std::string> runtime;
  if (const char* value = std::getenv("XDG_RUNTIME_DIR")) runtime = value;
  velorin::testing::unset_env("XDG_RUNTIME_DIR");
  // The folder is opened to 0750 first. Because it stays in place to keep the lock, the 0700
  // checked further down can only come from the reset tightening it.
  fs::permissions(home.data_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const std::vector<std::string> kept = {"config.json", "instance.lock", "instance.sock", "state.json"};
#endif
  // The claim is held until the end of the test, since the later claim has to find it still taken.
  platform::InstanceClaim first = platform::claim_single_instance(home.data_dir());
  ASSERT_EQ(first.kind, platform::InstanceClaim::Kind::first) << first.error;

  Json report = run(kNoOpts);
  EXPECT_EQ(report["local_reset"], true) << report.dump();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home.data_dir())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, kept);
#ifndef _WIN32
  EXPECT_EQ(fs::status(home.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all) << "as a fresh folder";
#endif

  // Nobody runs this process's main loop: the lock is taken but unanswered.
  platform::InstanceClaim later = platform::claim_single_instance(home.data_dir(), std::chrono::milliseconds(200));
  // Had the reset removed the lock, this second claim would come out as the first instance instead
  // of finding a holder that does not answer.
  EXPECT_EQ(later.kind, platform::InstanceClaim::Kind::not_answering) << later.error;
#ifndef _WIN32
  // Restored only when there was a value before; otherwise unset is already the right state for
  // the tests that follow.
  if (runtime) velorin::testing::set_env("XDG_RUNTIME_DIR", *runtime);
#endif
}

TEST_F(ResetData, ADataFolderThatIsALinkGoesWithoutItsTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine makes no symbolic links";
#endif
  // The real data moves to another folder and a link takes its place, so the reset meets a link
  // where it expects its own directory.
  fs::path elsewhere = home.path() / "elsewhere";
  fs::rename(home.data_dir(), elsewhere);
  fs::create_directory_symlink(elsewhere, home.data_dir());
  Json report = run(kNoOpts);
  EXPECT_EQ(report["local_reset"], true);
  // The link itself must be removed and a real directory made in its place. Following the link and
  // emptying its target would delete files outside the data folder.
  EXPECT_FALSE(fs::is_symlink(home.data_dir()));
  EXPECT_TRUE(fs::is_directory(home.data_dir()));
  EXPECT_TRUE(fs::exists(elsewhere / "metrics" / "journal.jsonl"));
}

// A HOME, roots and files named outside ASCII: the data folder is emptied
// and started over, and the markers below the roots go.
TEST_F(ResetData, ALocalResetUnderANonAsciiHomeEmptiesItsDataFolder) {
  using velorin::testing::kNonAsciiNames;
  using velorin::testing::u8_path;
  using velorin::testing::u8_text;
  // A second scratch home that takes over from the fixture's one: the reset must act on this one's
  // data folder, while the fixture's journal stays untouched.
  velorin::testing::ScratchHome non_ascii(velorin::testing::kNonAsciiFolder);
  const fs::path root = non_ascii.path() / u8_path(kNonAsciiNames[2].utf8);
  std::vector<fs::path> markers;
  for (const auto& name : kNonAsciiNames) {
    // Each name is used twice: as a folder below the root that holds a marker, and as a plain file
    // in the data folder that the reset has to delete.
    markers.push_back(root / u8_path(name.utf8) / kMarker);
    touch(markers.back());
    non_ascii.write(".velorin-desktop/" + std::string(name.utf8), "x");
  }
  touch(root / u8_path(kNonAsciiNames[0].utf8) / "notes.md");
  // The root is named in both root_path and root_paths, and the state points at a folder below it,
  // so the search has overlapping starting points.
  non_ascii.write(".velorin-desktop/config.json",
                  Json{{"use_keychain", false}, {"base_url", fake.base_url() + "/"}, {"auth_token", "tok"},
                       {"root_path", u8_text(root)}, {"root_paths", {u8_text(root)}}}
                      .dump());
  non_ascii.write(".velorin-desktop/state.json",
                  Json{{"groups", {{"g1", u8_text(root / u8_path(kNonAsciiNames[1].utf8))}}}}.dump());
  non_ascii.write(".velorin-desktop/metrics.ndjson", "{}\n");

  Json report = run(kNoOpts);
  EXPECT_EQ(report["local_reset"], true) << report.dump();
  // One marker per name. A marker found both by way of the root and by way of the state must not
  // be counted twice.
  EXPECT_EQ(report["group_meta_files_removed"], std::size(kNonAsciiNames));
  EXPECT_EQ(report["warnings"], Json::array());
  std::vector<std::string> left;
  // The names go through u8_text because path::string() on Windows converts to the active code
  // page, which cannot hold every name.
  for (const auto& entry : fs::directory_iterator(non_ascii.data_dir())) left.push_back(u8_text(entry.path().filename()));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config.json", "state.json"}));
  for (const fs::path& gone : markers) EXPECT_FALSE(fs::exists(gone)) << u8_text(gone);
  EXPECT_TRUE(fs::exists(root / u8_path(kNonAsciiNames[0].utf8) / "notes.md"));
  EXPECT_TRUE(fs::exists(home.data_dir() / "metrics" / "journal.jsonl")) << "the other HOME is left alone";
}

TEST_F(ResetData, DocumentListingPagesAndIds) {
  // Builds one listing answer. Without a total the total_count key is left out, and the number
  // keeps its JSON type, so 450 and 450.0 stay different cases.
  auto page = [](Json files, std::optional<Json> total) {
    Json body = {{"files", std::move(files)}};
    if (total) body["total_count"] = *total;
    return Canned(200, body.dump());
  };
  struct Case {
    const char* name;
    std::vector<Canned> pages;
    std::vector<std::string> deleted;  // ids in request order
    std::size_t pages_read;
  };
  // The page count follows from total_count at 200 documents a page: 450 needs three pages.
  // Without a usable integer total only page 1 is read, though its documents are still deleted.
  // Ids are trimmed and deleted once, so " d1 " and "d1" are one. A document_id of 7 is not
  // replaced by the doc_id beside it, so d9 is not deleted, and a blank id is skipped.
  const std::vector<Case> cases = {
      {"no total: page 1 only", {page({{{"document_id", "d1"}}}, std::nullopt)}, {"d1"}, 1},
      {"total 0: page 1 only", {page({{{"document_id", "d1"}}}, 0)}, {"d1"}, 1},
      {"total 450.0 is no count", {page({{{"document_id", "d1"}}}, 450.0)}, {"d1"}, 1},
      {"total 450: three pages, an id repeated once",
       {page({{{"document_id", " d1 "}}}, 450), page({{{"doc_id", "d2"}}, {{"document_id", "d1"}}}, 450),
        page({{{"document_id", 7}, {"doc_id", "d9"}}, {{"document_id", "  "}}, {{"doc_id", "d3"}}}, 450)},
       {"d1", "d2", "d3"},
       3},
      {"an empty page ends the listing", {page(Json::array(), 450)}, {}, 1},
      {"files null: documents are not read",
       {Canned(200, R"({"files":null,"documents":[{"document_id":"d5"}],"total_count":1})")},
       {},
       1},
      {"documents when files is missing", {Canned(200, R"({"documents":[{"doc_id":"d6"}]})")}, {"d6"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's answers and log, so the request counts below belong to this case
    // alone. The user and the config have to be set up again, the config because each run resets
    // it.
    fake.reset();
    fake.add_user("ann", "pw", "tok", "u1");
    write_config({});
    // A script hands out its answers one per request in order, so page n of the case answers the
    // nth listing call.
    fake.script("GET", "/load_user_files", c.pages);
    fake.answer("/load_groups", {200, R"({"groups":[]})"});
    fake.answer("/delete_doc", {200, "{}"});
    Json report = run(remote(true));
    auto listed = fake.requests_to("/load_user_files");
    // Stops the test on a mismatch before the loop compares pages. Too many calls would mean that
    // the listing went on after its end.
    ASSERT_EQ(listed.size(), c.pages_read);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].query_pairs(), (testing::Pairs{{"connection_id", "u1"},
                                                          {"page", std::to_string(i + 1)},
                                                          {"page_size", "200"}}));
      EXPECT_EQ(listed[i].header("Auth-Token"), "tok");
    }
    std::vector<std::string> deleted;
    for (const auto& r : fake.requests_to("/delete_doc")) deleted.push_back(*r.param("doc_id"));
    // Compares ids in the order the deletions were sent, so a repeated, reordered or extra
    // deletion fails as well.
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(report["documents_deleted"], c.deleted.size());
  }
}

TEST_F(ResetData, ListingAndDeletionFailuresBecomeWarnings) {
  const std::string base = fake.base_url();
  struct Case {
    Canned listing;
    std::string warning;
  };
  // The listing fails at four points: an error status, a body that is not JSON, a web page in
  // place of data, and a redirect with nowhere to go. Each yields its own wording, and the
  // redirect text quotes the full request URL, which is why base is needed.
  const std::vector<Case> cases = {
      {{503, R"({"detail":"down"})"}, "Failed to list remote documents (503 Service Unavailable): down"},
      {{200, "oops"}, "Could not parse remote document list: expected value at line 1 column 1"},
      {{200, "<html>portal</html>", "text/html"},
       "Failed to list remote documents: The service answered with an unexpected page (HTTP 200, text/html)"},
      {{302, "", "text/plain"},
       "Failed to list remote documents: Load user files redirect (302 Found) from " + base +
           "/load_user_files?connection_id=u1&page=1&page_size=200 with no Location header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    write_config({});
    fake.clear_switches();
    fake.answer("/load_user_files", c.listing);
    fake.answer("/load_groups", {200, R"({"groups":[]})"});
    Json report = run(remote(true));
    // The list must hold exactly this one warning, so the group step adds nothing, and the local
    // reset goes ahead in spite of the failure.
    EXPECT_EQ(report["warnings"], Json::array({c.warning}));
    EXPECT_EQ(report["local_reset"], true);
  }

  write_config({});
  fake.clear_switches();
  fake.answer("/load_user_files", {200, R"({"files":[{"document_id":"d1"},{"document_id":"d2"}],"total_count":2})"});
  fake.answer("/load_groups", {200, R"({"groups":[]})"});
  // Deletions are sent one after another: d1 gets the 404 and d2 the 200. The failure must not end
  // the loop, so one document is still counted as deleted.
  fake.script("GET", "/delete_doc", {{404, R"({"detail":"gone"})"}, {200, "{}"}});
  Json report = run(remote(true));
  EXPECT_EQ(report["documents_deleted"], 1);
  EXPECT_EQ(report["warnings"], Json::array({"Failed to delete document d1 (404 Not Found): gone"}));
}

TEST_F(ResetData, GroupsAreDeletedBelowTwoMembersAndLeftOtherwise) {
  // Groups with an integer user_count below 2 are deleted and the others are left: g1 (1) and g4
  // (0) are deleted, g2 (2) is left, and so are g3 without a count and g5, whose 1.0 is not an
  // integer. The second g1 is dropped as a repeat, the blank id is skipped, " g3 " is trimmed, and
  // a name that is not text gives way to the id in messages.
  fake.answer("/load_groups", {200, R"({"groups":[
      {"group_id":"g1","name":"Solo","user_count":1},
      {"group_id":"g2","name":"Pair","user_count":2},
      {"group_id":" g3 ","name":5},
      {"group_id":"g1","name":"Again","user_count":0},
      {"group_id":"g4","user_count":0},
      {"group_id":"g5","name":"Float","user_count":1.0},
      {"group_id":"  "}],"total_count":7})"});
  // The answers are used in request order. Deleting g1 works and g4 is refused, after which g4 is
  // left instead. Leaving works for g2 and g4 but fails for g3 and g5, and these two fall back to
  // remove_member, which is refused for g3 and works for g5.
  fake.script("DELETE", "/delete_group", {{200, "{}"}, {403, R"({"detail":"nope"})"}});
  fake.script("POST", "/groups/leave",
              {{200, "{}"}, {404, R"({"detail":"not member"})"}, {200, "{}"}, {500, R"({"detail":"x"})"}});
  fake.script("POST", "/admin/remove_member", {{403, R"({"detail":"forbidden"})"}, {200, "{}"}});
  Json report = run(remote(false));

  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /load_groups?user_id=u1&own_groups_only=true&page=1&page_size=250",
                        "DELETE /delete_group?group_id=g1",
                        "POST /groups/leave",
                        "POST /groups/leave",
                        "POST /admin/remove_member",
                        "DELETE /delete_group?group_id=g4",
                        "POST /groups/leave",
                        "POST /groups/leave",
                        "POST /admin/remove_member",
                    }));
  auto leaves = fake.requests_to("/groups/leave");
  EXPECT_EQ(leaves[0].json(), (Json{{"group_id", "g2"}}));
  EXPECT_EQ(leaves[1].json(), (Json{{"group_id", "g3"}}));
  EXPECT_EQ(leaves[3].json(), (Json{{"group_id", "g5"}}));
  // The fallback removes the user from the group by naming their own id, whereas leaving sends
  // only the group id.
  EXPECT_EQ(fake.requests_to("/admin/remove_member")[0].json(), (Json{{"group_id", "g3"}, {"user_id", "u1"}}));
  EXPECT_EQ(report["groups_deleted"], 1);
  // The three are g2 and g4, which were left, and g5, removed by the fallback. g4 counts here even
  // though its refused deletion is also reported as a warning.
  EXPECT_EQ(report["memberships_removed"], 3);
  EXPECT_EQ(report["warnings"],
            Json::array({"Could not remove your membership from group 'g3' (g3) (leave=404 Not Found: not member, "
                         "fallback=403 Forbidden): forbidden",
                         "Could not delete group 'g4' (g4) (403 Forbidden): nope"}));
  EXPECT_EQ(report["documents_deleted"], 0);
  // With own documents turned off the document listing is not even requested.
  EXPECT_TRUE(fake.requests_to("/load_user_files").empty());
}

TEST_F(ResetData, TheAccountAndTheSessionCases) {
  fake.answer("/load_groups", {200, R"({"groups":[]})"});
  // Only the account option: groups and the account, no documents.
  fake.answer("/delete_user", {500, R"({"detail":"boom"})"});
  // delete_remote_data stays false here, yet the report says that remote work was requested: the
  // account option alone is enough to start it.
  Json report = run(Json{{"delete_account", true}});
  EXPECT_EQ(report["remote_requested"], true);
  EXPECT_EQ(report["account_deleted"], false);
  EXPECT_EQ(report["errors"], Json::array({"Account deletion failed (500 Internal Server Error): boom"}));
  EXPECT_EQ(report["local_reset"], true);
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /load_groups?user_id=u1&own_groups_only=true&page=1&page_size=250",
                                              "GET /delete_user"}));

  // Without a user id both listings are skipped; the account still goes.
  write_config({{"user_id", nullptr}});
  // Drops the canned 500, so the account deletion succeeds this time. The null in the patch above
  // took user_id out of the config.
  fake.clear_switches();
  fake.clear_log();
  report = run(remote(true, true));
  EXPECT_EQ(report["account_deleted"], true);
  EXPECT_EQ(report["warnings"], Json::array({"Skipped document deletion because user_id is missing in local session.",
                                             "Skipped group-affiliation cleanup because user_id is missing in local "
                                             "session."}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /delete_user"}));

  // Signed out: one error, nothing sent, the local reset still done.
  write_config({{"auth_token", "  "}});
  fake.clear_log();
  report = run(remote(true, true));
  // A token of blanks counts as no session. The clean-up is still reported as attempted, because
  // it was asked for and ended in an error.
  EXPECT_EQ(report["remote_cleanup_attempted"], true);
  EXPECT_EQ(report["errors"], Json::array({"Remote cleanup requested, but no active authenticated session was found."}));
  EXPECT_EQ(report["local_reset"], true);
  EXPECT_TRUE(fake.requests().empty());

  // A line feed inside the token: every request goes without the header.
  write_config({{"auth_token", "to\nk"}});
  // Both answers are canned, so the run gets through its two requests without the fake having to
  // recognise a token.
  fake.answer("/load_groups", {200, R"({"groups":[]})"});
  fake.answer("/delete_user", {200, "{}"});
  report = run(remote(false, true));
  // The log was cleared before the signed-out run, which sent nothing, so the two entries are this
  // run's group listing and account deletion.
  ASSERT_EQ(fake.requests().size(), 2u);
  for (const auto& r : fake.requests()) EXPECT_FALSE(r.header("Auth-Token")) << r.target;
}

TEST_F(ResetData, TheWatchAgentIsKilledAndReapedBeforeTheLocalSteps) {
  // Set only around the spawn: the child inherits the plan at its start, and no later process
  // should.
  velorin::testing::set_env("VELORIN_FAKE_PLAN", R"(["hang"])");
  platform::ProcessSpec spec;
  spec.program = VELORIN_FAKE_AGENT;
  spec.args = {"--api", fake.base_url(), "sync", "--watch", "--root", root1.string()};
  auto child = platform::ChildProcess::spawn(spec);
  velorin::testing::unset_env("VELORIN_FAKE_PLAN");
  ASSERT_TRUE(child) << child.error();
  // The pid is noted now because the child object is out of reach once the reset has let it go.
  const long pid = (*child)->pid();
  env.sync.child = *child;
  // Drops the test's own reference, so that the sync state is the only owner. When the reset
  // clears it, nothing else keeps the process object alive.
  child->reset();

  Json report = run(kNoOpts);
  EXPECT_EQ(report["local_reset"], true);
  EXPECT_EQ(env.sync.child, nullptr);
  // Reaped and let go, not a zombie: the pid is gone.
  EXPECT_TRUE(velorin::testing::process_freed(pid));
}

}  // namespace
}  // namespace velorin::service
