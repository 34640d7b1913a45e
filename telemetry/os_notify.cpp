/*
 * Shows desktop notifications and runs the stepwise test of the ways to show them. Both senders
 * take their icon from notification_icon, which looks in fixed places around the executable and
 * falls back to the theme name. The summary makes a single attempt through the host's notifier,
 * while the test goes on to the bus notifier and a message box, collecting the failure texts for
 * its reply. The box's arguments and the exit codes that count as closed are chosen per platform
 * at compile time.
 */
#include "telemetry/os_notify.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "agent/sidecar.h"
#include "platform/notifier.h"
#include "platform/owned_path.h"
#include "platform/path_utf8.h"
#include "platform/process.h"
#include "shell/trace.h"

namespace velorin::telemetry {
namespace {

namespace fs = std::filesystem;

void trace(const std::string& line) { shell::print_line(line); }

std::string icon_mark(const std::optional<std::string>& icon) { return icon ? "(icon)" : "(no icon)"; }

}  // namespace

// Only builds the paths, in order of preference; resolve_icon_path tests them. For
// /usr/lib/velorin-desktop the two ".." steps lead to /usr, so the first path lies under
// /usr/share/icons.
std::vector<fs::path> icon_candidates(const fs::path& exe_folder) {
  // The package puts the executable in PREFIX/lib/velorin-desktop/ and the
  // icon in the hicolor theme under PREFIX/share/; a build in the checkout
  // sits in build/ beside icons/. Nothing is looked for relative to the
  // working folder, which anyone may have chosen.
  return {
      exe_folder / ".." / ".." / "share" / "icons" / "hicolor" / "512x512" / "apps" / std::string(kIconName).append(".png"),
      exe_folder / ".." / "icons" / "icon.png",
      exe_folder / "icons" / "icon.png",
  };
}

std::optional<std::string> resolve_icon_path(const fs::path& exe_folder) {
  for (const auto& candidate : icon_candidates(exe_folder)) {
    std::error_code ec;
    // With the error_code form, a candidate that is missing or cannot be examined is passed over
    // instead of throwing.
    if (!fs::is_regular_file(candidate, ec)) continue;
    // Another user's picture would be shown under our name.
    if (auto why = platform::path_open_to_others(candidate)) {
      trace("[notify] icon skipped " + shell::quoted_form(platform::path_to_utf8(candidate)) + ": " + shell::plain_form(*why));
      continue;
    }
    return platform::path_to_utf8(candidate);
  }
  return std::nullopt;
}

std::string notification_icon() { return resolve_icon_path(agent::exe_dir()).value_or(kIconName); }

std::string escape_single_quotes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

// The body comes before the title because MessageBox.Show takes the text first and the caption
// second.
std::string powershell_message_box_script(const std::string& title, const std::string& body) {
  return "Add-Type -AssemblyName PresentationFramework; [System.Windows.MessageBox]::Show('" +
         escape_single_quotes(body) + "','" + escape_single_quotes(title) + "')";
}

#ifdef _WIN32
// The parent id is accepted to keep one signature on both platforms, but it has no effect here.
std::vector<std::string> message_box_args(const std::string& title, const std::string& body, const std::string&) {
  return {"-Command", powershell_message_box_script(title, body)};
}

bool message_box_closed(int exit_code) { return exit_code == 0; }
#else
std::vector<std::string> message_box_args(const std::string& title, const std::string& body,
                                          const std::string& parent) {
  // Title and text are joined to their options with "=", so a value that begins with a dash is
  // still read as the value.
  std::vector<std::string> args{"--info", "--no-markup", "--title=" + title, "--text=" + body};
  // Only a window id in digits is passed on.
  if (!parent.empty() && parent.find_first_not_of("0123456789") == std::string::npos) {
    // "4194307" becomes --attach=4194307, while "0x400003" fails the digit test and the box opens
    // without a parent.
    args.insert(args.end(), {"--modal", "--attach=" + parent});
  }
  return args;
}

bool message_box_closed(int exit_code) { return exit_code == 0 || exit_code == 1; }
#endif

// The variable can only switch forcing on: a true argument returns before it is read, and no value
// of it turns that off. The comparison is exact, so "TRUE" or "1 " does not count.
bool force_fallback_flag(bool argument) {
  if (argument) return true;
  const char* value = std::getenv(kForceFallbackVariable);
  if (value == nullptr) return false;
  std::string text(value);
  return text == "true" || text == "yes" || text == "1";
}

// Makes one attempt and has no fallback: a null host is an error at once, whereas in the test
// chain it is just a failed step.
Reply send_summary_notification(const std::string& title, const std::string& body, platform::DesktopNotifier* host) {
  if (host == nullptr) return fail("Desktop notifications are unavailable");
  auto shown = host->show({title, body, notification_icon()});
  if (!shown) return fail(shown.error());
  return Json(nullptr);
}

Reply send_test_notification(bool force_argument, const NotifierChain& chain) {
  const std::string icon = notification_icon();
  // With force on, the first two steps run but their success does not end the test, so the message
  // box decides the reply. Without it, the first step that succeeds returns.
  const bool force = force_fallback_flag(force_argument);
  trace(std::string("[notify-test] force_fallback=") + (force ? "true" : "false"));
  trace(icon == kIconName ? "[notify-test] icon name: " + shell::plain_form(icon) : "[notify-test] icon path: " + shell::plain_form(icon));
  const platform::DesktopNotification note{kTestTitle, kTestBody, icon};
  std::vector<std::string> failures;
  // Failures go to the trace at once and are also kept, in step order, for the final reply. Steps
  // that succeeded under force are traced only.
  auto failed = [&failures](std::string text) {
    trace(text);
    failures.push_back(std::move(text));
  };

  // Step 1: the host's facility, once, with the icon when there is one.
  std::expected<void, std::string> first = std::unexpected(std::string("no notification facility"));
  // A null pointer leaves the preset error text in place, so an absent notifier takes the same
  // path as one that failed; step 2 works the same way.
  if (chain.host) first = chain.host->show(note);
  if (first) {
    trace("[notify-test] host notification shown " + icon_mark(icon));
    if (!force) return Json(nullptr);
    trace("[notify-test] forced fallback notifier");
  } else {
    failed("[notify-test] host notification failed " + icon_mark(icon) + ": " + first.error());
  }

  // Step 2: our own call on the session bus, unattributed.
  std::expected<void, std::string> second = std::unexpected(std::string("no fallback notifier"));
  if (chain.second) second = chain.second->show(note);
  if (second) {
    trace("[notify-test] fallback notifier shown");
    if (!force) return Json(nullptr);
    trace("[notify-test] forced fallback active, trying the message box last");
  } else {
    failed("[notify-test] fallback notifier failed: " + second.error());
  }

  // Step 3: the message box; it answers when the user closes it.
  // The trace names the program that ran.
  const std::string box_name = shell::plain_form(std::filesystem::path(chain.box_program).filename().string());
  // Blocks until the box program ends, so the command's reply waits for the user to close the box.
  auto box = platform::run_in_foreground(chain.box_program,
                                         message_box_args(kTestTitle, kTestBody, chain.parent_window));
  // Three outcomes: the program could not be run, it ended with a code that counts as closed, or
  // it ended otherwise. The last covers a missing exit code, reported as "None"; an exit code 5
  // would read "Some(5)".
  if (!box) {
    failed("[notify-test] " + box_name + " failed: " + box.error());
  } else if (box->code && message_box_closed(*box->code)) {
    trace("[notify-test] " + box_name + " ok");
    return Json(nullptr);
  } else {
    std::string status = box->code ? "Some(" + std::to_string(*box->code) + ")" : std::string("None");
    failed("[notify-test] " + box_name + " failed with status " + status);
  }

  std::string joined;
  // The separator goes in front of all but the first text, so two failures read "a | b".
  for (const auto& f : failures) joined += (joined.empty() ? "" : " | ") + f;
  return fail("Notification test failed: " + (joined.empty() ? std::string("no details") : joined));
}

}  // namespace velorin::telemetry
