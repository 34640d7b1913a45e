/*
 * Checks that a Python interpreter can import the agent's packages, and copies the program's proxy
 * settings into the description of a process about to start.
 */
#include "agent/environment.h"

#include "platform/path_utf8.h"
#include "platform/process.h"
#include "platform/text.h"
#include "request/transport.h"

namespace velorin::agent {

Reply test_environment(const std::optional<std::string>& python_path) {
  platform::ProcessSpec spec;
  spec.program = platform::path_from_utf8(python_path ? *python_path : std::string("python"));
  // The imports are the whole test: a missing package makes Python exit non-zero with its
  // traceback on the error stream, which becomes the reply.
  spec.args = {"-c", "import httpx,watchdog,plyer,velorin_desktop; print('ok')"};
  spec.search_path = true;
  auto finished = platform::run_to_end(spec);
  if (!finished) return fail(finished.error());
  if (finished->exit_code == 0) return Json("ok");
  return fail(platform::utf8_sanitize(finished->err));
}

void apply_network_env(platform::ProcessSpec& spec) {
#ifdef _WIN32
  // Environment names are case-insensitive there: one name is both.
  (void)spec;
#else
  request::ProxyEnvironment env = request::proxy_environment();
  for (const auto* setting : {&env.https, &env.http, &env.all, &env.no_proxy}) {
    // An unset proxy is skipped, so whatever the child inherits under those names is left alone.
    if (!setting->value) continue;
    spec.set_env(setting->lower, *setting->value);
    spec.set_env(setting->upper, *setting->value);
  }
#endif
}

void register_environment_commands(shell::CommandTable& table) {
  table.add("test_environment", [](const Args& a, shell::CommandEnv&) -> Reply {
    return test_environment(a.opt_text("pythonPath"));
  });
}

}  // namespace velorin::agent
