#include <gtest/gtest.h>

#include "shell/config.h"
#include "shell/state.h"
#include "tests/support/scratch_home.h"

namespace velorin {
namespace {

using testing::ScratchHome;

DesktopConfig key_defaults() {
  DesktopConfig cfg = default_config();
  cfg.notif_aggregate_enabled = true;
  cfg.analytics_opt_in = false;
  cfg.use_sidecar = false;
  return cfg;
}

TEST(ConfigRecord, RecordAndKeyDefaultsDifferInThreeSwitches) {
  ScratchHome home;
  DesktopConfig d = default_config();
  EXPECT_EQ(d.base_url, "https://app.velorin.example/api");
  EXPECT_EQ(d.root_path, default_root_path());
  EXPECT_EQ(d.root_paths, std::vector<std::string>{default_root_path()});
  EXPECT_FALSE(d.auth_token);
  EXPECT_FALSE(d.notif_aggregate_enabled);
  EXPECT_TRUE(d.analytics_opt_in);
  EXPECT_TRUE(d.use_sidecar);

  for (const char* empty : {"{}", "[]", " {\n} \r\n\t"}) {
    auto cfg = config_from_json_text(empty);
    ASSERT_TRUE(cfg) << empty;
    EXPECT_EQ(*cfg, key_defaults()) << empty;
  }
}

TEST(ConfigRecord, ObjectFormSkipsUnknownKeysAndReadsNullTokenAsAbsent) {
  ScratchHome home;
  auto cfg = config_from_json_text(
      R"({"extra":{"notify":1,"notify":2},"Notify":false,"auth_token":null,"user_id":"u1",)"
      R"("theme":"Dark ","polling_sec":4294967295,"extra":[1]})");
  ASSERT_TRUE(cfg) << cfg.error();
  DesktopConfig expected = key_defaults();
  expected.user_id = "u1";
  expected.theme = "Dark ";
  expected.polling_sec = 4294967295u;
  EXPECT_EQ(*cfg, expected);
}

TEST(ConfigRecord, ArrayFormFillsByPosition) {
  ScratchHome home;
  auto cfg = config_from_json_value(Json::array({"https://b.example", "tok"}));
  ASSERT_TRUE(cfg);
  DesktopConfig expected = key_defaults();
  expected.base_url = "https://b.example";
  expected.auth_token = "tok";
  EXPECT_EQ(*cfg, expected);

  // A full array round-trips every field by position.
  DesktopConfig full = default_config();
  full.user_id = "u";
  full.root_paths = {"/a", "/b"};
  full.polling_sec = 9;
  full.use_keychain = false;
  Json as_array = Json::array();
  const OrderedJson ordered = OrderedJson::parse(config_to_json(full));
  for (const auto& [key, value] : ordered.items()) as_array.push_back(Json::parse(value.dump()));
  ASSERT_EQ(as_array.size(), 31u);
  EXPECT_EQ(config_from_json_value(as_array).value(), full);
}

TEST(ConfigRecord, AnyWrongValueRejectsTheWholeRecord) {
  ScratchHome home;
  const std::pair<const char*, const char*> cases[] = {
      {R"({"theme":null})", "invalid type: null, expected a string"},
      {R"({"polling_sec":5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"polling_sec":1e2})", "expected u32"},
      {R"({"polling_sec":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"polling_sec":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"polling_sec":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"notify":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"root_paths":"/a"})", "invalid type: string \"/a\", expected a sequence"},
      {R"({"root_paths":["/a",null]})", "invalid type: null, expected a string"},
      {R"({"auth_token":5})", "invalid type: integer `5`, expected a string"},
      {R"([null])", "invalid type: null, expected a string"},
      {R"("text")", "expected struct DesktopConfig"},
      {R"(null)", "expected struct DesktopConfig"},
      {R"(true)", "expected struct DesktopConfig"},
  };
  for (const auto& [text, reason] : cases) {
    auto from_value = config_from_json_value(Json::parse(text));
    ASSERT_FALSE(from_value) << text;
    EXPECT_NE(from_value.error().find(reason), std::string::npos) << text << ": " << from_value.error();
    EXPECT_FALSE(config_from_json_text(text)) << text;
  }
  Json too_long = Json::array();
  for (int i = 0; i < 32; ++i) too_long.push_back(nullptr);
  too_long[0] = "https://x";
  EXPECT_EQ(config_from_json_value(too_long).error(), "invalid length 32, expected fewer elements in array");
}

TEST(ConfigRecord, TextMustHoldExactlyOneValueWithoutMark) {
  ScratchHome home;
  for (const char* text : {"", "   ", "\xEF\xBB\xBF{}", "{} x", "{}{}", "{} []", R"({"notify":true,"notify":true})",
                           "{\"theme\":\"a\"", "{}\f"}) {
    EXPECT_FALSE(config_from_json_text(text)) << text;
  }
  EXPECT_TRUE(config_from_json_text(R"({"x":1,"x":2})"));  // unknown keys are never checked
}

TEST(ConfigRecord, IndentedAndCompactForms) {
  ScratchHome home;
  DesktopConfig cfg = default_config();
  cfg.base_url = "https://x.example";
  cfg.user_id = "u\"1\\";
  cfg.root_path = "/a";
  cfg.root_paths = {"/a", "/b"};
  cfg.avatar_emoji = "\xf0\x9f\xa6\x8a\x01";
  const std::string indented = config_to_indented_json(cfg);
  const std::string expected = R"({
  "base_url": "https://x.example",
  "auth_token": null,
  "user_id": "u\"1\\",
  "root_path": "/a",
  "root_paths": [
    "/a",
    "/b"
  ],
  "polling_sec": 5,
  "notify": true,
  "include_own_activities": false,
  "auto_start_sync": false,
  "minimize_on_launch": false,
  "close_behavior": "ask",
  "close_behavior_prompted": false,
  "notif_aggregate_enabled": false,
  "notif_os_summary_enabled": true,
  "notif_bundle_window_sec": 120,
  "notif_popup_cooldown_sec": 1200,
  "analytics_opt_in": true,
  "diagnostics_opt_in": true,
  "use_sidecar": true,
  "mirror_remote_deletes": true,
  "confirm_remote_deletes": true,
  "delete_to_trash": true,
  "include_own_documents_in_feedback": true,
  "default_publish": true,
  "skip_intro": false,
  "theme": "system",
  "density": "compact",
  "accent": "blue",
  "motion": "system",
  "avatar_emoji": "🦊\u0001",
  "use_keychain": true
})";
  EXPECT_EQ(indented, expected);

  cfg.root_paths.clear();
  EXPECT_NE(config_to_indented_json(cfg).find("\n  \"root_paths\": [],\n"), std::string::npos);

  const std::string compact = config_to_json(cfg);
  EXPECT_TRUE(compact.starts_with(R"({"base_url":"https://x.example","auth_token":null,"user_id":"u\"1\\",)"));
  EXPECT_TRUE(compact.ends_with(R"("avatar_emoji":"🦊\u0001","use_keychain":true})"));
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);

  // Both forms read back to the same record.
  EXPECT_EQ(config_from_json_text(indented).value().root_paths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(config_from_json_text(compact).value(), cfg);
}

}  // namespace
}  // namespace velorin
