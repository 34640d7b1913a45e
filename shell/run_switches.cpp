/*
 * Builds a RunSwitches from named text values through a lookup passed in, so the same parsing and
 * gating rules work on the process environment or any other source.
 */
#include "shell/run_switches.h"

#include <cstdlib>
#include <string_view>

namespace velorin::shell {
namespace {

// Exact match: null, an empty value, "true" and "01" all count as off.
bool is_one(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

// A whole positive number of milliseconds; anything else leaves the rule.
std::optional<std::chrono::milliseconds> milliseconds(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  long ms = std::strtol(text, &end, 10);
  // The whole text must be used up: "250ms" stops at 'm' and is refused, as are "0" and "-5".
  if (end == text || *end != '\0' || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

RunSwitches run_switches_from(const std::function<const char*(const char*)>& variable) {
  RunSwitches s;
  s.automation = is_one(variable("VELORIN_AUTOMATION"));
  if (s.automation) {
    s.test_compositing = is_one(variable("VELORIN_TEST_COMPOSITING"));
    s.test_own_dialogs = is_one(variable("VELORIN_TEST_OWN_DIALOGS"));
    s.test_stall = milliseconds(variable("VELORIN_TEST_STALL_MS"));
  }
  s.bench_exit_after_first_command = is_one(variable("VELORIN_BENCH_EXIT_AFTER_FIRST_COMMAND"));
  s.bench_startup = is_one(variable("VELORIN_BENCH_STARTUP"));
  s.allow_core_dumps = is_one(variable("VELORIN_ALLOW_CORE_DUMPS"));
  s.bench_state = is_one(variable("VELORIN_BENCH_STATE"));
  // The cold switch needs only bench_state, while the page script also needs automation, which
  // must therefore be set by now.
  if (s.bench_state) {
    // A script added to the top page with the bridge: never in a normal run.
    if (const char* path = variable("VELORIN_BENCH_PAGE_SCRIPT"); path && s.automation) s.bench_page_script = path;
    s.bench_state_cold = is_one(variable("VELORIN_BENCH_STATE_COLD"));
  }
  return s;
}

RunSwitches read_run_switches() {
  // Each pointer is parsed or copied before the next lookup, so none outlives getenv's storage.
  return run_switches_from([](const char* name) { return std::getenv(name); });
}

}  // namespace velorin::shell
