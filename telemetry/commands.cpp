/*
 * Binds metric, diagnostics and notification functions to named entries in the command table. Each
 * handler reads its arguments by name, passes them on and returns the callee's Reply unchanged.
 * The two notification handlers also take the host's notifier from the environment's app.
 */
#include "telemetry/commands.h"

#include "platform/notifier.h"
#include "shell/app.h"
#include "telemetry/diagnostics.h"
#include "telemetry/journal.h"
#include "telemetry/os_notify.h"
#include "telemetry/upload.h"

namespace velorin::telemetry {

void register_telemetry_commands(shell::CommandTable& table) {
  table.add("record_client_metric", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto kind = a.opt_text("kind");
    auto event = a.text("event");
    auto payload = a.opt_any("payload");
    return telemetry::record_client_metric(kind, event, payload);
  });
  table.add("clear_diagnostics_metrics",
            [](const Args&, shell::CommandEnv&) -> Reply { return telemetry::clear_diagnostics_metrics(); });
  table.add("upload_pending_metrics", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto api_base = a.opt_text("apiBase");
    auto limit = a.opt_count("limit");
    return telemetry::upload_pending_metrics(api_base, limit);
  });
  table.add("get_diagnostics_report",
            [](const Args&, shell::CommandEnv&) -> Reply { return telemetry::get_diagnostics_report(); });
  table.add("send_summary_notification", [](const Args& a, shell::CommandEnv& env) -> Reply {
    auto title = a.text("title");
    auto body = a.text("body");
    return telemetry::send_summary_notification(title, body, env.app.desktop_notifier());
  });
  table.add("send_test_notification", [](const Args& a, shell::CommandEnv& env) -> Reply {
    // A missing forceFallback counts as false here, but send_test_notification still consults the
    // environment variable, so the fallback can be forced without it.
    bool force = a.opt_flag("forceFallback").value_or(false);
    // This local owns the bus notifier and the chain only borrows its raw pointer, so it has to
    // stay in scope until send_test_notification returns.
    auto second = platform::make_bus_notifier();
    telemetry::NotifierChain chain;
    chain.host = env.app.desktop_notifier();
    chain.second = second.get();
    chain.parent_window = env.app.main_window_native_id();
    return telemetry::send_test_notification(force, chain);
  });
  // Names the one command here whose handler sends an HTTP request.
  table.calls_service({"upload_pending_metrics"});
}

}  // namespace velorin::telemetry
