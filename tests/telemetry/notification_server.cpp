/*
 * Runs a recording notification service on a D-Bus session bus and can start a private bus for it.
 * The service connects to the address in DBUS_SESSION_BUS_ADDRESS, so that variable must be set
 * before a server is constructed. Construction starts a thread with its own GLib loop and waits
 * until it has finished setting up. Incoming calls are handled on that thread and meet the
 * caller's reads and settings in one shared state behind a mutex. Destruction stops the loop,
 * joins the thread and only then frees the state.
 */
#include "tests/telemetry/notification_server.h"

#include <gio/gio.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace velorin::testing {

namespace {

// GDBus checks incoming arguments against these signatures, so the handler can unpack them without
// checks of its own. A change to Notify here must be matched in the format string that unpacks it.
const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

long g_bus_pid = 0;

void stop_bus() {
  // The pid stays 0 until a bus has started, and kill with 0 would signal this process's whole
  // group.
  if (g_bus_pid > 0) ::kill(static_cast<pid_t>(g_bus_pid), SIGTERM);
}

}  // namespace

// The mutex guards the calls, the switches and the ready flag. The context and loop pointers are
// set by the server thread before it raises that flag, so the constructor's wait makes them
// visible to the owner.
struct NotificationServer::State {
  mutable std::mutex mutex;
  std::condition_variable ready_cv;
  bool ready = false;
  std::vector<NotifyCall> calls;
  bool refuse_attributed = false;
  bool refuse_bare = false;
  bool body_markup = false;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::uint32_t next_id = 1;
};

void start_private_session_bus() {
  // With --fork the command returns while the daemon lives on, so closing the pipe does not wait
  // for the daemon's end. Address and pid come on the same output, the address first, and are read
  // in that order.
  FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (out == nullptr) throw std::runtime_error("dbus-daemon did not start");
  char address[512] = {0};
  char pid[64] = {0};
  if (std::fgets(address, sizeof address, out) == nullptr || std::fgets(pid, sizeof pid, out) == nullptr) {
    ::pclose(out);
    throw std::runtime_error("dbus-daemon printed no address");
  }
  ::pclose(out);
  // fgets keeps the line end, which must not become part of the address; strtol stops at it by
  // itself.
  std::string text(address);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
  g_bus_pid = std::strtol(pid, nullptr, 10);
  // The forked daemon would otherwise outlive the test process.
  std::atexit(stop_bus);
}

namespace {

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<NotificationServer::State*>(data);
  std::lock_guard lock(state->mutex);
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "body");
    if (state->body_markup) g_variant_builder_add(&caps, "s", "body-markup");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    return;
  }
  if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velorin", "1", "1.2"));
    return;
  }
  if (g_strcmp0(method, "CloseNotification") == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // The interface declares four methods and three have been answered above, so this is Notify.
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 timeout = 0;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  // "&s" lends strings that belong to the parameters and must not be freed; the two iterators are
  // allocated and are freed below. The call record copies the text it keeps.
  g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
  NotifyCall call{app, summary, body, "", ""};
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      if (g_strcmp0(key, "desktop-entry") == 0) call.desktop_entry = g_variant_get_string(value, nullptr);
      if (g_strcmp0(key, "image-path") == 0) call.image_path = g_variant_get_string(value, nullptr);
    }
    // Each step of the iterator hands over a new reference to the value, whatever its type, so it
    // is released outside the type check.
    g_variant_unref(value);
  }
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  const bool attributed = !call.desktop_entry.empty();
  // Recorded before the refusal, so a test also sees the attempts that were turned down.
  state->calls.push_back(call);
  if ((attributed && state->refuse_attributed) || (!attributed && state->refuse_bare)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused by test server");
    return;
  }
  // Ids start at 1, and a refused call uses none up.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", state->next_id++));
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

}  // namespace

NotificationServer::NotificationServer() : state_(new State) {
  // The thread holds the state pointer itself rather than the server object; the state outlives it
  // because the destructor joins before deleting.
  thread_ = std::thread([state = state_] {
    state->context = g_main_context_new();
    // GDBus delivers calls to the context that is the thread's default at registration. Without
    // this push they would go to the global context, which this thread does not run.
    g_main_context_push_thread_default(state->context);
    state->loop = g_main_loop_new(state->context, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus != nullptr) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // The object is registered before the name is requested, so a client that finds the name
      // owned also finds the object behind it.
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &kVtable, state,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
    } else {
      g_error_free(error);
    }
    {
      std::lock_guard lock(state->mutex);
      // Raised after a failed connection too, or the constructor would wait forever. Calls that
      // arrive before the loop runs stay queued in its context.
      state->ready = true;
    }
    state->ready_cv.notify_all();
    g_main_loop_run(state->loop);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(state->context);
  });
  std::unique_lock lock(state_->mutex);
  // The condition also covers a thread that became ready before this wait began.
  state_->ready_cv.wait(lock, [this] { return state_->ready; });
}

NotificationServer::~NotificationServer() {
  // The quit is queued on the loop's context and so runs inside the loop. A direct quit could come
  // before the loop had started and be lost.
  g_main_context_invoke(state_->context, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, state_->loop);
  // The thread uses the loop, the context and the state until it ends, so none may be released
  // before the join.
  thread_.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
  delete state_;
}

std::vector<NotifyCall> NotificationServer::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

void NotificationServer::configure(bool refuse_attributed, bool refuse_bare, bool body_markup) {
  std::lock_guard lock(state_->mutex);
  // Clearing and switching under one lock means that later calls() results hold only calls handled
  // under the new settings. Notification ids are not reset.
  state_->calls.clear();
  state_->refuse_attributed = refuse_attributed;
  state_->refuse_bare = refuse_bare;
  state_->body_markup = body_markup;
}

}  // namespace velorin::testing
