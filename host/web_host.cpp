#include "host/web_host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <gio/gunixfdlist.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "context/assets.h"
#include "context/package_type.h"
#include "host/answer_memory.h"
#include "host/bridge_gate.h"
#include "host/clipboard_text.h"
#include "host/context_menu.h"
#include "host/drop_guard.h"
#include "host/embedded_page_tuning.h"
#include "host/event_name.h"
#include "host/injected_scripts.h"
#include "host/page_watch.h"
#include "host/pending_events.h"
#include "host/web_data_folders.h"
#include "host/web_process/answer_channel.h"
#include "platform/process.h"
#include "platform/random.h"
#include "shell/app.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "shell/task_pool.h"
#include "shell/trace.h"
#include "shell/window.h"

namespace velorin {
namespace {

constexpr const char* kScheme = "velorin";
constexpr std::string_view kPageOrigin = "velorin://app/";
// A large shared answer is handed to the page as a one-time address under
// this path instead of as text: the engine then reads the shared bytes as a
// response body and builds no script string of them in this process. A
// small one goes in the reply, which saves the page the request.
constexpr std::string_view kAnswerPath = "/.answer/";
constexpr std::size_t kAnswerByAddressBytes = 256 * 1024;
// An address the page never fetched (a page gone, a caller that stopped)
// lets its text go after this long.
constexpr guint kAnswerLifeSeconds = 60;
// Only under automation: lets an end-to-end test make the host emit an event.
constexpr std::string_view kAutomationEmitCommand = "automation_emit_event";
// Only under automation: feeds a menu id, tray id or tray-icon event to the
// shell's real handlers, as a click would.
constexpr std::string_view kAutomationShellEventCommand = "automation_shell_event";
// The page's clipboard read, answered here on the GTK thread: GTK's text
// request reads every text target (the note dialog's paste, From Clipboard).
constexpr std::string_view kClipboardReadCommand = "read_clipboard_text";
// Sent by our bridge just before and just after the page reads or writes the
// clipboard.
constexpr std::string_view kClipboardGrantCommand = "grant_clipboard";
constexpr std::string_view kClipboardGrantEndCommand = "end_clipboard_grant";
// Our documents run our own script files only: no inline script and no
// javascript: address, whether a link, a drop or an address the page built
// from outside text holds it. Frames made inline inherit it.
constexpr const char* kDocumentPolicy = "script-src 'self'";
// Random bytes of the bridge key and of an answer address's id.
constexpr std::size_t kBridgeKeyBytes = 32;
constexpr std::size_t kAnswerIdBytes = 16;
// The widget name the open dialog finds its parent by.
constexpr const char* kMainWidgetName = "main";

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// The state benchmark's driver in the page (bench/state/), named by
// VELORIN_BENCH_PAGE_SCRIPT together with VELORIN_BENCH_STATE=1: it calls
// the bridge as the page does and writes its timings to the console.
void add_bench_page_script(WebKitUserContentManager* content, const gchar* const* allow) {
  const char* path = std::getenv("VELORIN_BENCH_PAGE_SCRIPT");
  if (!bench_phases_enabled() || path == nullptr) return;
  gchar* source = nullptr;
  if (!g_file_get_contents(path, &source, nullptr, nullptr)) return;
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(source);
}

// Runs `fn` on the GTK thread (at once when already on it).
void run_on_loop(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

bool bool_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  bool out = jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  g_object_unref(v);
  return out;
}

// Bytes over a shared text, without a copy; they keep the text alive.
// `released` runs once the bytes are let go (a response body read out).
GBytes* bytes_over(std::shared_ptr<const std::string> text, void (*released)() = nullptr) {
  struct Owner {
    std::shared_ptr<const std::string> text;
    void (*released)();
  };
  auto* owner = new Owner{std::move(text), released};
  return g_bytes_new_with_free_func(owner->text->data(), owner->text->size(),
                                    [](gpointer held) {
                                      auto* o = static_cast<Owner*>(held);
                                      if (o->released != nullptr) o->released();
                                      delete o;
                                    },
                                    owner);
}

// Finishes a scheme request with `bytes` (consumed) as its body; a
// document goes with `policy` as its content security policy.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* mime_type,
                       const char* policy = nullptr) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime_type);
  if (policy != nullptr) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy);
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// How a shared answer's reply carries it (ReplySlot::send).
struct SharedForm {
  enum class Kind { held, pending, text, memory, address };
  Kind kind = Kind::held;
  std::string token;  // the memory token or the address
};

// One page call waiting for its answer. WebKit's reply and script context
// may only be touched on the GTK thread, so they are released there.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() {
    if (reply_ == nullptr) return;
    auto* reply = reply_;
    auto* context = context_;
    run_on_loop([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // GTK thread only; the first answer wins.
  bool send(const Reply& answer) {
    if (reply_ == nullptr) return false;
    if (answer) {
      JSCValue* value = jsc_value_new_string(context_, answer_text(*answer).c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
    }
    release();
    return true;
  }

  // GTK thread only. A shared answer goes as {revision} and what `form`
  // says: nothing more (the page holds that revision), `pending` (another
  // of its calls is receiving it), its `text`, the `memory` token of the
  // shared memory its text went to, or the one-time `url` of its text. A
  // text comes with its members' `depths`.
  bool send(const SharedReply& answer, const SharedForm& form) {
    if (reply_ == nullptr) return false;
    if (!answer) {
      webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
      release();
      return true;
    }
    JSCValue* value = jsc_value_new_object(context_, nullptr, nullptr);
    auto set = [value](const char* name, JSCValue* member) {
      jsc_value_object_set_property(value, name, member);
      g_object_unref(member);
    };
    set("revision", jsc_value_new_string(context_, answer->revision.c_str()));
    switch (form.kind) {
      case SharedForm::Kind::held: break;
      case SharedForm::Kind::pending: set("pending", jsc_value_new_boolean(context_, TRUE)); break;
      case SharedForm::Kind::memory: set("memory", jsc_value_new_string(context_, form.token.c_str())); break;
      case SharedForm::Kind::address: set("url", jsc_value_new_string(context_, form.token.c_str())); break;
      case SharedForm::Kind::text: {
        // The engine reads the shared text in place.
        GBytes* bytes = bytes_over(answer->text);
        set("text", jsc_value_new_string_from_bytes(context_, bytes));
        g_bytes_unref(bytes);
        break;
      }
    }
    bool carries_text = form.kind == SharedForm::Kind::memory || form.kind == SharedForm::Kind::address ||
                        form.kind == SharedForm::Kind::text;
    if (carries_text && !answer->depths.empty()) set("depths", jsc_value_new_string(context_, answer->depths.c_str()));
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    release();
    return true;
  }

 private:
  void release() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkHost final : public WebHost, public AppHandle {
 public:
  GtkHost(AppContext context, std::vector<HostPlugin> plugins, std::shared_ptr<SyncProc> sync,
          CommandTable commands, ShellHooks hooks)
      : context_(std::move(context)),
        plugins_(std::move(plugins)),
        sync_(sync ? std::move(sync) : std::make_shared<SyncProc>()),
        commands_(std::move(commands)),
        hooks_(std::move(hooks)),
        automation_(env_flag("VELORIN_AUTOMATION")),
        bench_exit_(env_flag("VELORIN_BENCH_EXIT_AFTER_FIRST_COMMAND")) {}

  std::expected<void, std::string> create_web_context();
  int run() override;
  AppHandle& app() override { return *this; }

  // AppHandle
  std::expected<void, std::string> emit(const std::string& name, const Json& payload) override;
  bool has_main_window() override { return window_alive_.load(); }
  void show_main_window() override;
  void hide_main_window() override;
  void request_exit(int code) override;
  void minimize_main_window() override;
  std::optional<bool> main_window_maximized() override;
  void set_main_window_maximized(bool maximized) override;
  std::optional<bool> main_window_fullscreen() override;
  void set_main_window_fullscreen(bool fullscreen) override;
  void request_close_main_window() override;
  void run_script_in_main_window(const std::string& script) override;
  void exit_now(int code) override;
  std::expected<void, std::string> set_menu_bar(const std::vector<MenuSection>& sections) override;
  std::expected<void, std::string> create_tray(const std::vector<TrayItem>& items, MenuHandler on_item) override;
  platform::DesktopNotifier* desktop_notifier() override {
    for (const auto& plugin : plugins_)
      if (plugin.notifier) return plugin.notifier.get();
    return nullptr;
  }

 private:
  void create_main_window();
  std::string page_uri() const;
  bool from_our_page() const;
  bool admitted(JSCValue* message) const;
  bool grants_clipboard() const;
  void apply_clipboard_grant();
  void refuse(JSCValue* message, WebKitScriptMessageReply* reply);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  void answer_later(std::shared_ptr<ReplySlot> slot, Reply answer);
  // What the page said with a call of a shared answer.
  struct SharedCall {
    std::string known;   // the revision it holds
    bool takes_memory;   // its bridge takes texts from shared memory
    bool fresh;          // it asks for the text even if another of its calls is receiving it
  };
  void answer_later(std::shared_ptr<ReplySlot> slot, SharedReply answer, SharedCall call);
  void answered(bool sent);
  void route_plugin(const std::string& name, const std::string& args_text, std::shared_ptr<ReplySlot> slot);
  Reply host_module(const PluginRoute& route, const Json& args);
  void route_event(const std::string& name, std::string payload_text);
  void deliver(const std::string& name, const std::string& payload_text);
  CommandEnv env() { return CommandEnv{*this, *sync_}; }

  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  void serve_answer(WebKitURISchemeRequest* request, const std::string& token);
  bool from_our_document(WebKitURISchemeRequest* request) const;
  std::string hand_out(std::shared_ptr<const std::string> text);
  std::string hand_over_in_memory(const std::string& text);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_reload_clicked(GtkButton*, gpointer self);
  void load_page();
  void show_page_failure();
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_window_destroyed(GtkWidget*, gpointer self);
  static void on_automation_close(WebKitWebView*, gpointer self);
  static void on_title_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_window_shown(GtkWidget*, gpointer self);
  static void on_window_hidden(GtkWidget*, gpointer self);
  void tell_window_hidden();
  void call_page(const std::string& body, GVariant* args);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  Reply feed_shell_event(const Json& args);
  std::string write_tray_icon();

  AppContext context_;
  std::vector<HostPlugin> plugins_;
  std::shared_ptr<SyncProc> sync_;
  CommandTable commands_;
  ShellHooks hooks_;
  TaskPool pool_;
  const bool automation_;
  const bool bench_exit_;

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;  // menu bar above the view
  std::atomic<bool> window_alive_{false};
  std::atomic<bool> maximized_{false};
  std::atomic<bool> fullscreen_{false};
  // Set while the setup step runs: a hide then keeps the window from being
  // shown at all.
  bool starting_ = false;
  bool hidden_at_start_ = false;
  // The tray lives as long as the program; its menu handler with it.
  AppIndicator* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  MenuHandler tray_handler_;
  int exit_code_ = 0;
  bool first_call_seen_ = false;
  bool first_answer_sent_ = false;
  // The page's web process: its ends, and the message shown when it keeps
  // ending.
  PageWatch page_watch_;
  GtkWidget* page_failure_ = nullptr;
  bool window_iconified_ = false;

  // GTK thread only: who may use the bridge and the clipboard.
  BridgeGate gate_{""};
  // GTK thread only: the page's listeners (event name -> listener ids) and
  // the events held until a name gets its first listener.
  std::map<std::string, std::set<std::int64_t>, std::less<>> listeners_;
  PendingEvents pending_;
  // GTK thread only: the texts of shared answers whose one-time address the
  // page has not fetched yet, by the address's token.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> handed_out_;
  // GTK thread only: the revision of the last large shared answer sent to
  // the current document. Another call of the page for it without naming it
  // is told it is on its way, unless it asks afresh: the page's calls that
  // overlap (at start, a poll beside a refresh) then carry and parse it once.
  std::string receiving_revision_;
};

std::expected<void, std::string> GtkHost::create_web_context() {
  // The web view's own data (local storage, caches) lives outside the data
  // folder, which the data reset deletes, in folders of the user's alone.
  auto folders = prepare_web_data_folders(g_get_user_data_dir(), g_get_user_cache_dir());
  if (!folders) return std::unexpected(folders.error());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folders->data.c_str(), "base-cache-directory", folders->cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings_for_embedded_page();
  web_context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  if (web_context_ == nullptr) return std::unexpected("the web context could not be created");
  tune_context_for_embedded_page(web_context_);

  // The page's web process takes large answers from shared memory through
  // our module, when it is installed beside the program; without it they go
  // by address.
  std::filesystem::path modules = platform::own_executable_path().parent_path() / answer_channel::kModuleFolder;
  std::error_code missing;
  if (std::filesystem::is_directory(modules, missing)) {
    webkit_web_context_set_web_extensions_directory(web_context_, modules.c_str());
  }
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkHost::serve_asset, this, nullptr);
  // A secure context: local storage and navigator.clipboard need it.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_),
                                                        kScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkHost::on_automation_started), this);
  }

  auto key = platform::random_hex(kBridgeKeyBytes);
  if (!key) return std::unexpected("the bridge key could not be made: " + key.error());
  gate_ = BridgeGate(*key);
  content_ = webkit_user_content_manager_new();
  const gchar* allow[] = {"velorin://app/*", nullptr};
  for (const std::string& text : injected_scripts(gate_.key(), automation_, bench_phases_enabled())) {
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
  std::string marker(frame_marker_script());
  WebKitUserScript* marker_script = webkit_user_script_new(
      marker.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, marker_script);
  webkit_user_script_unref(marker_script);
  add_bench_page_script(content_, allow);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandlerName, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkHost::on_message), this);
  return {};
}

void GtkHost::create_main_window() {
  const WindowDescription& desc = context_.main_window();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                       nullptr));
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkHost::on_web_process_terminated), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkHost::on_permission_request), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&trim_engine_context_menu), nullptr);
  // Another program's drop reaches the page only when it carries files.
  guard_view_drops(GTK_WIDGET(view_));
  // Script reaches the clipboard only while our bridge holds a grant (see
  // apply_clipboard_grant): the engine's own switch is for every frame.
  webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view_), FALSE);
  // Screenshots through WebDriver need the composited path (see the tuning's
  // header); a test that takes them asks for it.
  tune_view_for_embedded_page(webkit_web_view_get_settings(view_),
                              automation_ && env_flag("VELORIN_TEST_COMPOSITING"));
  // The start-up benchmark reads the page's own mark of its first drawn
  // screen from the console.
  if (bench_startup_enabled() || bench_phases_enabled()) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
  }
  // WebDriver ends a session by closing its browsing context.
  if (automation_) g_signal_connect(view_, "close", G_CALLBACK(&GtkHost::on_automation_close), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(&GtkHost::on_title_changed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, kMainWidgetName);
  gtk_window_set_title(GTK_WINDOW(window_), desc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), desc.inner_width, desc.inner_height);
  gtk_window_set_resizable(GTK_WINDOW(window_), desc.resizable);
  WindowIcon icon = context_.default_window_icon();
  if (!icon.rgba.empty()) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(layout_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkHost::on_window_destroyed), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkHost::on_window_state), this);
  g_signal_connect(window_, "show", G_CALLBACK(&GtkHost::on_window_shown), this);
  g_signal_connect(window_, "hide", G_CALLBACK(&GtkHost::on_window_hidden), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHost::on_delete_event), this);
  window_alive_.store(true);
  load_page();
}

void GtkHost::load_page() {
  webkit_web_view_load_uri(view_, page_uri().c_str());
  // The page asks for the state as it starts: the file is read meanwhile,
  // while the page loads, and its first call finds the copy made or being
  // made.
  pool_.submit(Lane::Local, [] {
    bench_phase("state read ahead");
    (void)read_state();
  });
}

void GtkHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                          : "was ended";
  if (host->page_watch_.ended(PageWatch::Clock::now()) == PageWatch::Next::give_up) {
    std::fprintf(stdout, "[web-process] the page's web process %s again; not reloading\n", why);
    std::fflush(stdout);
    host->show_page_failure();
    return;
  }
  std::fprintf(stdout, "[web-process] the page's web process %s; loading the page again\n", why);
  std::fflush(stdout);
  // Not from inside the signal: the view finishes its own clean-up first.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<GtkHost*>(self)->load_page();
        return G_SOURCE_REMOVE;
      },
      host);
}

// A plain message in place of the page, with a way to load it again.
void GtkHost::show_page_failure() {
  if (page_failure_ == nullptr) {
    page_failure_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(page_failure_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(page_failure_, GTK_ALIGN_CENTER);
    GtkWidget* label = gtk_label_new("The window's page stopped working three times within a minute.");
    GtkWidget* button = gtk_button_new_with_label("Reload");
    g_signal_connect(button, "clicked", G_CALLBACK(&GtkHost::on_reload_clicked), this);
    gtk_box_pack_start(GTK_BOX(page_failure_), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page_failure_), button, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(layout_), page_failure_, TRUE, TRUE, 0);
  }
  gtk_widget_hide(GTK_WIDGET(view_));
  gtk_widget_show_all(page_failure_);
  // Enter reloads at once.
  GList* children = gtk_container_get_children(GTK_CONTAINER(page_failure_));
  if (GList* last = g_list_last(children)) gtk_widget_grab_focus(GTK_WIDGET(last->data));
  g_list_free(children);
}

void GtkHost::on_reload_clicked(GtkButton*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  host->page_watch_.reset();
  gtk_widget_hide(host->page_failure_);
  gtk_widget_show(GTK_WIDGET(host->view_));
  host->load_page();
}

int GtkHost::run() {
  {
    // The engine's network process starts with the view, its web process
    // with the first load.
    PrivateFileMask engine_files;
    create_main_window();
  }
  bench_mark("view created");
  if (hooks_.setup) {
    starting_ = true;
    auto done = hooks_.setup(*this);
    starting_ = false;
    if (!done) {
      print_error_line("error while running the setup step: " + done.error());
      return 1;
    }
  }
  gtk_widget_show_all(layout_);
  // The view keeps its own size; the menu bar adds to the window's.
  const WindowDescription& desc = context_.main_window();
  int extra = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(layout_));
  for (GList* it = children; it != nullptr; it = it->next) {
    if (it->data == static_cast<gpointer>(view_)) continue;
    int natural = 0;
    gtk_widget_get_preferred_height(GTK_WIDGET(it->data), nullptr, &natural);
    extra += natural;
  }
  g_list_free(children);
  gtk_window_set_default_size(GTK_WINDOW(window_), desc.inner_width, desc.inner_height + extra);
  if (desc.visible && !hidden_at_start_) gtk_widget_show(window_);
  bench_mark("window shown");
  gtk_main();
  return exit_code_;
}

std::string GtkHost::page_uri() const { return std::string(kPageOrigin) + context_.main_window().content; }

// The view shows our page's own document (not another file of our origin).
bool GtkHost::from_our_page() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_page_document(uri, page_uri());
}

void GtkHost::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr ? raw_path : "";
  if (path.starts_with(kAnswerPath)) {
    static_cast<GtkHost*>(self)->serve_answer(request, path.substr(kAnswerPath.size()));
    return;
  }
  std::expected<Asset, std::string> asset =
      uri.starts_with(kPageOrigin) ? resolve_asset(path) : std::unexpected("asset not found: " + path);
  if (!asset) {
    finish_not_found(request, asset.error());
    return;
  }
  const bool document = std::string_view(asset->mime_type).starts_with("text/html");
  finish_with_bytes(request, g_bytes_new(asset->bytes.data(), asset->bytes.size()), asset->mime_type.c_str(),
                    document ? kDocumentPolicy : nullptr);
}

// A request of our own page's document: our view showing our page, on our
// origin, and no other origin named by the engine (a sandboxed frame's
// fetch says "null").
bool GtkHost::from_our_document(WebKitURISchemeRequest* request) const {
  if (webkit_uri_scheme_request_get_web_view(request) != view_ || !from_our_page()) return false;
  if (!std::string_view(webkit_uri_scheme_request_get_uri(request)).starts_with(kPageOrigin)) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::string_view own = kPageOrigin.substr(0, kPageOrigin.size() - 1);  // no trailing slash
  return origin == nullptr || origin == own;
}

// Served once, to our page only; a refused request leaves the address to
// the page. The response reads the shared text in place.
void GtkHost::serve_answer(WebKitURISchemeRequest* request, const std::string& token) {
  auto it = handed_out_.find(token);
  if (it == handed_out_.end() || !from_our_document(request)) {
    finish_not_found(request, "answer not found");
    return;
  }
  bench_phase("answer address requested");
  GBytes* bytes = bytes_over(std::move(it->second), [] { bench_phase("answer body carried"); });
  handed_out_.erase(it);
  finish_with_bytes(request, bytes, "application/json");
}

// GTK thread only. A fresh address for `text`, kept until it is fetched, the
// page starts a new document, or its life ends.
// Without random bytes there is no address: the text then goes in the reply.
std::string GtkHost::hand_out(std::shared_ptr<const std::string> text) {
  auto id = platform::random_hex(kAnswerIdBytes);
  if (!id) return "";
  std::string token = std::move(*id);
  handed_out_[token] = std::move(text);
  struct Expiry {
    GtkHost* host;
    std::string token;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kAnswerLifeSeconds,
      [](gpointer data) -> gboolean {
        auto* expiry = static_cast<Expiry*>(data);
        expiry->host->handed_out_.erase(expiry->token);
        return G_SOURCE_REMOVE;
      },
      new Expiry{this, token}, [](gpointer data) { delete static_cast<Expiry*>(data); });
  return std::string(kPageOrigin) + std::string(kAnswerPath.substr(1)) + token;
}

// GTK thread only. Sends `text` in shared memory to the page's web process,
// whose module hands it to our bridge's receiver in the top document under
// a fresh token; answers the token, or nothing when no memory or random
// bytes were to be had (the text then goes by address). The message leaves
// before the reply that names its token, on the same channel.
std::string GtkHost::hand_over_in_memory(const std::string& text) {
  auto token = platform::random_hex(kAnswerIdBytes);
  if (!token) return "";
  auto fd = memory_file_with(text);
  if (!fd) return "";
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&*fd, 1);  // takes the descriptor
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      answer_channel::kAnswerMessage, g_variant_new("(st)", token->c_str(), static_cast<guint64>(text.size())), fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
  return *token;
}

gboolean GtkHost::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
  static_cast<GtkHost*>(self)->receive(message, reply);
  return TRUE;
}

bool GtkHost::admitted(JSCValue* message) const {
  return jsc_value_is_object(message) && gate_.admits(string_property(message, "key"), from_our_page());
}

// Nothing of the message but the frame's marker is read, and the answer
// carries nothing but the refusal.
void GtkHost::refuse(JSCValue* message, WebKitScriptMessageReply* reply) {
  std::string protocol = jsc_value_is_object(message) ? string_property(message, "frame") : std::string();
  ForeignFrame kind = classify_frame(protocol);
  if (gate_.first_refusal(kind)) {
    std::fprintf(stdout, "[bridge] refused a message from %s; further ones from such frames are refused unlogged\n",
                 std::string(describe(kind)).c_str());
    std::fflush(stdout);
  }
  webkit_script_message_reply_return_error_message(reply, "calls are accepted only from the embedded page");
}

void GtkHost::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  if (!admitted(message)) {
    refuse(message, reply);
    return;
  }
  std::string name = string_property(message, "cmd");
  if (bench_phases_enabled()) bench_phase(name + " arrived");
  if (!first_call_seen_) {
    first_call_seen_ = true;
    bench_mark("first command received");
  }
  if (name == kClipboardGrantCommand || name == kClipboardGrantEndCommand) {
    if (name == kClipboardGrantCommand) {
      gate_.open_clipboard_grant(BridgeGate::Clock::now());
      // A grant never closed ends by itself.
      g_timeout_add(
          static_cast<guint>(std::chrono::milliseconds(BridgeGate::kClipboardGrantLife).count()) + 50,
          [](gpointer self) -> gboolean {
            static_cast<GtkHost*>(self)->apply_clipboard_grant();
            return G_SOURCE_REMOVE;
          },
          this);
    } else {
      gate_.close_clipboard_grant();
    }
    // The engine applies the switch before the reply reaches the page.
    apply_clipboard_grant();
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return;
  }
  std::string args_text = string_property(message, "args");
  bool bytes = bool_property(message, "bytes");
  auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(message));

  if (is_plugin_command(name)) {
    route_plugin(name, args_text, std::move(slot));
    return;
  }
  // Past the bridge key above, which only our top document holds: a frame
  // inside the page cannot read the clipboard through this either.
  if (name == kClipboardReadCommand) {
    request_clipboard_text([this, slot](std::string text) { answer_later(slot, Json(std::move(text))); });
    return;
  }
  if (automation_ && name == kAutomationEmitCommand) {
    Json args = Json::parse(args_text, nullptr, false);
    Reply answer = fail("automation_emit_event needs a text `event`");
    if (args.is_object() && args.contains("event") && args["event"].is_string()) {
      auto sent = emit(args["event"].get<std::string>(), args.value("payload", Json()));
      answer = sent ? Reply(Json()) : fail(sent.error());
    }
    answer_later(std::move(slot), std::move(answer));
    return;
  }
  if (automation_ && name == kAutomationShellEventCommand) {
    // Handlers run on the GTK thread, as a click would run them.
    run_on_loop([this, slot = std::move(slot), args_text]() mutable {
      Json args = Json::parse(args_text, nullptr, false);
      answer_later(std::move(slot), feed_shell_event(args.is_object() ? args : Json::object()));
    });
    return;
  }
  // Only the name is compared here; the arguments are parsed in the task.
  Call call;
  call.name = name;
  call.args_text = std::move(args_text);
  call.bytes_payload = bytes;
  call.answer = [this, slot](Reply answer) { answer_later(slot, std::move(answer)); };
  call.shared_answer = [this, slot, shared = SharedCall{string_property(message, "known"),
                                                       bool_property(message, "memory"),
                                                       bool_property(message, "fresh")}](SharedReply answer) {
    answer_later(slot, std::move(answer), shared);
  };
  if (!dispatch_command(commands_, pool_, env(), std::move(call))) {
    answer_later(std::move(slot), fail(command_not_found(name)));
  }
}

void GtkHost::answer_later(std::shared_ptr<ReplySlot> slot, Reply answer) {
  run_on_loop([this, slot = std::move(slot), answer = std::move(answer)] { answered(slot->send(answer)); });
}

void GtkHost::answer_later(std::shared_ptr<ReplySlot> slot, SharedReply answer, SharedCall call) {
  run_on_loop([this, slot = std::move(slot), answer = std::move(answer), call = std::move(call)] {
    bench_phase("shared answer on the event loop");
    SharedForm form;
    if (answer && answer->revision != call.known) {
      bool large = answer->text->size() >= kAnswerByAddressBytes;
      if (large && !call.fresh && answer->revision == receiving_revision_) {
        form.kind = SharedForm::Kind::pending;
      } else if (large) {
        form.token = call.takes_memory ? hand_over_in_memory(*answer->text) : std::string();
        if (!form.token.empty()) {
          form.kind = SharedForm::Kind::memory;
          bench_phase("shared answer in memory");
        } else {
          form.kind = SharedForm::Kind::address;
          form.token = hand_out(answer->text);
        }
        receiving_revision_ = answer->revision;
      } else {
        form.kind = SharedForm::Kind::text;
      }
    }
    answered(slot->send(answer, form));
    bench_phase("shared answer replied");
  });
}

void GtkHost::answered(bool sent) {
  if (!sent || first_answer_sent_) return;
  first_answer_sent_ = true;
  bench_mark("first command answered");
  if (bench_exit_) {
    std::fputs("[bench] first command answered\n", stdout);
    std::fflush(stdout);
    request_exit(0);
  }
}

void GtkHost::route_plugin(const std::string& name, const std::string& args_text, std::shared_ptr<ReplySlot> slot) {
  PluginCaller caller{context_.main_window().label, context_.main_window().webview_label, true};
  PluginRoute route = route_plugin_call(name, caller, plugins_);
  switch (route.kind) {
    case PluginRoute::Kind::refused:
      answer_later(std::move(slot), fail(route.refusal));
      return;
    case PluginRoute::Kind::host_module: {
      Json args = Json::parse(args_text, nullptr, false);
      answer_later(std::move(slot), host_module(route, args.is_object() ? args : Json::object()));
      return;
    }
    case PluginRoute::Kind::plugin: {
      const HostPlugin* plugin = route.plugin;
      pool_.submit(Lane::Local, [this, plugin, command = route.command, args_text, slot] {
        Json args = Json::parse(args_text, nullptr, false);
        CommandEnv e = env();
        Reply answer;
        try {
          answer = plugin->invoke(command, args.is_discarded() ? Json() : args, e);
        } catch (const std::exception& error) {
          answer = fail(error.what());
        }
        answer_later(slot, std::move(answer));
      }, [this, slot](const std::string& why) { answer_later(slot, fail(why)); });
      return;
    }
  }
}

Reply GtkHost::host_module(const PluginRoute& route, const Json& args) {
  if (route.module == "app") {
    if (route.command == "name") return Json(context_.package.name);
    if (route.command == "version") return Json(context_.package.version.text());
    if (route.command == "bundle_type") {
      std::string type = package_type();
      return type.empty() ? Json() : Json(type);
    }
    return Json(context_.identifier);
  }
  // event: listen / unlisten
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || !is_valid_event_name(event->get<std::string>())) {
    return fail(std::string(kInvalidEventNameText));
  }
  std::string name = event->get<std::string>();
  const char* id_key = route.command == "listen" ? "handler" : "eventId";
  auto id = args.find(id_key);
  if (id == args.end() || !id->is_number_integer()) return fail(std::string("missing listener id `") + id_key + "`");
  if (route.command == "listen") {
    bool first = !listeners_.contains(name);
    listeners_[name].insert(id->get<std::int64_t>());
    if (first) {
      for (const std::string& payload : pending_.take(name)) deliver(name, payload);
    }
  } else if (auto it = listeners_.find(name); it != listeners_.end()) {
    it->second.erase(id->get<std::int64_t>());
    if (it->second.empty()) listeners_.erase(it);
  }
  return Json();
}

std::expected<void, std::string> GtkHost::emit(const std::string& name, const Json& payload) {
  if (!is_valid_event_name(name)) return std::unexpected(std::string(kInvalidEventNameText));
  if (!window_alive_.load()) return std::unexpected("the main window is gone");
  run_on_loop([this, name, text = answer_text(payload)]() mutable { route_event(name, std::move(text)); });
  return {};
}

void GtkHost::route_event(const std::string& name, std::string payload_text) {
  if (listeners_.contains(name)) {
    deliver(name, payload_text);
  } else if (!pending_.hold(name, std::move(payload_text))) {
    print_line("[event] too many held events; one of " + name + " dropped");
  }
}

void GtkHost::deliver(const std::string& name, const std::string& payload_text) {
  if (view_ == nullptr || !from_our_page()) return;
  // Name and payload travel as arguments of a fixed function, never as script text.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  std::string body = std::string("window.") + std::string(kDeliverEventFunction) + "(event, payload);";
  call_page(body, g_variant_builder_end(&args));
}

void GtkHost::show_main_window() {
  run_on_loop([this] {
    if (window_ == nullptr || !window_alive_.load()) return;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  });
}

void GtkHost::hide_main_window() {
  run_on_loop([this] {
    if (window_ == nullptr || !window_alive_.load()) return;
    if (starting_) hidden_at_start_ = true;
    gtk_widget_hide(window_);
  });
}

void GtkHost::minimize_main_window() {
  run_on_loop([this] {
    if (window_ != nullptr && window_alive_.load()) gtk_window_iconify(GTK_WINDOW(window_));
  });
}

std::optional<bool> GtkHost::main_window_maximized() {
  if (!window_alive_.load()) return std::nullopt;
  return maximized_.load();
}

void GtkHost::set_main_window_maximized(bool maximized) {
  run_on_loop([this, maximized] {
    if (window_ == nullptr || !window_alive_.load()) return;
    if (maximized) gtk_window_maximize(GTK_WINDOW(window_)); else gtk_window_unmaximize(GTK_WINDOW(window_));
  });
}

std::optional<bool> GtkHost::main_window_fullscreen() {
  if (!window_alive_.load()) return std::nullopt;
  return fullscreen_.load();
}

void GtkHost::set_main_window_fullscreen(bool fullscreen) {
  run_on_loop([this, fullscreen] {
    if (window_ == nullptr || !window_alive_.load()) return;
    if (fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_)); else gtk_window_unfullscreen(GTK_WINDOW(window_));
  });
}

void GtkHost::request_close_main_window() {
  // Through delete-event, exactly like the title-bar button.
  run_on_loop([this] {
    if (window_ != nullptr && window_alive_.load()) gtk_window_close(GTK_WINDOW(window_));
  });
}

void GtkHost::run_script_in_main_window(const std::string& script) {
  run_on_loop([this, script] {
    if (view_ == nullptr || !window_alive_.load()) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void GtkHost::exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

std::expected<void, std::string> GtkHost::set_menu_bar(const std::vector<MenuSection>& sections) {
  if (layout_ == nullptr) return std::unexpected("the main window has no place for a menu bar");
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuSection& section : sections) {
    GtkWidget* top = gtk_menu_item_new_with_label(section.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& item : section.items) {
      if (item.id.empty() && item.edit_action.empty()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.edit_action.empty()) {
        // The view's own editing commands; the keys already reach the view,
        // so the shortcut is only shown.
        struct Edit {
          const char* action;
          const char* command;
          guint key;
        };
        static constexpr Edit kEdits[] = {{"cut", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x},
                                          {"copy", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c},
                                          {"paste", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v},
                                          {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a}};
        for (const Edit& edit : kEdits) {
          if (item.edit_action != edit.action) continue;
          GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
          if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), edit.key, GDK_CONTROL_MASK);
          g_object_set_data(G_OBJECT(entry), "velorin-edit", const_cast<char*>(edit.command));
          g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                             auto* host = static_cast<GtkHost*>(self);
                             auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "velorin-edit"));
                             if (host->view_ != nullptr && command != nullptr) {
                               webkit_web_view_execute_editing_command(host->view_, command);
                             }
                           }),
                           this);
        }
      } else {
        g_object_set_data_full(G_OBJECT(entry), "velorin-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                           auto* host = static_cast<GtkHost*>(self);
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "velorin-id"));
                           if (host->hooks_.menu && id != nullptr) host->hooks_.menu(*host, id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_box_pack_start(GTK_BOX(layout_), bar, FALSE, FALSE, 0);
  return {};
}

std::string GtkHost::write_tray_icon() {
  WindowIcon icon = context_.default_window_icon();
  if (icon.rgba.empty()) return "";
  std::string dir = std::string(g_get_user_cache_dir()) + "/velorin-desktop/tray";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return "";
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  std::string path = dir + "/velorin-desktop-tray.png";
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  // Written with the umask's mode; it is ours alone like its folder.
  if (saved) (void)g_chmod(path.c_str(), 0600);
  return saved ? dir : "";
}

std::expected<void, std::string> GtkHost::create_tray(const std::vector<TrayItem>& items, MenuHandler on_item) {
  tray_handler_ = std::move(on_item);
  tray_menu_ = gtk_menu_new();
  g_object_ref_sink(tray_menu_);
  GtkWidget* first = nullptr;
  for (const TrayItem& item : items) {
    GtkWidget* entry = item.check ? gtk_check_menu_item_new_with_label(item.label.c_str())
                                  : gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(entry), "velorin-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                       auto* host = static_cast<GtkHost*>(self);
                       auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "velorin-id"));
                       if (host->tray_handler_ && id != nullptr) host->tray_handler_(*host, id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), entry);
    if (first == nullptr) first = entry;
  }
  gtk_widget_show_all(tray_menu_);

  // A fresh id per start; no title and no tooltip. Without a status-notifier
  // host the indicator simply stays unseen.
  std::string id = "velorin-desktop-" + std::to_string(g_get_monotonic_time());
  std::string icon_dir = write_tray_icon();
  indicator_ = icon_dir.empty()
                   ? app_indicator_new(id.c_str(), "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                   : app_indicator_new_with_path(id.c_str(), "velorin-desktop-tray",
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (indicator_ == nullptr) return std::unexpected("the tray icon could not be created");
  app_indicator_set_menu(indicator_, GTK_MENU(tray_menu_));
  // The indicator gives no left click (a click opens the menu); a middle
  // click activates the first item, which shows the window.
  if (first != nullptr) app_indicator_set_secondary_activate_target(indicator_, first);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

Reply GtkHost::feed_shell_event(const Json& args) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto id = text("menu")) {
    if (hooks_.menu) hooks_.menu(*this, *id);
    return Json(nullptr);
  }
  if (auto id = text("tray")) {
    if (tray_handler_) tray_handler_(*this, *id);
    return Json(nullptr);
  }
  if (auto kind = text("trayIcon")) {
    TrayIconEvent event = TrayIconEvent::other;
    if (*kind == "click") event = TrayIconEvent::left_click_up;
    if (*kind == "double_click") event = TrayIconEvent::left_double_click;
    if (*kind == "secondary") event = TrayIconEvent::secondary_activate;
    if (hooks_.tray_icon) hooks_.tray_icon(*this, event);
    return Json(nullptr);
  }
  return fail("automation_shell_event needs a text `menu`, `tray` or `trayIcon`");
}

void GtkHost::request_exit(int code) {
  run_on_loop([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
}

void GtkHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document starts without listeners (events wait for its own) and
  // cannot know the addresses handed to the old one.
  auto* host = static_cast<GtkHost*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    host->listeners_.clear();
    host->handed_out_.clear();
    host->receiving_revision_.clear();
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  bench_mark("page committed");
  // A document the response check did not see (about:blank has no
  // response) is replaced by our page.
  if (!host->from_our_page()) {
    std::fprintf(stdout, "[host] the main frame left our page; loading it again\n");
    std::fflush(stdout);
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* again = static_cast<GtkHost*>(self);
          if (again->view_ != nullptr && !again->from_our_page()) again->load_page();
          return G_SOURCE_REMOVE;
        },
        host);
  }
}

bool GtkHost::grants_clipboard() const { return gate_.grants_clipboard(BridgeGate::Clock::now(), from_our_page()); }

// The clipboard (the note dialog's paste, the diagnostics copy, which writes
// after awaiting the report, when the click's activation has lapsed) is open
// to script only while our bridge holds a grant.
void GtkHost::apply_clipboard_grant() {
  if (view_ == nullptr) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  gboolean open = grants_clipboard() ? TRUE : FALSE;
  if (webkit_settings_get_javascript_can_access_clipboard(settings) != open) {
    webkit_settings_set_javascript_can_access_clipboard(settings, open);
  }
}

// A read the engine asks about follows the same grant; every other request
// keeps the web view's default answer.
gboolean GtkHost::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  auto* host = static_cast<GtkHost*>(self);
  if (host->grants_clipboard()) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host->context_.package.name.c_str());
  const SemVer& v = host->context_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkHost::on_automation_create_view), self);
}

WebKitWebView* GtkHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkHost*>(self)->view_;
}

void GtkHost::on_automation_close(WebKitWebView*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (host->window_ != nullptr) gtk_widget_destroy(host->window_);
}

// The window shows the page's title; an empty one keeps the context's.
void GtkHost::on_title_changed(GObject*, GParamSpec*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (host->window_ == nullptr || host->view_ == nullptr) return;
  const char* title = webkit_web_view_get_title(host->view_);
  const std::string& fallback = host->context_.main_window().title;
  gtk_window_set_title(GTK_WINDOW(host->window_), title != nullptr && *title != '\0' ? title : fallback.c_str());
}

gboolean GtkHost::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  host->maximized_.store((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  host->fullscreen_.store((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  host->window_iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  host->tell_window_hidden();
  return FALSE;
}

void GtkHost::on_window_shown(GtkWidget*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  host->window_iconified_ = false;
  host->tell_window_hidden();
}

void GtkHost::on_window_hidden(GtkWidget*, gpointer self) { static_cast<GtkHost*>(self)->tell_window_hidden(); }

void GtkHost::tell_window_hidden() {
  if (view_ == nullptr || window_ == nullptr || !from_our_page()) return;
  bool hidden = !gtk_widget_get_visible(window_) || window_iconified_;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // The engine takes no boolean arguments: the state travels as a string.
  g_variant_builder_add(&args, "{sv}", "state", g_variant_new_string(hidden ? "hidden" : "visible"));
  std::string body = "if (window." + std::string(kWindowHiddenFunction) + ") window." +
                     std::string(kWindowHiddenFunction) + "(state === 'hidden');";
  call_page(body, g_variant_builder_end(&args));
}

// Runs a fixed function body of the page with `args` (a floating vardict,
// consumed). A refused call is logged: the page would never hear of it.
void GtkHost::call_page(const std::string& body, GVariant* args) {
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, args, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          print_line(std::string("[host] page call failed: ") + error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

void GtkHost::on_window_destroyed(GtkWidget*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  host->window_alive_.store(false);
  host->window_ = nullptr;
  host->view_ = nullptr;
  host->layout_ = nullptr;
  // The last window is gone: the program ends.
  gtk_main_quit();
}

gboolean GtkHost::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (!host->hooks_.window) return FALSE;
  return host->hooks_.window(*host, WindowEvent::close_requested) == CloseVerdict::refuse ? TRUE : FALSE;
}

gboolean GtkHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The main frame shows our page only: an inline document (data:, blob:,
    // about:) is for frames inside it, our other files are the page's.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (raw != nullptr && is_page_document(raw, static_cast<GtkHost*>(self)->page_uri())) return FALSE;
    std::fprintf(stdout, "[host] the main frame was kept from leaving our page\n");
    std::fflush(stdout);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw != nullptr ? raw : "";
  std::string_view view(uri);
  bool ours = view.starts_with(kPageOrigin);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Frames of our own page may hold inline documents; nothing else loads.
    if (ours || view.starts_with("about:") || view.starts_with("data:") || view.starts_with("blob:")) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  // A web or mail link followed by the page opens outside, under the same
  // rule as open_url; a refusal is dropped.
  if (!ours) (void)open_url(uri);
  return TRUE;
}

}  // namespace

HostBuilder::HostBuilder(AppContext context) : context_(std::move(context)) {}

HostBuilder& HostBuilder::plugin(HostPlugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

HostBuilder& HostBuilder::manage(std::shared_ptr<SyncProc> sync) {
  sync_ = std::move(sync);
  return *this;
}

HostBuilder& HostBuilder::commands(CommandTable table) {
  commands_ = std::move(table);
  return *this;
}

HostBuilder& HostBuilder::on_menu_event(MenuHandler handler) {
  hooks_.menu = std::move(handler);
  return *this;
}

HostBuilder& HostBuilder::on_tray_icon_event(TrayIconHandler handler) {
  hooks_.tray_icon = std::move(handler);
  return *this;
}

HostBuilder& HostBuilder::on_window_event(WindowEventHandler handler) {
  hooks_.window = std::move(handler);
  return *this;
}

HostBuilder& HostBuilder::setup(SetupStep step) {
  hooks_.setup = std::move(step);
  return *this;
}

std::expected<std::unique_ptr<WebHost>, std::string> HostBuilder::build() {
  // Command-line arguments are not handed to GTK: they change nothing.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  auto host = std::make_unique<GtkHost>(std::move(context_), std::move(plugins_), std::move(sync_),
                                        std::move(commands_), std::move(hooks_));
  if (auto made = host->create_web_context(); !made) return std::unexpected(made.error());
  return std::unique_ptr<WebHost>(std::move(host));
}

}  // namespace velorin
