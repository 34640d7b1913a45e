/*
 * Lets WebDriver drive the host's existing page and lets tests raise events or imitate menu and
 * tray input. Once automation is allowed on the web context, each session that starts is given the
 * package's name and version and is wired to receive the main view. The two test calls arrive
 * through the bridge's special names and answer through a ReplySlot, so their replies take the
 * same road as those of ordinary commands.
 */
#include "host/automation.h"

#include <memory>
#include <optional>
#include <string>

#include "host/bridge.h"
#include "host/gtk_host.h"

namespace velorin::host {

// The keys are tried in the order written here and the first holding text decides: {"menu": 5,
// "tray": "x"} goes to the tray. An unset handler still answers null, so success does not prove
// that anything ran.
Reply feed_shell_event(shell::AppHandle& app, const ShellHooks& hooks, const shell::MenuHandler& on_tray_item, const Json& args) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto id = text("menu")) {
    if (hooks.menu) hooks.menu(app, *id);
    return Json(nullptr);
  }
  if (auto id = text("tray")) {
    if (on_tray_item) on_tray_item(app, *id);
    return Json(nullptr);
  }
  if (auto kind = text("trayIcon")) {
    // An unknown kind is delivered as `other`, not refused.
    shell::TrayIconEvent event = shell::TrayIconEvent::other;
    if (*kind == "click") event = shell::TrayIconEvent::left_click_up;
    if (*kind == "double_click") event = shell::TrayIconEvent::left_double_click;
    if (*kind == "secondary") event = shell::TrayIconEvent::secondary_activate;
    if (hooks.tray_icon) hooks.tray_icon(app, event);
    return Json(nullptr);
  }
  return fail("automation_shell_event needs a text `menu`, `tray` or `trayIcon`");
}

void GtkHost::allow_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkHost::on_automation_started), this);
}

void GtkHost::emit_for_test(JSCContext* context, const PageCall& call, WebKitScriptMessageReply* reply) {
  auto slot = std::make_shared<ReplySlot>(reply, context);
  // Unparsable text gives a discarded value instead of throwing; that is no object, so the refusal
  // below stands.
  Json args = Json::parse(call.args, nullptr, false);
  Reply answer = fail("automation_emit_event needs a text `event`");
  if (args.is_object() && args.contains("event") && args["event"].is_string()) {
    // A missing payload goes out as null. Success means emit accepted the event, not that a
    // listener received it.
    auto sent = emit(args["event"].get<std::string>(), args.value("payload", Json()));
    answer = sent ? Reply(Json()) : fail(sent.error());
  }
  answer_later(std::move(slot), std::move(answer));
}

void GtkHost::feed_shell_event(JSCContext* context, const PageCall& call, WebKitScriptMessageReply* reply) {
  auto slot = std::make_shared<ReplySlot>(reply, context);
  // Handlers run on the GTK thread, as a click would run them.
  run_on_loop([this, slot = std::move(slot), args_text = call.args]() mutable {
    Json args = Json::parse(args_text, nullptr, false);
    // The `host::` prefix is needed: inside this member the plain name finds the member itself.
    // Arguments that are no object become an empty one and get the usual refusal.
    answer_later(std::move(slot),
                 host::feed_shell_event(*this, hooks_, tray_handler_, args.is_object() ? args : Json::object()));
  });
}

void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host->context_.package.name.c_str());
  const context::SemVer& v = host->context_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkHost::on_automation_create_view), self);
}

WebKitWebView* GtkHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  // Returning the existing view makes the driver work on the real page, not a blank one.
  return static_cast<GtkHost*>(self)->view_;
}

void GtkHost::on_automation_close(WebKitWebView*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (host->window_ != nullptr) gtk_widget_destroy(host->window_);
}

}  // namespace velorin::host
