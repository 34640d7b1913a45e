/*
 * Runs load_settings and save_settings through the command table and compares their answers with
 * config.json and an in-memory credential store. A save merges the page's fields into the stored
 * record, while the token, user id and polling interval stay as stored. The token lives either in
 * the file or in a store entry named after the API base, and a save that changes the keychain
 * setting or the base has to move or drop it. Token reads are cached, so tests that must see the
 * store itself empty the cache first. The last tests lock the store and count its unlock prompts.
 */
#include <future>
#include "tests/support/latch.h"

#include "shell/dispatch.h"
#include "tests/settings/record.h"
#include "tests/settings/settings_fixture.h"

namespace velorin {
namespace {

using testing::kBuiltinBase;

// The base class is built first, so the scratch home and the in-memory store are in place before
// the table and the environment exist.
class SettingsCommandsTest : public testing::SettingsTest {
 protected:
  SettingsCommandsTest() { register_settings_commands(table); }

  // The result of find is dereferenced unchecked, so the name must be one that
  // register_settings_commands has added.
  Reply call(const std::string& name, Json args) {
    Args a(name, std::move(args));
    return run_command(*table.find(name), a, t.env);
  }
  Json load() { return shell::answer_value(call("load_settings", Json::object()).value()); }
  Reply save(const Json& cfg) { return call("save_settings", {{"cfg", cfg}}); }

  // What the settings pane sends: every key but the token, user id and polling.
  Json pane_snapshot() {
    // This is a real load, so it reads the token too: with a locked store it can prompt, and it
    // sees a remembered dismissal. The erased keys need no value from the page because a save
    // takes them from the stored record.
    Json cfg = load();
    cfg.erase("auth_token");
    cfg.erase("user_id");
    cfg.erase("polling_sec");
    return cfg;
  }

  // Goes through save_config because the save_settings command ignores the token and user id it is
  // sent. The base stays the one already stored. A failed ASSERT here leaves only this helper, and
  // the calling test runs on.
  void sign_in(const std::string& token, bool keychain) {
    shell::DesktopConfig cfg = shell::load_config();
    cfg.auth_token = token;
    cfg.user_id = "user-1";
    cfg.use_keychain = keychain;
    ASSERT_TRUE(save_config(cfg));
  }

  shell::CommandTable table;
  testing::TestEnv t;
};

TEST_F(SettingsCommandsTest, LoadAnswersTheCompactRecordInDeclaredOrder) {
  std::string text = shell::answer_text(call("load_settings", Json::object()).value());
  EXPECT_EQ(text, shell::config_to_json(shell::load_config()));
  // Parsed as OrderedJson so that the keys come out in the order they were written, which is what
  // the comparison is about.
  const shell::OrderedJson answer = shell::OrderedJson::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, testing::record_keys()) << text;
}

TEST_F(SettingsCommandsTest, FirstStartAnswersTheRecordDefaultsInDeclaredOrder) {
  EXPECT_EQ(shell::OrderedJson::parse(shell::answer_text(call("load_settings", Json::object()).value())),
            testing::default_record(home.path()));
  Json answer = load();
  EXPECT_EQ(answer, Json::parse(shell::config_to_json(shell::default_config())));
  // These three are the reverse of what the same keys get when a saved cfg leaves them out, as the
  // merge test below shows: there they become false, false and true. First-start defaults and key
  // defaults are separate sets.
  EXPECT_TRUE(answer["analytics_opt_in"].get<bool>());
  EXPECT_TRUE(answer["use_sidecar"].get<bool>());
  EXPECT_FALSE(answer["notif_aggregate_enabled"].get<bool>());
  EXPECT_TRUE(answer["auth_token"].is_null());
  EXPECT_EQ(answer.size(), testing::record_keys().size());
}

TEST_F(SettingsCommandsTest, NotificationWindowsAreClamped) {
  // Each row holds the bundle and cooldown sent, then the two values stored. The bundle window is
  // kept within 30 to 3600 and the cooldown within 60 to 86400, so 10 and 100000 become 30 and
  // 86400. The largest 32-bit value must end at the upper limit and not wrap round.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {10, 100000, 30, 86400}, {0, 0, 30, 60}, {30, 60, 30, 60}, {3600, 86400, 3600, 86400},
      {3601, 59, 3600, 60},    {4294967295u, 61, 3600, 61}};
  for (const auto& [bundle, cooldown, want_bundle, want_cooldown] : cases) {
    Json cfg = pane_snapshot();
    cfg["notif_bundle_window_sec"] = bundle;
    cfg["notif_popup_cooldown_sec"] = cooldown;
    ASSERT_TRUE(save(cfg));
    // Read from the file, so the limits are shown to apply on saving and not just on loading.
    EXPECT_EQ(config_file()["notif_bundle_window_sec"], want_bundle) << bundle;
    EXPECT_EQ(config_file()["notif_popup_cooldown_sec"], want_cooldown) << cooldown;
  }
}

TEST_F(SettingsCommandsTest, MergeKeepsStoredFieldsAndNormalisesThePagesOnes) {
  // The keychain is off here so that the token stays in the file, where the test can compare it.
  write_config(R"({"auth_token":"t-file","user_id":"u-file","polling_sec":17,"use_keychain":false})");
  Json cfg = {{"auth_token", "t-page"},      {"user_id", "u-page"},
              {"polling_sec", 99},           {"theme", "Dark "},
              {"close_behavior", " HIDE_to_Tray "}, {"avatar_emoji", " 🐼\n"},
              {"base_url", "http://velorin.example/api/"},
              {"root_path", " /r1/ "},
              {"root_paths", {"/r2", "/r1"}},
              {"use_keychain", false}};
  ASSERT_TRUE(save(cfg));
  Json file = config_file();
  EXPECT_EQ(file["auth_token"], "t-file");
  EXPECT_EQ(file["user_id"], "u-file");
  EXPECT_EQ(file["polling_sec"], 17);
  // The theme is kept exactly as sent, trailing space included, while close_behavior is trimmed
  // and lowercased and the emoji is trimmed.
  EXPECT_EQ(file["theme"], "Dark ");
  EXPECT_EQ(file["close_behavior"], "hide_to_tray");
  EXPECT_EQ(file["avatar_emoji"], "🐼");
  // This other address is stored as the built-in base, so it does not count as a change of service
  // and the token above survives.
  EXPECT_EQ(file["base_url"], kBuiltinBase);
  EXPECT_EQ(file["root_path"], "/r1");
  // root_path is cleaned to "/r1" and put first, then the list follows without repeats: "/r1" plus
  // "/r2", "/r1" gives "/r1", "/r2".
  EXPECT_EQ(file["root_paths"], Json::array({"/r1", "/r2"}));
  // Keys left out take their key defaults before the merge.
  EXPECT_EQ(file["analytics_opt_in"], false);
  EXPECT_EQ(file["use_sidecar"], false);
  EXPECT_EQ(file["notif_aggregate_enabled"], true);

  // An unknown behaviour falls back to "ask". Blank roots are dropped, and when none is left the
  // default root takes their place, so the list does not end up empty.
  cfg["close_behavior"] = "minimize";
  cfg["root_path"] = " ";
  cfg["root_paths"] = {"", "  "};
  ASSERT_TRUE(save(cfg));
  EXPECT_EQ(config_file()["close_behavior"], "ask");
  EXPECT_EQ(config_file()["root_paths"], Json::array({shell::default_root_path()}));
}

TEST_F(SettingsCommandsTest, SaveThenLoadRoundTripsEveryField) {
  sign_in("tok", true);
  Json cfg = pane_snapshot();
  // Every switch is turned to the opposite of its loaded value, so a field that a save or load
  // dropped would show up as a difference.
  for (auto& [key, value] : cfg.items()) {
    if (value.is_boolean()) value = !value.get<bool>();
  }
  cfg["use_keychain"] = true;  // stay in the store
  cfg["theme"] = "dark";
  cfg["density"] = "comfortable";
  cfg["accent"] = "green";
  cfg["motion"] = "reduced";
  cfg["avatar_emoji"] = "🦊";
  cfg["close_behavior"] = "quit";
  // Both numbers lie inside their limits, and root_path is already first in root_paths; otherwise
  // the save would change them and the round trip could not match.
  cfg["notif_bundle_window_sec"] = 300;
  cfg["notif_popup_cooldown_sec"] = 600;
  cfg["root_paths"] = {"/w1", "/w2"};
  cfg["root_path"] = "/w1";
  ASSERT_TRUE(save(cfg));
  Json answer = load();
  Json expected = cfg;
  expected["auth_token"] = "tok";
  expected["user_id"] = "user-1";
  // The snapshot has no polling_sec, so this is the default that sign_in stored.
  expected["polling_sec"] = 5;
  EXPECT_EQ(answer, expected);
  EXPECT_TRUE(config_file()["auth_token"].is_null());
}

TEST_F(SettingsCommandsTest, RejectedOrMissingCfgSavesNothing) {
  // A first save makes sure there is a file whose text can be compared after the three refused
  // calls.
  ASSERT_TRUE(save(pane_snapshot()));
  const std::string before = read_config();
  Json cfg = pane_snapshot();
  cfg["notify"] = "yes";
  EXPECT_EQ(save(cfg).error(),
            "invalid args `cfg` for command `save_settings`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(call("save_settings", Json::object()).error(),
            "invalid args `cfg` for command `save_settings`: command save_settings missing required key cfg");
  // A null cfg counts as present: it fails on its type, not as a missing key.
  EXPECT_NE(call("save_settings", {{"cfg", nullptr}}).error().find("expected struct DesktopConfig"), std::string::npos);
  EXPECT_EQ(read_config(), before);
}

TEST_F(SettingsCommandsTest, BlankBaseIsStoredEmptyAndLoadsAsBuiltIn) {
  sign_in("tok", false);
  Json cfg = pane_snapshot();
  cfg["base_url"] = "   ";
  cfg["use_keychain"] = false;
  ASSERT_TRUE(save(cfg));
  EXPECT_EQ(config_file()["base_url"], "");
  Json answer = load();
  EXPECT_EQ(answer["base_url"], kBuiltinBase);
  EXPECT_EQ(answer["auth_token"], "tok");  // the same service: still signed in

  // Moving into the store keeps the token under the built-in base's entry.
  cfg["use_keychain"] = true;
  ASSERT_TRUE(save(cfg));
  EXPECT_TRUE(config_file()["auth_token"].is_null());
  // The entry is named after the base in effect, not the empty text in the file; otherwise a later
  // load would look in the wrong place.
  EXPECT_EQ(stored(kBuiltinBase), "tok");
  EXPECT_FALSE(stored(""));
  shell::reset_token_cache_for_tests();
  EXPECT_EQ(load()["auth_token"], "tok");
}

TEST_F(SettingsCommandsTest, KeychainSwitchMovesTheToken) {
  sign_in("tok", true);
  ASSERT_EQ(stored(kBuiltinBase), "tok");
  ASSERT_TRUE(config_file()["auth_token"].is_null());

  Json cfg = pane_snapshot();
  cfg["use_keychain"] = false;
  // The snapshot carries no token, so the save itself has to fetch it from the store. After each
  // switch it is in one place only: the file or the entry.
  ASSERT_TRUE(save(cfg));
  EXPECT_EQ(config_file()["auth_token"], "tok");
  EXPECT_FALSE(stored(kBuiltinBase));

  cfg["use_keychain"] = true;
  ASSERT_TRUE(save(cfg));
  EXPECT_TRUE(config_file()["auth_token"].is_null());
  EXPECT_EQ(stored(kBuiltinBase), "tok");
  EXPECT_EQ(load()["auth_token"], "tok");
}

TEST_F(SettingsCommandsTest, KeychainOffMovesAStoreOnlyTokenIntoTheFile) {
  // The page loaded while the store could not be opened; the save asks again.
  write_config(R"({"use_keychain":true})");
  // The token exists only in the store, and the page's load fails to read it. That failure must
  // not pass for being signed out, or turning the keychain off would lose the only copy.
  put_stored(kBuiltinBase, "only-in-store");
  shell::reset_token_cache_for_tests();
  store.available = false;
  Json cfg = pane_snapshot();  // loaded while the store could not be opened
  store.available = true;
  cfg["use_keychain"] = false;
  ASSERT_TRUE(save(cfg));
  EXPECT_EQ(config_file()["auth_token"], "only-in-store");
  EXPECT_FALSE(stored(kBuiltinBase));
}

TEST_F(SettingsCommandsTest, NewBaseSignsOutButAnotherSpellingDoesNot) {
  for (bool keychain : {true, false}) {
    sign_in("tok", keychain);
    Json cfg = pane_snapshot();
    // Spaces, capitals in the host and a trailing slash are all normalised away, which leaves the
    // same base and so the same sign-in.
    cfg["base_url"] = "  https://APP.velorin.example/api/ ";
    ASSERT_TRUE(save(cfg));
    EXPECT_EQ(load()["auth_token"], "tok") << keychain;

    cfg["base_url"] = "https://self-hosted.example/api";
    ASSERT_TRUE(save(cfg));
    Json answer = load();
    EXPECT_EQ(answer["base_url"], "https://self-hosted.example/api");
    EXPECT_TRUE(answer["auth_token"].is_null()) << keychain;
    EXPECT_TRUE(answer["user_id"].is_null()) << keychain;
    EXPECT_TRUE(config_file()["auth_token"].is_null());
    // The old base's entry is removed and none is made for the new base, so the token does not
    // follow the user to another service.
    EXPECT_FALSE(stored(kBuiltinBase));
    EXPECT_FALSE(stored("https://self-hosted.example/api"));

    // sign_in keeps the stored base, so the built-in one is put back for the second round.
    cfg["base_url"] = kBuiltinBase;
    ASSERT_TRUE(save(cfg));
  }
}

// A locked keyring shows its unlock prompt once per API base and run, and a
// dismissal holds until a sign-in or a change of the keychain setting.
TEST_F(SettingsCommandsTest, ALockedKeyringPromptsOnceAndRemembersADismissal) {
  put_stored(kBuiltinBase, "in-store");
  // An empty record leaves the keychain on, so every load below looks for its token in the store.
  write_config("{}");
  store.locked = true;
  store.dismiss_prompt = true;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(load()["auth_token"].is_null()) << i;
  EXPECT_EQ(store.prompts(), 1u);
  // A settings save neither prompts again nor loses the entry.
  ASSERT_TRUE(save(pane_snapshot()));
  EXPECT_EQ(store.prompts(), 1u);
  EXPECT_EQ(stored(kBuiltinBase), "in-store");

  // A sign-in may ask again; this time the user unlocks.
  shell::ask_unlock_again(kBuiltinBase);
  store.dismiss_prompt = false;
  // The first of these loads prompts and unlocks, the second needs no prompt: with the dismissed
  // one that makes two.
  EXPECT_EQ(load()["auth_token"], "in-store");
  EXPECT_EQ(load()["auth_token"], "in-store");
  EXPECT_EQ(store.prompts(), 2u);
}

TEST_F(SettingsCommandsTest, LeavingTheKeychainMayAskAgainForTheToken) {
  put_stored(kBuiltinBase, "in-store");
  write_config("{}");
  store.locked = true;
  store.dismiss_prompt = true;
  EXPECT_TRUE(load()["auth_token"].is_null());
  store.dismiss_prompt = false;
  // The dismissal still holds for this load, so it does not prompt. The second prompt counted
  // below comes from the save, which needs the token to write it into the file.
  Json cfg = pane_snapshot();
  cfg["use_keychain"] = false;
  ASSERT_TRUE(save(cfg));
  EXPECT_EQ(store.prompts(), 2u);
  EXPECT_EQ(config_file()["auth_token"], "in-store");
}

TEST_F(SettingsCommandsTest, NobodyWaitsBehindAnOpenUnlockPrompt) {
  using namespace std::chrono_literals;
  put_stored(kBuiltinBase, "in-store");
  write_config("{}");
  store.locked = true;
  // Writers of the file hold its lock, so they never prompt.
  ASSERT_TRUE(shell::update_config([](shell::DesktopConfig&) -> std::expected<void, std::string> { return {}; }));
  EXPECT_EQ(store.prompts(), 0u);
  // The first latch tells the test that the prompt is up; the second keeps it up until the test
  // lets go.
  testing::Latch opened(1), answered(1);
  store.on_prompt = [&] {
    opened.count_down();
    answered.wait();
  };
  // It has to be launch::async: a deferred call would not start before get(), and the wait below
  // would never end.
  auto prompting = std::async(std::launch::async, [] { return shell::load_config().auth_token; });
  opened.wait();
  // Readers of the same base, a settings save and another writer of the
  // file answer while the prompt is open.
  auto others = std::async(std::launch::async, [&] {
    // A reader that meets an open prompt gets no token for now instead of waiting for the answer.
    bool ok = !shell::load_config().auth_token.has_value();
    // The call stands before "&& ok" so that it runs even when an earlier check has failed.
    ok = save(pane_snapshot()).has_value() && ok;
    ok = shell::update_config([](shell::DesktopConfig& c) -> std::expected<void, std::string> {
           c.notify = false;
           return {};
         }).has_value() && ok;
    return ok;
  });
  // A time limit turns a blocked call into a failed test instead of a hang.
  bool waited = others.wait_for(30s) != std::future_status::ready;
  // This must come before the ASSERT. Leaving the test destroys both futures, and a future from
  // std::async waits for its thread, which would hang while the prompt is still held open.
  answered.count_down();
  ASSERT_FALSE(waited) << "a call waited behind the open prompt";
  EXPECT_TRUE(others.get());
  EXPECT_EQ(prompting.get(), "in-store");
  // The answer to the one prompt serves later readers too, so the count stays at one.
  EXPECT_EQ(shell::load_config().auth_token, "in-store");
  EXPECT_EQ(store.prompts(), 1u);
}

}  // namespace
}  // namespace velorin
