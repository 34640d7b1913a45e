#include <gtest/gtest.h>

#include "shell/config.h"
#include "shell/state.h"
#include "tests/settings/record.h"
#include "tests/support/scratch_home.h"

namespace velorin {
namespace {

using testing::default_record;
using testing::record_keys;
using testing::ScratchHome;

shell::DesktopConfig key_defaults() {
  shell::DesktopConfig cfg = shell::default_config();
  cfg.notif_aggregate_enabled = true;
  cfg.analytics_opt_in = false;
  cfg.use_sidecar = false;
  return cfg;
}

std::vector<std::string> keys_of(const shell::OrderedJson& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

// The field table against the shared fixture: a field added on one side
// only, moved, or given another default fails here.
TEST(ConfigRecord, FieldTableMatchesTheSharedRecord) {
  ScratchHome home;
  const shell::OrderedJson fixture = default_record(home.path());
  const shell::OrderedJson written = shell::OrderedJson::parse(shell::config_to_indented_json(shell::default_config()));
  ASSERT_EQ(keys_of(written), keys_of(fixture));
  for (const auto& [key, value] : fixture.items()) EXPECT_EQ(written[key], value) << key;

  // The fixture reads back as the record defaults, and every key is a field.
  EXPECT_EQ(shell::config_from_json_text(fixture.dump()).value(), shell::default_config());
  Json as_array = Json::array();
  for (const auto& [key, value] : fixture.items()) as_array.push_back(Json::parse(value.dump()));
  EXPECT_EQ(shell::config_from_json_value(as_array).value(), shell::default_config());
}

TEST(ConfigRecord, RecordAndKeyDefaultsDifferInThreeSwitches) {
  ScratchHome home;
  shell::DesktopConfig d = shell::default_config();
  EXPECT_EQ(d.base_url, "https://app.velorin.example/api");
  EXPECT_EQ(d.root_path, shell::default_root_path());
  EXPECT_EQ(d.root_paths, std::vector<std::string>{shell::default_root_path()});
  EXPECT_FALSE(d.auth_token);
  EXPECT_FALSE(d.notif_aggregate_enabled);
  EXPECT_TRUE(d.analytics_opt_in);
  EXPECT_TRUE(d.use_sidecar);

  for (const char* empty : {"{}", "[]", " {\n} \r\n\t"}) {
    auto cfg = shell::config_from_json_text(empty);
    ASSERT_TRUE(cfg) << empty;
    EXPECT_EQ(*cfg, key_defaults()) << empty;
  }
}

TEST(ConfigRecord, ObjectFormSkipsUnknownKeysAndReadsNullTokenAsAbsent) {
  ScratchHome home;
  auto cfg = shell::config_from_json_text(
      R"({"extra":{"notify":1,"notify":2},"Notify":false,"auth_token":null,"user_id":"u1",)"
      R"("theme":"Dark ","polling_sec":4294967295,"extra":[1]})");
  ASSERT_TRUE(cfg) << cfg.error();
  shell::DesktopConfig expected = key_defaults();
  expected.user_id = "u1";
  expected.theme = "Dark ";
  expected.polling_sec = 4294967295u;
  EXPECT_EQ(*cfg, expected);
}

TEST(ConfigRecord, ArrayFormFillsByPosition) {
  ScratchHome home;
  auto cfg = shell::config_from_json_value(Json::array({"https://b.example", "tok"}));
  ASSERT_TRUE(cfg);
  shell::DesktopConfig expected = key_defaults();
  expected.base_url = "https://b.example";
  expected.auth_token = "tok";
  EXPECT_EQ(*cfg, expected);

  // A full array round-trips every field by position.
  shell::DesktopConfig full = shell::default_config();
  full.user_id = "u";
  full.root_paths = {"/a", "/b"};
  full.polling_sec = 9;
  full.use_keychain = false;
  Json as_array = Json::array();
  const shell::OrderedJson ordered = shell::OrderedJson::parse(config_to_json(full));
  for (const auto& [key, value] : ordered.items()) as_array.push_back(Json::parse(value.dump()));
  ASSERT_EQ(as_array.size(), record_keys().size());
  EXPECT_EQ(shell::config_from_json_value(as_array).value(), full);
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
    auto from_value = shell::config_from_json_value(Json::parse(text));
    ASSERT_FALSE(from_value) << text;
    EXPECT_NE(from_value.error().find(reason), std::string::npos) << text << ": " << from_value.error();
    EXPECT_FALSE(shell::config_from_json_text(text)) << text;
  }
  const std::size_t too_many = record_keys().size() + 1;
  Json too_long = Json::array();
  for (std::size_t i = 0; i < too_many; ++i) too_long.push_back(nullptr);
  too_long[0] = "https://x";
  EXPECT_EQ(shell::config_from_json_value(too_long).error(),
            "invalid length " + std::to_string(too_many) + ", expected fewer elements in array");
}

TEST(ConfigRecord, TextMustHoldExactlyOneValueWithoutMark) {
  ScratchHome home;
  for (const char* text : {"", "   ", "\xEF\xBB\xBF{}", "{} x", "{}{}", "{} []", R"({"notify":true,"notify":true})",
                           "{\"theme\":\"a\"", "{}\f"}) {
    EXPECT_FALSE(shell::config_from_json_text(text)) << text;
  }
  EXPECT_TRUE(shell::config_from_json_text(R"({"x":1,"x":2})"));  // unknown keys are never checked
}

// The file form of a record, written out by hand: two spaces a level, a
// list's elements one a line.
std::string indented_by_hand(const shell::OrderedJson& record) {
  std::string out = "{";
  const char* separator = "\n";
  for (const auto& [key, value] : record.items()) {
    out += separator;
    separator = ",\n";
    out += "  " + shell::OrderedJson(key).dump() + ": ";
    if (!value.is_array() || value.empty()) {
      out += value.dump();
      continue;
    }
    const char* item_separator = "[\n";
    for (const auto& item : value) {
      out += item_separator;
      item_separator = ",\n";
      out += "    " + item.dump();
    }
    out += "\n  ]";
  }
  return out + "\n}";
}

TEST(ConfigRecord, IndentedAndCompactForms) {
  ScratchHome home;
  shell::DesktopConfig cfg = shell::default_config();
  cfg.base_url = "https://x.example";
  cfg.user_id = "u\"1\\";
  cfg.root_path = "/a";
  cfg.root_paths = {"/a", "/b"};
  cfg.avatar_emoji = "\xf0\x9f\xa6\x8a\x01";
  const std::string indented = config_to_indented_json(cfg);
  shell::OrderedJson expected = default_record(home.path());
  expected["base_url"] = cfg.base_url;
  expected["user_id"] = *cfg.user_id;
  expected["root_path"] = cfg.root_path;
  expected["root_paths"] = cfg.root_paths;
  expected["avatar_emoji"] = cfg.avatar_emoji;
  EXPECT_EQ(indented, indented_by_hand(expected));
  for (const char* line : {"{\n  \"base_url\": \"https://x.example\",\n", "\n  \"auth_token\": null,\n",
                           R"(  "user_id": "u\"1\\",)", "\n  \"root_paths\": [\n    \"/a\",\n    \"/b\"\n  ],\n",
                           "\n  \"avatar_emoji\": \"🦊\\u0001\",\n"})
    EXPECT_NE(indented.find(line), std::string::npos) << line;

  cfg.root_paths.clear();
  EXPECT_NE(config_to_indented_json(cfg).find("\n  \"root_paths\": [],\n"), std::string::npos);

  const std::string compact = config_to_json(cfg);
  EXPECT_TRUE(compact.starts_with(R"({"base_url":"https://x.example","auth_token":null,"user_id":"u\"1\\",)"));
  expected["root_paths"] = shell::OrderedJson::array();
  EXPECT_EQ(compact, expected.dump());
  EXPECT_NE(compact.find(R"(,"avatar_emoji":"🦊\u0001",)"), std::string::npos);
  EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos);

  // Both forms read back to the same record.
  EXPECT_EQ(shell::config_from_json_text(indented).value().root_paths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(shell::config_from_json_text(compact).value(), cfg);
}

}  // namespace
}  // namespace velorin
