// Runs against the real Secret Service on the session bus (scripts/test
// provides a private bus with an unlocked keyring); skipped without one.

#include <cstdlib>

#include "tests/settings/settings_fixture.h"

namespace velorin {
namespace {

using platform::StoreError;

// The tests reach the store both directly, through real(), and through the settings code, and
// real() outlives a test. So each test takes out the entries it wrote, and the token cache is
// emptied before and after.
class SecretServiceTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running. The bus is checked first,
  // so without one the service is not contacted at all.
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no D-Bus session bus";
    // A service without an unlocked default keyring answers but cannot keep entries.
    if (!real().write("velorin-desktop-test", "probe", "x")) GTEST_SKIP() << "no unlocked Secret Service answers";
    (void)real().remove("velorin-desktop-test", "probe");
    // With no test store set, save_config and load_config work on the store that real() returns,
    // which the keychain test below relies on.
    platform::set_credential_store_for_tests(nullptr);
    shell::reset_token_cache_for_tests();
  }
  void TearDown() override { shell::reset_token_cache_for_tests(); }

  static platform::CredentialStore& real() { return platform::secret_service_store(); }
};

TEST_F(SecretServiceTest, EntryLifecycle) {
  const std::string user = "auth_token|https://lifecycle.example/api";
  (void)real().remove("velorin-desktop", user);
  // The remove above clears what an aborted run may have left, so its own result does not matter.
  EXPECT_EQ(real().read("velorin-desktop", user).error(), StoreError::NoEntry);
  ASSERT_TRUE(real().write("velorin-desktop", user, "t\xc3\xa9-1"));
  ASSERT_TRUE(real().write("velorin-desktop", user, "t-2"));  // replaces, no second entry
  EXPECT_EQ(real().read("velorin-desktop", user).value(), "t-2");
  // A lookup has to match the whole user text and the service: neither a shorter base nor another
  // service finds the entry.
  EXPECT_EQ(real().read("velorin-desktop", "auth_token|https://lifecycle.example").error(), StoreError::NoEntry);
  EXPECT_EQ(real().read("other-service", user).error(), StoreError::NoEntry);
  EXPECT_TRUE(real().remove("velorin-desktop", user));
  EXPECT_EQ(real().read("velorin-desktop", user).error(), StoreError::NoEntry);
  EXPECT_EQ(real().remove("velorin-desktop", user).error(), StoreError::NoEntry);
}

TEST_F(SecretServiceTest, KeychainSettingsKeepTheTokenInTheStore) {
  testing::ScratchHome home;
  shell::DesktopConfig cfg = shell::default_config();
  // The trailing slash is dropped before the entry is named, so the token is found below under
  // ".../api".
  cfg.base_url = "https://keyring.example/api/";
  cfg.auth_token = "real-token";
  ASSERT_TRUE(save_config(cfg));
  EXPECT_TRUE(Json::parse(home.read(".velorin-desktop/config.json"))["auth_token"].is_null());
  EXPECT_EQ(real().read("velorin-desktop", "auth_token|https://keyring.example/api").value(), "real-token");

  shell::reset_token_cache_for_tests();  // as in a new process
  EXPECT_EQ(shell::load_config().auth_token, "real-token");

  shell::clear_stored_token("https://keyring.example/api");
  // Without this reset the cache could answer, and the next load would not prove that the entry is
  // gone.
  shell::reset_token_cache_for_tests();
  EXPECT_EQ(shell::load_config().auth_token, std::nullopt);
  EXPECT_EQ(real().read("velorin-desktop", "auth_token|https://keyring.example/api").error(), StoreError::NoEntry);
}

}  // namespace
}  // namespace velorin
