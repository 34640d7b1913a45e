#pragma once
// A scratch HOME with an in-memory credential store and an empty token
// cache, so each test starts from a first start of the program.

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "shell/config.h"
#include "shell/state.h"
#include "tests/support/scratch_home.h"

namespace velorin::testing {

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    platform::set_credential_store_for_tests(&store);
    shell::reset_token_cache_for_tests();
  }
  ~SettingsTest() override {
    platform::set_credential_store_for_tests(nullptr);
    shell::reset_token_cache_for_tests();
  }

  void write_config(const std::string& text) { home.write(".velorin-desktop/config.json", text); }
  std::string read_config() { return home.read(".velorin-desktop/config.json"); }
  Json config_file() { return Json::parse(read_config()); }
  std::optional<std::string> stored(const std::string& base) {
    return store.get("velorin-desktop", "auth_token|" + base);
  }
  void put_stored(const std::string& base, const std::string& token) {
    store.put("velorin-desktop", "auth_token|" + base, token);
  }

  ScratchHome home;
  platform::MemoryCredentialStore store;
};

inline const std::string kBuiltinBase = "https://app.velorin.example/api";

}  // namespace velorin::testing
