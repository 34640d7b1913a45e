#include "host/web_host.h"

#include <gio/gunixfdlist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "context/assets.h"
#include "host/context_menu.h"
#include "host/desktop_appearance.h"
#include "host/drop_guard.h"
#include "host/embedded_page_tuning.h"
#include "host/gtk_host.h"
#include "host/injected_scripts.h"
#include "host/script_dialog.h"
#include "host/web_data_folders.h"
#include "host/web_process/answer_channel.h"
#include "platform/files.h"
#include "platform/owned_path.h"
#include "platform/path_utf8.h"
#include "platform/process.h"
#include "platform/random.h"
#include "shell/app.h"
#include "shell/bench_marks.h"
#include "shell/trace.h"
#include "shell/window.h"

namespace velorin::host {
namespace {

// Why the module folder is not the user's alone: the folder on its whole
// way, or an entry in it; nothing when it is.
std::optional<std::string> modules_open_to_others(const std::filesystem::path& folder) {
  if (auto why = platform::path_open_to_others(folder)) return why;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (auto why = platform::path_open_to_others(entry.path())) return why;
  }
  if (ec) return platform::path_to_utf8(folder) + ": " + platform::os_error_text(ec.value());
  return std::nullopt;
}


constexpr const char* kScheme = "velorin";
// Our documents run our own script files only: no inline script and no
// javascript: address, whether a link, a drop or an address the page built
// from outside text holds it. Frames made inline inherit it.
constexpr const char* kDocumentPolicy = "script-src 'self'";
// Random bytes of the bridge key.
constexpr std::size_t kBridgeKeyBytes = 32;

// The state benchmark's driver in the page (bench/state/), named by
// VELORIN_BENCH_PAGE_SCRIPT together with VELORIN_BENCH_STATE=1, only under
// automation (shell/run_switches.cpp): it calls the bridge as the page does
// and writes its timings to the console.
void add_bench_page_script(WebKitUserContentManager* content, const std::optional<std::string>& path,
                           const gchar* const* allow) {
  if (!path) return;
  gchar* source = nullptr;
  if (!g_file_get_contents(path->c_str(), &source, nullptr, nullptr)) return;
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(source);
}

}  // namespace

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

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* mime_type,
                       const char* policy) {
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
    // The engine loads every module the folder holds, one added later too:
    // only a folder no one else can write into, holding nothing another
    // user could have changed.
    if (auto why = modules_open_to_others(modules)) {
      shell::print_line("[web-process] module folder skipped: " + *why);
    } else {
      webkit_web_context_set_web_extensions_directory(web_context_, modules.c_str());
    }
  }
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkHost::serve_asset, this, nullptr);
  // A secure context: local storage and navigator.clipboard need it.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_),
                                                        kScheme);
  if (switches_.automation) allow_automation();

  auto key = platform::random_hex(kBridgeKeyBytes);
  if (!key) return std::unexpected("the bridge key could not be made: " + key.error());
  gate_ = BridgeGate(*key);
  content_ = webkit_user_content_manager_new();
  const gchar* allow[] = {"velorin://app/*", nullptr};
  for (const std::string& text : injected_scripts(gate_.key(), switches_.automation, shell::bench::phases_on(),
                                                     shell::bench::page_console_wanted())) {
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
  add_bench_page_script(content_, switches_.bench_page_script, allow);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandlerName, nullptr);
  std::string signal = std::string("script-message-with-reply-received::").append(kBridgeHandlerName);
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkHost::on_message), this);
  return {};
}

void GtkHost::create_main_window() {
  // The desktop's dark style, before the view first draws.
  appearance_ = follow_desktop_appearance();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", switches_.automation ? TRUE : FALSE,
                                       nullptr));
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkHost::on_web_process_terminated), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkHost::on_permission_request), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&trim_engine_context_menu), nullptr);
  // Confirm and prompt as dialogs of the program's own, titled with its name.
  g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
                     auto* host = static_cast<GtkHost*>(self);
                     // WebDriver answers the engine's dialogs only.
                     if (host->switches_.automation && !host->switches_.test_own_dialogs) return FALSE;
                     GtkWindow* parent = host->window_ != nullptr ? GTK_WINDOW(host->window_) : nullptr;
                     return show_script_dialog(parent, host->context_.package.name.c_str(), dialog) ? TRUE : FALSE;
                   }),
                   this);
  // Another program's drop reaches the page only when it carries files.
  guard_view_drops(GTK_WIDGET(view_));
  // Script reaches the clipboard only while our bridge holds a grant (see
  // apply_clipboard_grant): the engine's own switch is for every frame.
  webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view_), FALSE);
  // Screenshots through WebDriver need the composited path (see the tuning's
  // header); a test that takes them asks for it.
  tune_view_for_embedded_page(webkit_web_view_get_settings(view_), switches_.test_compositing);
  // The start-up benchmark reads the page's own mark of its first drawn
  // screen from the console.
  if (shell::bench::page_console_wanted()) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
  }
  // WebDriver ends a session by closing its browsing context.
  if (switches_.automation) g_signal_connect(view_, "close", G_CALLBACK(&GtkHost::on_automation_close), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(&GtkHost::on_title_changed), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(&GtkHost::on_page_message), this);

  create_window_chrome();
  window_alive_.store(true);
  load_page();
}

void GtkHost::load_page() {
  webkit_web_view_load_uri(view_, page_uri().c_str());
  if (!hooks_.answer_ahead) return;
  // The page asks for it as it starts: it is read meanwhile, while the page
  // loads, and its first call finds it made or being made.
  pool_.submit(shell::Lane::Local, [read = hooks_.answer_ahead->read] {
    shell::bench::phase("state read ahead");
    (void)read();
  });
  // And again whenever its file changes, so the page's next call after the
  // file was rewritten finds it made.
  if (!state_watch_ && !switches_.bench_state_cold) {
    const shell::AnswerAhead& ahead = *hooks_.answer_ahead;
    state_watch_ = std::make_unique<StateWatch>(ahead.folder, ahead.file_name, ahead.settles_in,
                                                [this](std::function<void()> done) {
      pool_.submit(
          shell::Lane::Local,
          [this, done] {
            shell::bench::phase("state read ahead on change");
            shell::SharedAnswer answer = hooks_.answer_ahead->read();
            // Its shared memory too, for the call that will want it, and
            // offered to the page at once.
            if (answer.text->size() >= kLargeAnswerBytes) {
              memory_ahead_.prepare(answer.revision, *answer.text);
              run_on_loop([this, answer] { offer_ahead(hooks_.answer_ahead->command.c_str(), answer); });
            }
            done();
          },
          [done](const std::string&) { done(); });
    });
  }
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
  shell::bench::mark("view created");
  if (hooks_.setup) {
    starting_ = true;
    auto done = hooks_.setup(*this);
    starting_ = false;
    if (!done) {
      shell::print_error_line("error while running the setup step: " + done.error());
      return 1;
    }
  }
  gtk_widget_show_all(layout_);
  fit_window_to_view();
  const context::WindowDescription& desc = context_.main_window();
  if (desc.visible && !hidden_at_start_) gtk_widget_show(window_);
  shell::bench::mark("window shown");
  gtk_main();
  return exit_code_;
}

std::string GtkHost::page_uri() const { return std::string(kPageOrigin) + context_.main_window().content; }

// The view shows our page's own document (not another file of our origin).
bool GtkHost::from_our_page() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_page_document(uri, page_uri());
}

namespace {

// Replies to the web process's ask for bytes with the memory `fd` (taken)
// holding `size` of them, or with none (fd < 0); lets go of `message`.
void reply_with_bytes(WebKitUserMessage* message, int fd, std::size_t size) {
  WebKitUserMessage* reply;
  if (fd >= 0) {
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    reply = webkit_user_message_new_with_fd_list(answer_channel::kBytesMessage,
                                                 g_variant_new("(t)", static_cast<guint64>(size)), fds);
    g_object_unref(fds);
  } else {
    reply = webkit_user_message_new(answer_channel::kBytesMessage, g_variant_new("(t)", guint64{0}));
  }
  webkit_user_message_send_reply(message, reply);
  g_object_unref(message);
}

}  // namespace

// The page's web process asks for the bytes of a one-time address (see
// answer_channel.h): they go in one shared memory, written on a worker (the
// first touch of 20 MB of fresh memory takes tens of milliseconds), and the
// address is used up. An answer's text stays the bridge's to fetch.
gboolean GtkHost::on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (std::string_view(webkit_user_message_get_name(message)) != answer_channel::kBytesMessage) return FALSE;
  auto* host = static_cast<GtkHost*>(self);
  g_object_ref(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")) || !host->from_our_page()) {
    reply_with_bytes(message, -1, 0);
    return TRUE;
  }
  const char* given = nullptr;
  g_variant_get(parameters, "(&s)", &given);
  auto it = host->handed_out_.find(std::string_view(given));
  if (it == host->handed_out_.end() || it->second.mime == "application/json" || !it->second.bytes ||
      it->second.bytes->empty()) {
    reply_with_bytes(message, -1, 0);
    return TRUE;
  }
  std::string token = it->first;
  HandedOut out = std::move(it->second);
  host->handed_out_.erase(it);
  // Without the memory the address serves them again, until its life ends.
  auto keep_address = [host, token, out]() { host->handed_out_.try_emplace(token, out); };
  host->pool_.submit(
      shell::Lane::Local,
      [message, bytes = out.bytes, keep_address] {
        auto made = memory_file_with(*bytes);
        int fd = made ? *made : -1;
        run_on_loop([message, fd, size = bytes->size(), keep_address] {
          if (fd < 0) keep_address();
          reply_with_bytes(message, fd, size);
        });
      },
      [message, keep_address](const std::string&) {
        run_on_loop([message, keep_address] {
          keep_address();
          reply_with_bytes(message, -1, 0);
        });
      });
  return TRUE;
}

void GtkHost::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr ? raw_path : "";
  if (path.starts_with(kAnswerPath)) {
    static_cast<GtkHost*>(self)->serve_answer(request, path.substr(kAnswerPath.size()));
    return;
  }
  std::expected<context::Asset, std::string> asset =
      uri.starts_with(kPageOrigin) ? context::resolve_asset(path) : std::unexpected("asset not found: " + path);
  if (!asset) {
    finish_not_found(request, asset.error());
    return;
  }
  const bool document = std::string_view(asset->mime_type).starts_with("text/html");
  finish_with_bytes(request, g_bytes_new(asset->bytes.data(), asset->bytes.size()), asset->mime_type.c_str(),
                    document ? kDocumentPolicy : nullptr);
}

void GtkHost::run_script_in_main_window(const std::string& script) {
  run_on_loop([this, script] {
    if (view_ == nullptr || !window_alive_.load()) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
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
          shell::print_line(std::string("[host] page call failed: ") + error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

void GtkHost::request_exit(int code) {
  run_on_loop([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
}

void GtkHost::exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void GtkHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document starts without listeners (events wait for its own) and
  // cannot know the addresses handed to the old one.
  auto* host = static_cast<GtkHost*>(self);
  if (event == WEBKIT_LOAD_STARTED) host->forget_document();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  shell::bench::mark("page committed");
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
  if (!ours) (void)shell::open_url(uri);
  return TRUE;
}

HostBuilder::HostBuilder(context::AppContext context) : context_(std::move(context)) {}

HostBuilder& HostBuilder::plugin(HostPlugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

HostBuilder& HostBuilder::manage(std::shared_ptr<shell::SyncProc> sync) {
  sync_ = std::move(sync);
  return *this;
}

HostBuilder& HostBuilder::commands(shell::CommandTable table) {
  commands_ = std::move(table);
  return *this;
}

HostBuilder& HostBuilder::on_menu_event(shell::MenuHandler handler) {
  hooks_.menu = std::move(handler);
  return *this;
}

HostBuilder& HostBuilder::on_tray_icon_event(shell::TrayIconHandler handler) {
  hooks_.tray_icon = std::move(handler);
  return *this;
}

HostBuilder& HostBuilder::on_window_event(shell::WindowEventHandler handler) {
  hooks_.window = std::move(handler);
  return *this;
}

HostBuilder& HostBuilder::switches(shell::RunSwitches switches) {
  switches_ = std::move(switches);
  return *this;
}

HostBuilder& HostBuilder::answer_ahead(shell::AnswerAhead ahead) {
  hooks_.answer_ahead = std::move(ahead);
  return *this;
}

HostBuilder& HostBuilder::setup(shell::SetupStep step) {
  hooks_.setup = std::move(step);
  return *this;
}

std::expected<std::unique_ptr<WebHost>, std::string> HostBuilder::build() {
  // One name for the window everywhere: the Wayland app_id (the program
  // name), the X11 WM_CLASS (name and class) and the launcher entry's file
  // name and StartupWMClass are all the application identifier.
  g_set_prgname(context_.identifier.c_str());
  // Command-line arguments are not handed to GTK: they change nothing.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  // After GTK's start, which sets the class to the name with its first
  // letter upper case.
  gdk_set_program_class(context_.identifier.c_str());
  auto host = std::make_unique<GtkHost>(std::move(context_), std::move(plugins_), std::move(sync_),
                                        std::move(commands_), std::move(hooks_), std::move(switches_));
  if (auto made = host->create_web_context(); !made) return std::unexpected(made.error());
  return std::unique_ptr<WebHost>(std::move(host));
}

}  // namespace velorin::host
