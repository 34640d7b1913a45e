/*
 * Builds the autostart and dialog plug-ins, each an invoke closure that turns a command and its
 * JSON arguments into a Reply. An "open" call passes through dialog_options, the FileChooser and
 * dialog_answer in turn. The GTK chooser shows its dialog on the main loop while the calling
 * thread waits on a future. Each closure shares ownership of its backend, which therefore lives as
 * long as the plug-in.
 */
#include "host/plugins.h"

#include <future>

#include <gtk/gtk.h>

#include "platform/files.h"
#include "shell/config.h"
#include "shell/dispatch.h"

namespace velorin::host {
namespace {

Reply unknown(const std::string& command) { return fail(shell::command_not_found(command)); }

// The main window, found by the widget name the host gives it.
GtkWindow* main_gtk_window() {
  // The list is ours to free but the widgets in it are not. Without a window of that name the
  // result is null, and the dialog opens without a parent.
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWidget* widget = GTK_WIDGET(it->data);
    if (g_strcmp0(gtk_widget_get_name(widget), "main") == 0) {
      found = GTK_WINDOW(widget);
      break;
    }
  }
  g_list_free(windows);
  return found;
}

class GtkChooser final : public FileChooser {
 public:
  // Must be called off the GTK thread: there, waiting for the result would block the very loop
  // that has to deliver the dialog's response.
  std::optional<std::vector<std::string>> choose(const DialogOptions& options) override {
    auto answer = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
    auto result = answer->get_future();
    // Holds its own copy of the options and passes to the loop, where on_response deletes it.
    auto* request = new Request{options, answer};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkChooser::open_on_loop, request, nullptr);
    return result.get();
  }

 private:
  struct Request {
    DialogOptions options;
    std::shared_ptr<std::promise<std::optional<std::vector<std::string>>>> answer;
  };

  static gboolean open_on_loop(gpointer data) {
    auto* request = static_cast<Request*>(data);
    const DialogOptions& o = request->options;
    GtkFileChooserAction action =
        o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = !o.title.empty() ? o.title.c_str() : (o.directory ? "Choose a folder" : "Choose a file");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, main_gtk_window(), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, o.multiple ? TRUE : FALSE);
    // The answer is made of file names, which a remote location may not have.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!o.default_path.empty()) {
      // A folder is opened itself; any other path is taken as a file to select within its folder.
      if (g_file_test(o.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, o.default_path.c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, o.default_path.c_str());
      }
    }
    g_signal_connect(dialog, "response", G_CALLBACK(&GtkChooser::on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // Runs once per request; a second run would open another dialog on the same request.
    return G_SOURCE_REMOVE;
  }

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<Request*>(data);
    // Stays empty when the user cancels or closes the dialog, which dialog_answer turns into null.
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* it = names; it != nullptr; it = it->next) {
        paths.emplace_back(static_cast<char*>(it->data));
      }
      // The paths were copied into strings above, so the list and its names can both go.
      g_slist_free_full(names, g_free);
      chosen = std::move(paths);
    }
    // Wakes the waiting thread, which holds the future and not the request, so the request can be
    // deleted right after.
    request->answer->set_value(std::move(chosen));
    delete request;
    // Gives back the reference from gtk_file_chooser_native_new, held since open_on_loop so that
    // the dialog outlives that function.
    g_object_unref(dialog);
  }
};

// A missing key and a value of another type both read as empty, so odd options from the page do
// not throw.
std::string text_option(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 or "true" reads as off.
bool flag_option(const Json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

HostPlugin autostart_plugin(std::shared_ptr<platform::Autostart> autostart) {
  HostPlugin plugin;
  plugin.name = "autostart";
  // Switched on then off quickly, the entry must end up off: enable,
  // disable and the read after each run in the order asked.
  plugin.ordered = true;
  plugin.invoke = [autostart](const std::string& command, const Json&, shell::CommandEnv&) -> Reply {
    if (command == "enable" || command == "disable") {
      auto done = command == "enable" ? autostart->enable() : autostart->disable();
      // A failure carries the backend's own error text to the page; success of either switch
      // answers null.
      if (!done) return fail(done.error());
      return Json(nullptr);
    }
    if (command == "is_enabled") {
      auto enabled = autostart->is_enabled();
      if (!enabled) return fail(enabled.error());
      return Json(*enabled);
    }
    return unknown(command);
  };
  return plugin;
}

// Without an object under "options" the result stays as constructed. Each field is read on its
// own: {"options":{"multiple":true,"title":5}} turns multiple on and leaves the title empty.
DialogOptions dialog_options(const Json& args) {
  DialogOptions out;
  if (!args.is_object()) return out;
  auto options = args.find("options");
  if (options == args.end() || !options->is_object()) return out;
  out.directory = flag_option(*options, "directory");
  out.multiple = flag_option(*options, "multiple");
  out.title = text_option(*options, "title");
  out.default_path = text_option(*options, "defaultPath");
  return out;
}

// The shape follows the request, not the number of paths: one choice "/a" answers ["/a"] with
// multiple and "/a" without.
Json dialog_answer(const std::optional<std::vector<std::string>>& chosen, bool multiple) {
  if (!chosen || chosen->empty()) return Json(nullptr);
  if (multiple) return Json(*chosen);
  return Json(chosen->front());
}

std::string dialog_start_folder(const std::string& root) {
  // A relative root is passed over even if it exists, since it would depend on the process's
  // working directory.
  if (!root.empty() && g_path_is_absolute(root.c_str()) && g_file_test(root.c_str(), G_FILE_TEST_IS_DIR)) return root;
  return platform::home_dir().string();
}

std::shared_ptr<FileChooser> gtk_file_chooser() { return std::make_shared<GtkChooser>(); }

HostPlugin dialog_plugin(std::shared_ptr<FileChooser> chooser) {
  HostPlugin plugin;
  plugin.name = "dialog";
  plugin.invoke = [chooser](const std::string& command, const Json& args, shell::CommandEnv&) -> Reply {
    if (command != "open") return unknown(command);
    DialogOptions options = dialog_options(args);
    // Never the chooser's "Recent", where a typed path is not accepted:
    // the primary root when it is a folder, else the home folder.
    if (options.default_path.empty()) options.default_path = dialog_start_folder(shell::load_config_without_token().root_path);
    // Holds this worker until the user has answered the dialog.
    return dialog_answer(chooser->choose(options), options.multiple);
  };
  return plugin;
}

}  // namespace velorin::host
