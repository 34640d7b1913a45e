#pragma once
// The one object behind WebHost and AppHandle, private to host/. Its
// members are defined by seam: the web context, page loading and the event
// loop in web_host.cpp, the bridge in bridge.cpp, the window's state, menu
// bar and tray in window_chrome.cpp, automation in automation.cpp.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/answer_memory.h"
#include "host/bridge.h"
#include "host/bridge_gate.h"
#include "host/desktop_appearance.h"
#include "host/frame_sight.h"
#include "host/page_call.h"
#include "host/page_watch.h"
#include "host/pending_events.h"
#include "host/state_watch.h"
#include "host/status_notifier.h"
#include "host/web_host.h"
#include "shell/ordered_calls.h"
#include "shell/run_switches.h"
#include "shell/task_pool.h"

namespace velorin::host {

inline constexpr std::string_view kPageOrigin = "velorin://app/";
// A large shared answer is handed to the page as a one-time address under
// this path instead of as text: the engine then reads the shared bytes as a
// response body and builds no script string of them in this process. A
// small one goes in the reply, which saves the page the request.
inline constexpr std::string_view kAnswerPath = "/.answer/";
// A shared answer this long or longer goes in shared memory or by address,
// not in the reply.
inline constexpr std::size_t kLargeAnswerBytes = 256 * 1024;

// Runs `fn` on the GTK thread (at once when already on it).
void run_on_loop(std::function<void()> fn);

// Finishes a scheme request with `bytes` (consumed) as its body; a
// document goes with `policy` as its content security policy.
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* mime_type,
                       const char* policy = nullptr);
void finish_not_found(WebKitURISchemeRequest* request, const std::string& why);

class GtkHost final : public WebHost, public shell::AppHandle {
 public:
  GtkHost(context::AppContext context, std::vector<HostPlugin> plugins, std::shared_ptr<shell::SyncProc> sync,
          shell::CommandTable commands, ShellHooks hooks, shell::RunSwitches switches)
      : context_(std::move(context)),
        plugins_(std::move(plugins)),
        sync_(sync ? std::move(sync) : std::make_shared<shell::SyncProc>()),
        commands_(std::move(commands)),
        hooks_(std::move(hooks)),
        switches_(std::move(switches)) {}

  std::expected<void, std::string> create_web_context();
  int run() override;
  shell::AppHandle& app() override { return *this; }

  // AppHandle
  std::expected<void, std::string> emit(const std::string& name, const Json& payload) override;
  bool has_main_window() override { return window_alive_.load(); }
  void show_main_window() override;
  void present_main_window_for_launch(const std::string& activation_token) override;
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
  std::expected<void, std::string> set_menu_bar(const std::vector<shell::MenuSection>& sections) override;
  std::expected<void, std::string> create_tray(const std::vector<shell::TrayItem>& items, shell::MenuHandler on_item) override;
  std::string main_window_native_id() override {
    unsigned long id = main_window_xid_.load();
    return id == 0 ? std::string() : std::to_string(id);
  }
  platform::DesktopNotifier* desktop_notifier() override {
    for (const auto& plugin : plugins_)
      if (plugin.notifier) return plugin.notifier.get();
    return nullptr;
  }

 private:
  // web_host.cpp: the web context, the scheme, the view and its page.
  void create_main_window();
  void load_page();
  void show_page_failure();
  std::string page_uri() const;
  bool from_our_page() const;
  void call_page(const std::string& body, GVariant* args);
  shell::CommandEnv env() { return shell::CommandEnv{*this, *sync_}; }
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_reload_clicked(GtkButton*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  // bridge.cpp: messages of the page, their answers and events to it.
  // The call of an admitted message, in either form; nothing for any other.
  std::optional<PageCall> admitted_call(JSCValue* message) const;
  void refuse(JSCValue* message, WebKitScriptMessageReply* reply);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  // A name answered on the event loop before the command table.
  struct SpecialName {
    std::string_view name;
    bool automation_only;
    void (GtkHost::*answer)(JSCContext* context, const PageCall& call, WebKitScriptMessageReply* reply);
  };
  static const SpecialName kSpecialNames[];
  void open_clipboard_grant(JSCContext* context, const PageCall& call, WebKitScriptMessageReply* reply);
  void close_clipboard_grant(JSCContext* context, const PageCall& call, WebKitScriptMessageReply* reply);
  void read_clipboard(JSCContext* context, const PageCall& call, WebKitScriptMessageReply* reply);
  bool grants_clipboard() const;
  void apply_clipboard_grant();
  void answer_later(std::shared_ptr<ReplySlot> slot, Reply answer);
  // The same for a call whose bridge takes texts from shared memory: a
  // large answer's text goes there, written on the answering thread.
  void answer_later(std::shared_ptr<ReplySlot> slot, Reply answer, bool takes_memory);
  // A command's answer made on the event loop, replied at once.
  void answer_now(JSCContext* context, WebKitScriptMessageReply* reply, const Reply& answer);
  // What the page said with a call of a shared answer.
  struct SharedCall {
    std::string known;   // the revision it holds
    bool takes_memory;   // its bridge takes texts from shared memory
    bool fresh;          // it asks for the text even if another of its calls is receiving it
  };
  void answer_later(std::shared_ptr<ReplySlot> slot, shell::SharedReply answer, SharedCall call);
  // An answer whose bytes go by a one-time address named in it (`url`).
  void answer_later(std::shared_ptr<ReplySlot> slot, shell::BytesReply answer);
  void answered(bool sent);
  void route_plugin(const std::string& name, const std::string& args_text, std::shared_ptr<ReplySlot> slot);
  Reply host_module(const PluginRoute& route, const Json& args);
  void route_event(const std::string& name, std::string payload_text);
  void deliver(const std::string& name, const std::string& payload_text);
  void serve_answer(WebKitURISchemeRequest* request, const std::string& token);
  bool from_our_document(WebKitURISchemeRequest* request) const;
  std::string hand_out(std::shared_ptr<const std::string> text, std::string mime = "application/json");
  std::string hand_over_in_memory(const shell::SharedAnswer& answer);
  void offer_ahead(const char* command, const shell::SharedAnswer& answer);
  // A new document starts without listeners and cannot know the addresses
  // handed to the old one.
  void forget_document();
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);

  // window_chrome.cpp: the window around the view, its menu bar and the tray.
  void create_window_chrome();
  void fit_window_to_view();
  void tell_window_hidden();
  std::vector<StatusNotifierPixmap> tray_pixmaps() const;
  void on_tray_hosted(bool hosted);
  void pop_up_tray_menu(int x, int y);
  static void on_window_destroyed(GtkWidget*, gpointer self);
  static void on_title_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_window_shown(GtkWidget*, gpointer self);
  static void on_window_hidden(GtkWidget*, gpointer self);
  static void on_window_realized(GtkWidget*, gpointer self);
  static gboolean on_window_mapped(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_sight_probe(gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);

  // automation.cpp: WebDriver's session and the tests' own names.
  void allow_automation();
  void emit_for_test(JSCContext* context, const PageCall& call, WebKitScriptMessageReply* reply);
  void feed_shell_event(JSCContext* context, const PageCall& call, WebKitScriptMessageReply* reply);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_close(WebKitWebView*, gpointer self);

  context::AppContext context_;
  std::vector<HostPlugin> plugins_;
  std::shared_ptr<shell::SyncProc> sync_;
  shell::CommandTable commands_;
  ShellHooks hooks_;
  // The state's memory made as it was read ahead: before the pool, so a
  // worker still making it ends before it goes.
  AnswerMemoryAhead memory_ahead_;
  // The plug-ins' calls that run in order; before the pool, so the pool's
  // workers end before it goes.
  shell::OrderedCalls ordered_plugin_calls_;
  shell::TaskPool pool_;
  const shell::RunSwitches switches_;
  std::unique_ptr<StateWatch> state_watch_;  // from the first page load on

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
  // The tray lives as long as the program; its menu handler with it. The
  // GTK menu is shown where a host asks the item to show its menu itself.
  std::unique_ptr<StatusNotifier> tray_;
  std::unique_ptr<DesktopAppearance> appearance_;
  GtkWidget* tray_menu_ = nullptr;
  // Hidden by a hide of ours (not minimised): a host that goes away then
  // must not leave the window out of reach.
  bool hidden_to_tray_ = false;
  // Where the window was when hidden, given back when it is shown; and
  // given again once it is mapped, where the window manager placed it anew.
  std::optional<std::pair<int, int>> kept_position_;
  std::optional<std::pair<int, int>> position_to_restore_;
  shell::MenuHandler tray_handler_;
  int exit_code_ = 0;
  bool first_call_seen_ = false;
  bool first_answer_sent_ = false;
  // The page's web process: its ends, and the message shown when it keeps
  // ending.
  PageWatch page_watch_;
  GtkWidget* page_failure_ = nullptr;
  bool window_iconified_ = false;
  // Wayland only: whether the compositor shows the window, looked at every
  // second while it is shown and not minimised.
  FrameSight sight_{std::chrono::seconds(3)};
  guint sight_probe_ = 0;
  // The main window's X11 id once it exists (0 elsewhere, as on Wayland).
  std::atomic<unsigned long> main_window_xid_{0};

  // GTK thread only: who may use the bridge and the clipboard.
  BridgeGate gate_{""};
  // GTK thread only: the page's listeners (event name -> listener ids) and
  // the events held until a name gets its first listener.
  std::map<std::string, std::set<std::int64_t>, std::less<>> listeners_;
  PendingEvents pending_;
  // GTK thread only: the texts of shared answers (and the bytes of answers
  // that carry them apart) whose one-time address the page has not fetched
  // yet, by the address's token.
  struct HandedOut {
    std::shared_ptr<const std::string> bytes;
    std::string mime;
  };
  std::map<std::string, HandedOut, std::less<>> handed_out_;
  // GTK thread only: the revision of the last large shared answer sent to
  // the current document. Another call of the page for it without naming it
  // is told it is on its way, unless it asks afresh: the page's calls that
  // overlap (at start, a poll beside a refresh) then carry and parse it once.
  std::string receiving_revision_;
  // GTK thread only: the page has read the large answer last sent to it
  // (or held one when it called), so the next one made ahead of its call
  // may go to it unasked. One at a time: a file rewritten faster than the
  // page reads it is parsed no more often in the page than it is read.
  bool ahead_wanted_ = false;
};

}  // namespace velorin::host
