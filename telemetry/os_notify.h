#pragma once
// Operating-system notifications for the page: the summary of newly
// arrived notification events, and the test of the notifier chain (the
// host's facility, then our own bus call, then a message box).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"

namespace velorin::platform {
class DesktopNotifier;
}

namespace velorin::telemetry {

inline constexpr const char* kTestTitle = "Velorin Desktop";
inline constexpr const char* kTestBody = "Notifications are enabled.";
inline constexpr const char* kForceFallbackVariable = "VELORIN_NOTIFY_FORCE_FALLBACK";

// The icon's name in the desktop's icon theme, as the package installs it.
inline constexpr const char* kIconName = "app.velorin.desktop";

// Where the installed icon may lie, from the executable's folder only: the
// package's theme folder, then a build's checkout.
std::vector<std::filesystem::path> icon_candidates(const std::filesystem::path& exe_folder);
// The first candidate that is a file and the user's alone (another user's
// picture is skipped with a trace line), as text; nothing when none is.
std::optional<std::string> resolve_icon_path(const std::filesystem::path& exe_folder);
// What notifications carry: the icon's path, else its theme name.
std::string notification_icon();

// Doubles every single quote, for a single-quoted PowerShell string.
std::string escape_single_quotes(const std::string& text);
// The Windows message-box script for the last step of the test.
std::string powershell_message_box_script(const std::string& title, const std::string& body);
// The message box of this platform, for the last step of the test: on
// Windows, Windows PowerShell running the script above, which exits with 0
// once the box is closed; here zenity, title and body each one argument and
// never read as markup, where 1 (Escape, the window button) closes it too.
#ifdef _WIN32
inline constexpr const char* kMessageBoxProgram = "powershell";
#else
inline constexpr const char* kMessageBoxProgram = "zenity";
#endif
// `parent`: the main window's native id, or empty; the box then stays
// above that window as its dialog (no taskbar entry of its own).
std::vector<std::string> message_box_args(const std::string& title, const std::string& body,
                                          const std::string& parent = {});
bool message_box_closed(int exit_code);

// The argument, else VELORIN_NOTIFY_FORCE_FALLBACK exactly "true", "yes" or "1".
bool force_fallback_flag(bool argument);

// Null, or the facility's error text.
Reply send_summary_notification(const std::string& title, const std::string& body, platform::DesktopNotifier* host);

struct NotifierChain {
  platform::DesktopNotifier* host = nullptr;    // step 1, the host's facility
  platform::DesktopNotifier* second = nullptr;  // step 2, our own bus call
  std::string box_program = kMessageBoxProgram;  // step 3, looked up through PATH
  std::string parent_window;  // the main window's native id, or empty
};
// Null when a step showed the notification; else "Notification test
// failed: " and the failures joined with " | ".
Reply send_test_notification(bool force_argument, const NotifierChain& chain);

}  // namespace velorin::telemetry
