#include "shell/close_policy.h"

#include "shell/config.h"

namespace velorin::shell {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

CloseVerdict handle_window_event(AppHandle& app, WindowEvent event) {
  if (event != WindowEvent::close_requested) return CloseVerdict::allow;
  // Read afresh on every request; the token is not needed here.
  DesktopConfig cfg = load_config_without_token();
  std::string behavior = normalize_close_behavior(cfg.close_behavior);
  if (behavior == "ask" && !cfg.close_behavior_prompted) {
    (void)app.emit("close-policy-requested", Json{{"first_time", true}});
    return CloseVerdict::refuse;
  }
  if (behavior == "quit") return CloseVerdict::allow;
  app.hide_main_window();
  return CloseVerdict::refuse;
}

std::string close_decision(const std::string& action) {
  std::size_t begin = 0;
  std::size_t end = action.size();
  while (begin < end && is_space(action[begin])) ++begin;
  while (end > begin && is_space(action[end - 1])) --end;
  std::string word;
  for (std::size_t i = begin; i < end; ++i) {
    char c = action[i];
    word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return word == "quit" ? "quit" : "hide_to_tray";
}

void register_close_policy_commands(CommandTable& table) {
  table.add("resolve_close_behavior_decision", [](const Args& a, CommandEnv& env) -> Reply {
    std::string decision = close_decision(a.text("action"));
    bool remember = a.opt_flag("remember").value_or(false);
    auto saved = update_config([&](DesktopConfig& cfg) -> std::expected<void, std::string> {
      cfg.close_behavior_prompted = true;
      if (remember) cfg.close_behavior = decision;
      return {};
    });
    // A choice to remember that could not be saved is not carried out: the
    // page keeps the question open and says why. Without Remember only the
    // question's coming back next time is at stake, so the window goes.
    if (!saved && remember) return fail(saved.error());
    if (decision == "quit") {
      env.app.request_exit(0);
    } else if (env.app.has_main_window()) {
      env.app.hide_main_window();
    }
    return Json(nullptr);
  });
}

}  // namespace velorin::shell
