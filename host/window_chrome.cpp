// The window around the view: its state as the shell sees it, the menu bar
// above the view and the tray icon with its menu.
#include <string>

#include <glib/gstdio.h>

#include "host/gtk_host.h"
#include "host/injected_scripts.h"
#include "shell/window.h"

namespace velorin {
namespace {

// The widget name the open dialog finds its parent by.
constexpr const char* kMainWidgetName = "main";

}  // namespace

void GtkHost::create_window_chrome() {
  const WindowDescription& desc = context_.main_window();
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
}

// The view keeps its own size; the menu bar adds to the window's.
void GtkHost::fit_window_to_view() {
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

}  // namespace velorin
