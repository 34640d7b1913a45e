// The notifier test's texts, its force switch and the icon's places, which
// every system shares.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/notifier.h"
#include "telemetry/os_notify.h"
#include "tests/support/environment.h"

namespace velorin::telemetry {
namespace {

namespace fs = std::filesystem;

TEST(NotifyTexts, ForceFlagFromTheEnvironment) {
  const std::pair<const char*, bool> cases[] = {{"true", true}, {"yes", true}, {"1", true}, {"TRUE", false},
                                                {" 1", false},  {"on", false}};
  for (const auto& [value, on] : cases) {
    testing::set_env(kForceFallbackVariable, value);
    EXPECT_EQ(force_fallback_flag(false), on) << value;
    EXPECT_TRUE(force_fallback_flag(true));
  }
  testing::unset_env(kForceFallbackVariable);
  EXPECT_FALSE(force_fallback_flag(false));
}

TEST(NotifyTexts, QuotesAndScript) {
  EXPECT_EQ(escape_single_quotes("it's 'x'"), "it''s ''x''");
  EXPECT_EQ(powershell_message_box_script("Velorin's", "Body's"),
            "Add-Type -AssemblyName PresentationFramework; [System.Windows.MessageBox]::Show('Body''s','Velorin''s')");
  EXPECT_EQ(platform::escape_body_markup("a&b<c>'\""), "a&amp;b&lt;c&gt;'\"");
}

TEST(NotifyIcon, CandidatesInOrderAndNoneFound) {
  auto list = icon_candidates("/opt/v/bin", fs::path("/w/d"));
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0], fs::path("/opt/v/bin/../share/velorin-desktop/icons/icon.png"));
  EXPECT_EQ(list[5], fs::path("/opt/v/bin/../icons/icon.png"));
  EXPECT_EQ(list[8], fs::path("/w/d/../src/icon.png"));
  EXPECT_EQ(list[9], fs::path("/w/d/src/icon.png"));
  EXPECT_EQ(icon_candidates("/opt/v/bin", std::nullopt).size(), 6u);
  EXPECT_EQ(resolve_icon_path("/nonexistent-velorin/bin", fs::path("/nonexistent-velorin/cwd")), std::nullopt);
}

}  // namespace
}  // namespace velorin::telemetry
