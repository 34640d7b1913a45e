// The notifier test's texts, its force switch and the icon's places, which
// every system shares.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/notifier.h"
#include "telemetry/os_notify.h"
#include "tests/support/owned_scratch.h"
#include "tests/support/environment.h"

namespace velorin::telemetry {
namespace {

namespace fs = std::filesystem;

TEST(NotifyTexts, ForceFlagFromTheEnvironment) {
  // The values match exactly: another letter case or a leading space turns the switch off.
  const std::pair<const char*, bool> cases[] = {{"true", true}, {"yes", true}, {"1", true}, {"TRUE", false},
                                                {" 1", false},  {"on", false}};
  for (const auto& [value, on] : cases) {
    testing::set_env(kForceFallbackVariable, value);
    EXPECT_EQ(force_fallback_flag(false), on) << value;
    // A true argument wins over whatever the variable holds, including values that count as off.
    EXPECT_TRUE(force_fallback_flag(true));
  }
  testing::unset_env(kForceFallbackVariable);
  EXPECT_FALSE(force_fallback_flag(false));
}

TEST(NotifyTexts, QuotesAndScript) {
  // Doubling is how PowerShell writes a quote inside a single-quoted string; a lone one would end
  // the string early.
  EXPECT_EQ(escape_single_quotes("it's 'x'"), "it''s ''x''");
  // The function takes the title first, but MessageBox.Show wants the text before the caption, so
  // the two change places.
  EXPECT_EQ(powershell_message_box_script("Velorin's", "Body's"),
            "Add-Type -AssemblyName PresentationFramework; [System.Windows.MessageBox]::Show('Body''s','Velorin''s')");
  // The ampersands of the new entities must not be escaped again, and quotes stay as they are.
  EXPECT_EQ(platform::escape_body_markup("a&b<c>'\""), "a&amp;b&lt;c&gt;'\"");
}

TEST(NotifyIcon, OnlyTheInstalledIconOfAPlaceOthersCannotWrite) {
  const fs::path package_icon = "share/icons/hicolor/512x512/apps/app.velorin.desktop.png";
  // The order is the order of preference, and the ".." parts stay in the paths unresolved.
  EXPECT_EQ(icon_candidates("/usr/lib/velorin-desktop"),
            (std::vector<fs::path>{"/usr/lib/velorin-desktop/../../share/icons/hicolor/512x512/apps/app.velorin.desktop.png",
                                   "/usr/lib/velorin-desktop/../icons/icon.png",
                                   "/usr/lib/velorin-desktop/icons/icon.png"}));

  testing::OwnedScratch owned;
  // The checks above need no scratch folder and have already run when the rest is skipped.
  if (owned.unusable()) GTEST_SKIP() << *owned.unusable();
  // The package's layout under a prefix of the user's own, and the same
  // under a folder others may write, where another user put a picture.
  for (const char* prefix : {"mine", "shared"}) {
    const fs::path root = owned.path() / prefix;
    // The program's folder must exist, because POSIX systems walk through it before following the
    // "..".
    fs::create_directories(root / "lib" / "velorin-desktop");
    fs::create_directories((root / package_icon).parent_path());
    std::ofstream(root / package_icon) << "png";
  }
  const auto found = resolve_icon_path(owned.path() / "mine" / "lib" / "velorin-desktop");
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::path(*found), owned.path() / "mine" / "lib" / "velorin-desktop" / ".." / ".." / package_icon);
  EXPECT_EQ(resolve_icon_path("/nonexistent-velorin/bin"), std::nullopt);
#ifndef _WIN32
  // Just the top of the prefix is opened up. The picture and its own folder keep their
  // permissions, so the refusal shows that folders further up are checked too.
  fs::permissions(owned.path() / "shared", fs::perms::all);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(resolve_icon_path(owned.path() / "shared" / "lib" / "velorin-desktop"), std::nullopt);
  const std::string traces = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(traces.find((owned.path() / "shared").string() + " is writable by other users"), std::string::npos)
      << traces;
  fs::permissions(owned.path() / "shared", fs::perms::owner_all);
#endif
}

}  // namespace
}  // namespace velorin::telemetry
