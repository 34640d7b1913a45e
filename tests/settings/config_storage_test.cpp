#include <filesystem>

#include "tests/settings/settings_fixture.h"
#include "tests/support/non_ascii_names.h"

namespace velorin {
namespace {

using StorageTest = testing::SettingsTest;
using testing::kBuiltinBase;

TEST_F(StorageTest, MissingOrRejectedFileGivesRecordDefaultsWithoutStoreLookup) {
  put_stored(kBuiltinBase, "stored-token");
  EXPECT_EQ(shell::load_config(), shell::default_config());
  for (const char* text : {"\xEF\xBB\xBF{}", "", R"({"theme":null})", "{\"theme\":\"\xff\"}", "[1]"}) {
    write_config(text);
    shell::DesktopConfig cfg = shell::load_config();
    EXPECT_EQ(cfg, shell::default_config()) << text;
    EXPECT_FALSE(cfg.auth_token) << text;
  }
  EXPECT_EQ(store.reads(), 0u);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json.rejected"));  // loads never write
}

TEST_F(StorageTest, EmptyObjectGivesNormalisedKeyDefaults) {
  write_config("{}");
  shell::DesktopConfig cfg = shell::load_config();
  EXPECT_EQ(cfg.base_url, kBuiltinBase);
  EXPECT_EQ(cfg.root_path, shell::default_root_path());
  EXPECT_EQ(cfg.root_paths, std::vector<std::string>{shell::default_root_path()});
  EXPECT_FALSE(cfg.analytics_opt_in);
  EXPECT_FALSE(cfg.use_sidecar);
  EXPECT_TRUE(cfg.notif_aggregate_enabled);
}

TEST_F(StorageTest, LoadNormalisesInItsOrder) {
  struct Case {
    Json file;
    std::string root_path;
    std::vector<std::string> root_paths;
  };
  const std::string def = shell::default_root_path();
  const Case cases[] = {
      // A blank primary becomes the default root before the list is built.
      {{{"root_path", "   "}, {"root_paths", {"/other"}}}, def, {def, "/other"}},
      {{{"root_path", "/data/Docs\\"}, {"root_paths", {"/data/Docs", "/data/docs", "", " \t"}}},
       "/data/Docs",
       {"/data/Docs", "/data/docs"}},
      {{{"root_path", "//"}, {"root_paths", Json::array()}}, "/", {"/"}},
      {{{"root_path", " /x/// "}, {"root_paths", {"/y/", "/x"}}}, "/x", {"/x", "/y"}},
  };
  for (const Case& c : cases) {
    write_config(c.file.dump());
    shell::DesktopConfig cfg = shell::load_config();
    EXPECT_EQ(cfg.root_path, c.root_path) << c.file;
    EXPECT_EQ(cfg.root_paths, c.root_paths) << c.file;
  }

  write_config(R"({"base_url":"  ","close_behavior":" QUIT ","avatar_emoji":" 🦊 ",)"
               R"("notif_bundle_window_sec":0,"notif_popup_cooldown_sec":0,"polling_sec":0})");
  shell::DesktopConfig cfg = shell::load_config();
  EXPECT_EQ(cfg.base_url, kBuiltinBase);
  EXPECT_EQ(cfg.close_behavior, "quit");
  EXPECT_EQ(cfg.avatar_emoji, "🦊");
  EXPECT_EQ(cfg.notif_bundle_window_sec, 120u);
  EXPECT_EQ(cfg.notif_popup_cooldown_sec, 1200u);
  EXPECT_EQ(cfg.polling_sec, 0u);

  write_config(R"({"base_url":"www.velorin.example/api/","notif_bundle_window_sec":5,"notif_popup_cooldown_sec":999999})");
  cfg = shell::load_config();
  EXPECT_EQ(cfg.base_url, kBuiltinBase);
  EXPECT_EQ(cfg.notif_bundle_window_sec, 5u);
  EXPECT_EQ(cfg.notif_popup_cooldown_sec, 999999u);
}

TEST(SettingsNormalisers, CloseBehaviourAndAvatar) {
  const std::pair<const char*, const char*> close[] = {
      {"quit", "quit"}, {" Hide_To_Tray\t", "hide_to_tray"}, {"\xe3\x80\x80QUIT", "quit"},
      {"minimize", "ask"}, {"", "ask"}, {"hide to tray", "ask"}, {"ASK", "ask"}};
  for (const auto& [in, out] : close) EXPECT_EQ(shell::normalize_close_behavior(in), out) << in;

  const std::pair<const char*, const char*> avatar[] = {
      {"  🐼  ", "🐼"},
      {"abcdefghi", ""},
      {"abcd\nefgh", "abcdefgh"},
      {"ab\xc2\x85" "cd\x7f", "abcd"},  // U+0085 and DEL are control characters
      {"   ", ""},
      {"🦊🐼🐨🐯🦁🐮🐷🐸", "🦊🐼🐨🐯🦁🐮🐷🐸"},
      {"🦊🐼🐨🐯🦁🐮🐷🐸🐵", ""},
  };
  for (const auto& [in, out] : avatar) EXPECT_EQ(shell::normalize_avatar_emoji(in), out) << in;
}

TEST_F(StorageTest, StoredTokenOverridesTheFileWhenKeychainIsOn) {
  put_stored(kBuiltinBase, "from-store");
  for (const char* file : {R"({"auth_token":"from-file"})", R"({"auth_token":null})"}) {
    write_config(file);
    EXPECT_EQ(shell::load_config().auth_token, "from-store") << file;
  }
  write_config(R"({"auth_token":"from-file","use_keychain":false})");
  EXPECT_EQ(shell::load_config().auth_token, "from-file");
}

TEST_F(StorageTest, SaveMovesTheTokenIntoTheStoreAndCachesIt) {
  shell::DesktopConfig cfg = shell::default_config();
  cfg.base_url = "https://x.example/api/";
  cfg.auth_token = "secret-1";
  cfg.root_path = " /a/ ";
  cfg.root_paths = {"/a", "/b/"};
  ASSERT_TRUE(save_config(cfg));

  EXPECT_TRUE(config_file()["auth_token"].is_null());
  EXPECT_EQ(config_file()["root_paths"], Json::array({"/a", "/b"}));
  EXPECT_EQ(stored("https://x.example/api"), "secret-1");  // one entry for both spellings
  shell::DesktopConfig written = cfg;
  written.auth_token.reset();
  written.root_path = "/a";
  written.root_paths = {"/a", "/b"};
  EXPECT_EQ(read_config(), config_to_indented_json(written));
  // The caller's record is left as it was.
  EXPECT_EQ(cfg.auth_token, "secret-1");
  EXPECT_EQ(cfg.root_path, " /a/ ");
  EXPECT_EQ(cfg.root_paths, (std::vector<std::string>{"/a", "/b/"}));

  shell::DesktopConfig loaded = shell::load_config();
  EXPECT_EQ(loaded.base_url, "https://x.example/api");
  EXPECT_EQ(loaded.auth_token, "secret-1");
  EXPECT_EQ(shell::load_stored_token("https://x.example/api///"), "secret-1");
  EXPECT_EQ(store.reads(), 0u);  // served by the cache
}

TEST_F(StorageTest, FailedStoreWriteLeavesTheTokenInTheFile) {
  store.refuse_writes = true;
  shell::DesktopConfig cfg = shell::default_config();
  cfg.auth_token = "secret-2";
  ASSERT_TRUE(save_config(cfg));
  EXPECT_EQ(config_file()["auth_token"], "secret-2");
  EXPECT_FALSE(stored(kBuiltinBase));

  store.refuse_writes = false;
  store.available = false;
  ASSERT_TRUE(save_config(cfg));
  EXPECT_EQ(config_file()["auth_token"], "secret-2");
  EXPECT_EQ(shell::load_config().auth_token, "secret-2");
}

TEST_F(StorageTest, KeychainOffDeletesTheEntryAndWritesTheToken) {
  put_stored(kBuiltinBase, "old");
  shell::DesktopConfig cfg = shell::default_config();
  cfg.use_keychain = false;
  cfg.auth_token = "secret-3";
  ASSERT_TRUE(save_config(cfg));
  EXPECT_FALSE(stored(kBuiltinBase));
  EXPECT_EQ(config_file()["auth_token"], "secret-3");
  EXPECT_EQ(shell::load_stored_token(kBuiltinBase), std::nullopt);
  EXPECT_EQ(store.reads(), 0u);  // the clear cached the absence
}

TEST_F(StorageTest, TokenCacheKeepsAnswersButNotAnUnopenableStore) {
  store.available = false;  // locked keyring or no service
  EXPECT_EQ(shell::load_stored_token(kBuiltinBase), std::nullopt);
  EXPECT_EQ(shell::load_stored_token(kBuiltinBase), std::nullopt);
  EXPECT_EQ(store.reads(), 2u);

  store.available = true;
  put_stored(kBuiltinBase, "");
  EXPECT_EQ(shell::load_stored_token(kBuiltinBase), "");  // an empty secret is an empty token
  EXPECT_EQ(store.reads(), 3u);

  EXPECT_EQ(shell::load_stored_token("https://none.example"), std::nullopt);
  put_stored("https://none.example", "late");
  EXPECT_EQ(shell::load_stored_token("https://none.example/"), std::nullopt);  // the absence stays cached
  EXPECT_EQ(store.reads(), 4u);

  shell::clear_stored_token("https://app.velorin.example/api/");
  EXPECT_FALSE(stored(kBuiltinBase));
  EXPECT_EQ(shell::load_stored_token(kBuiltinBase), std::nullopt);
  EXPECT_EQ(store.reads(), 4u);
}

TEST_F(StorageTest, RejectedFileIsKeptBeforeASaveReplacesIt) {
  const std::string bad = R"({"notify":"yes","theme":"dark"})";
  write_config(bad);
  ASSERT_TRUE(shell::save_config(shell::default_config()));
  EXPECT_EQ(home.read(".velorin-desktop/config.json.rejected"), bad);
  EXPECT_EQ(read_config(), shell::config_to_indented_json(shell::default_config()));

  // A readable file is simply replaced.
  std::filesystem::remove(home.data_dir() / "config.json.rejected");
  ASSERT_TRUE(shell::save_config(shell::default_config()));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json.rejected"));
}

// config.json under a HOME outside ASCII: the default root is named
// after that HOME, and non-ASCII roots are written and read back as given.
TEST_F(StorageTest, SavedAndReadBackUnderANonAsciiHome) {
  testing::ScratchHome non_ascii(testing::kNonAsciiFolder);
  EXPECT_EQ(shell::default_root_path(), testing::u8_text(non_ascii.path() / "Velorin"));
  shell::DesktopConfig cfg = shell::default_config();
  cfg.root_path = testing::u8_text(non_ascii.path() / testing::u8_path(testing::kNonAsciiNames[0].utf8));
  cfg.root_paths.clear();
  for (const auto& name : testing::kNonAsciiNames) {
    cfg.root_paths.push_back(testing::u8_text(non_ascii.path() / testing::u8_path(name.utf8)));
  }
  ASSERT_TRUE(save_config(cfg));
  EXPECT_TRUE(std::filesystem::is_regular_file(non_ascii.data_dir() / "config.json"));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json")) << "the other HOME is left alone";
  shell::DesktopConfig back = shell::load_config();
  EXPECT_EQ(back.root_path, cfg.root_path);
  EXPECT_EQ(back.root_paths, cfg.root_paths);
}

TEST_F(StorageTest, UpdateConfigWritesOnlyWhenTheChangeSucceeds) {
  ASSERT_TRUE(shell::update_config([](shell::DesktopConfig& cfg) -> std::expected<void, std::string> {
    cfg.theme = "dark";
    return {};
  }));
  EXPECT_EQ(shell::load_config().theme, "dark");
  auto refused = shell::update_config([](shell::DesktopConfig& cfg) -> std::expected<void, std::string> {
    cfg.theme = "light";
    return std::unexpected("no");
  });
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(shell::load_config().theme, "dark");
}

TEST_F(StorageTest, WriteFailureIsReported) {
  // A folder where config.json should be makes the atomic rename fail.
  std::filesystem::create_directories(home.data_dir() / "config.json" / "x");
  auto saved = shell::save_config(shell::default_config());
  EXPECT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
}

}  // namespace
}  // namespace velorin
