// The window around the view: its state as the shell sees it, the menu bar
// above the view and the tray icon with its menu.
#include <string>

#include "host/gtk_host.h"
#include "host/injected_scripts.h"
#include "shell/trace.h"
#include "shell/window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace velorin::host {
namespace {

// The widget name the open dialog finds its parent by.
constexpr const char* kMainWidgetName = "main";

}  // namespace

void GtkHost::create_window_chrome() {
  const context::WindowDescription& desc = context_.main_window();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, kMainWidgetName);
  gtk_window_set_title(GTK_WINDOW(window_), desc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), desc.inner_width, desc.inner_height);
  gtk_window_set_resizable(GTK_WINDOW(window_), desc.resizable);
  // The installed theme icon, sharp at every scale; the context's bitmap
  // where the theme has none (a build run from its folder).
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  context::WindowIcon icon = context_.default_window_icon();
  if (theme != nullptr && gtk_icon_theme_has_icon(theme, context_.identifier.c_str())) {
    gtk_window_set_icon_name(GTK_WINDOW(window_), context_.identifier.c_str());
  } else if (!icon.rgba.empty()) {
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
  g_signal_connect(window_, "realize", G_CALLBACK(&GtkHost::on_window_realized), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(&GtkHost::on_window_mapped), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHost::on_delete_event), this);
}

// The view keeps its own size; the menu bar adds to the window's.
void GtkHost::fit_window_to_view() {
  const context::WindowDescription& desc = context_.main_window();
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
    // Back where it was hidden (X11 lets a program place its window;
    // Wayland's compositor places it itself). A window manager places a
    // window mapped anew as it likes (xfwm4 centres it), whatever GTK
    // asked before the map: the place is given again once it is mapped.
    if (hidden_to_tray_ && kept_position_) {
      gtk_window_move(GTK_WINDOW(window_), kept_position_->first, kept_position_->second);
      position_to_restore_ = kept_position_;
    }
    hidden_to_tray_ = false;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  });
}

void GtkHost::present_main_window_for_launch(const std::string& activation_token) {
  if (activation_token.empty()) {
    show_main_window();
    return;
  }
  show_main_window();
  // The launch's token: on Wayland the compositor's leave to take the
  // focus (xdg-activation), on X11 the launch's time for the window manager.
  run_on_loop([this, activation_token] {
    if (window_ != nullptr && window_alive_.load()) gtk_window_set_startup_id(GTK_WINDOW(window_), activation_token.c_str());
  });
}

void GtkHost::hide_main_window() {
  run_on_loop([this] {
    if (window_ == nullptr || !window_alive_.load()) return;
    // Hidden with no tray to show it from, the program would be out of
    // reach: it is minimised instead.
    if (!tray_ || !tray_->hosted()) {
      shell::print_error_line(starting_ ? "[tray] no status-notifier host: the window starts minimised, not hidden"
                                 : "[tray] no status-notifier host: the window is minimised, not hidden");
      gtk_window_iconify(GTK_WINDOW(window_));
      return;
    }
    if (starting_) hidden_at_start_ = true;
    if (gtk_widget_get_visible(window_)) {
      int x = 0;
      int y = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      kept_position_ = std::pair{x, y};
    }
    hidden_to_tray_ = true;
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

std::expected<void, std::string> GtkHost::set_menu_bar(const std::vector<shell::MenuSection>& sections) {
  if (layout_ == nullptr) return std::unexpected("the main window has no place for a menu bar");
  GtkWidget* bar = gtk_menu_bar_new();
  for (const shell::MenuSection& section : sections) {
    GtkWidget* top = gtk_menu_item_new_with_label(section.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const shell::MenuItem& item : section.items) {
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

// The icon's images for hosts that do not find it in the icon theme: the
// installed theme icon at the sizes trays draw, else the context's bitmap.
std::vector<StatusNotifierPixmap> GtkHost::tray_pixmaps() const {
  std::vector<StatusNotifierPixmap> pixmaps;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  const std::string& name = context_.identifier;
  if (theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str())) {
    for (int size : {22, 32, 48, 64}) {
      GdkPixbuf* loaded = gtk_icon_theme_load_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
      if (loaded == nullptr) continue;
      GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(loaded) ? g_object_ref(loaded) : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
      pixmaps.push_back(pixmap_from_rgba(gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba),
                                         gdk_pixbuf_read_pixels(rgba), gdk_pixbuf_get_rowstride(rgba)));
      g_object_unref(rgba);
      g_object_unref(loaded);
    }
  }
  if (pixmaps.empty()) {
    context::WindowIcon icon = context_.default_window_icon();
    if (!icon.rgba.empty()) {
      pixmaps.push_back(pixmap_from_rgba(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                         icon.rgba.data(), static_cast<int>(icon.width * 4)));
    }
  }
  return pixmaps;
}

std::expected<void, std::string> GtkHost::create_tray(const std::vector<shell::TrayItem>& items, shell::MenuHandler on_item) {
  tray_handler_ = std::move(on_item);
  // The GTK menu, for hosts that ask the item to show its menu itself.
  tray_menu_ = gtk_menu_new();
  g_object_ref_sink(tray_menu_);
  StatusNotifierSpec spec;
  for (const shell::TrayItem& item : items) {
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
    spec.menu.push_back({item.id, item.label, item.check});
  }
  gtk_widget_show_all(tray_menu_);

  // The same id at every start, so the desktop keeps what the user chose
  // for the item; the icon by its theme name, its images as a fallback.
  spec.id = context_.identifier;
  spec.title = context_.main_window().title.empty() ? std::string("Velorin Desktop") : context_.main_window().title;
  spec.icon_name = context_.identifier;
  spec.pixmaps = tray_pixmaps();
  StatusNotifierHooks hooks;
  hooks.activate = [this] {
    if (hooks_.tray_icon) hooks_.tray_icon(*this, shell::TrayIconEvent::left_click_up);
  };
  hooks.secondary_activate = [this] {
    if (hooks_.tray_icon) hooks_.tray_icon(*this, shell::TrayIconEvent::secondary_activate);
  };
  hooks.context_menu = [this](int x, int y) { pop_up_tray_menu(x, y); };
  hooks.menu_item = [this](const std::string& id) {
    if (tray_handler_) tray_handler_(*this, id);
  };
  hooks.hosted_changed = [this](bool hosted) { on_tray_hosted(hosted); };
  tray_ = start_status_notifier(std::move(spec), std::move(hooks));
  if (!tray_) return std::unexpected("the tray icon could not be created");
  if (!tray_->hosted()) shell::print_error_line("[tray] no status-notifier host: hiding the window minimises it instead");
  return {};
}

// At the point the host names on the screen, else at the pointer: the call
// comes with no event of ours to place the menu by.
void GtkHost::pop_up_tray_menu(int x, int y) {
  if (tray_menu_ == nullptr) return;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  GdkScreen* screen = gdk_screen_get_default();
  if (x <= 0 && y <= 0 && pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkWindow* root = screen != nullptr ? gdk_screen_get_root_window(screen) : nullptr;
  if (root == nullptr) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray_menu_), nullptr);
    return;
  }
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(tray_menu_), root, &at, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// A host that goes while the window is hidden in it would leave the
// program out of reach: the window comes back, minimised.
void GtkHost::on_tray_hosted(bool hosted) {
  if (hosted || !hidden_to_tray_ || window_ == nullptr || !window_alive_.load()) return;
  shell::print_error_line("[tray] the status-notifier host went away: the hidden window is shown minimised");
  hidden_to_tray_ = false;
  gtk_window_iconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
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
  host->sight_.reset();
  host->tell_window_hidden();
}

void GtkHost::on_window_realized(GtkWidget* widget, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  GdkWindow* window = gtk_widget_get_window(widget);
#ifdef GDK_WINDOWING_X11
  if (window != nullptr && GDK_IS_X11_WINDOW(window)) host->main_window_xid_.store(gdk_x11_window_get_xid(window));
#endif
#ifdef GDK_WINDOWING_WAYLAND
  // X11 window managers tell an iconic or withdrawn window; a Wayland
  // compositor tells nothing, it only stops the window's frames.
  if (window != nullptr && GDK_IS_WAYLAND_WINDOW(window) && host->sight_probe_ == 0) {
    host->sight_probe_ = g_timeout_add(1000, &GtkHost::on_sight_probe, host);
  }
#endif
}

gboolean GtkHost::on_window_mapped(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (host->position_to_restore_) {
    auto [x, y] = *host->position_to_restore_;
    host->position_to_restore_.reset();
    int now_x = 0;
    int now_y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &now_x, &now_y);
    if (now_x != x || now_y != y) gtk_window_move(GTK_WINDOW(widget), x, y);
  }
  return FALSE;
}

gboolean GtkHost::on_sight_probe(gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (host->window_ == nullptr) {
    host->sight_probe_ = 0;
    return G_SOURCE_REMOVE;
  }
  GdkFrameClock* clock = gtk_widget_get_frame_clock(host->window_);
  if (!gtk_widget_get_visible(host->window_) || host->window_iconified_ || clock == nullptr) {
    host->sight_.reset();
    return G_SOURCE_CONTINUE;
  }
  if (host->sight_.look(FrameSight::Clock::now(), gdk_frame_clock_get_frame_counter(clock))) {
    shell::print_error_line(host->sight_.out_of_sight()
                         ? "[window] the compositor no longer draws the window: the page counts as hidden"
                         : "[window] the compositor draws the window again: the page counts as shown");
    host->tell_window_hidden();
  }
  // One pixel drawn anew asks for a frame, which a compositor that shows
  // the window answers within its next refresh.
  gtk_widget_queue_draw_area(host->window_, 0, 0, 1, 1);
  return G_SOURCE_CONTINUE;
}

void GtkHost::on_window_hidden(GtkWidget*, gpointer self) { static_cast<GtkHost*>(self)->tell_window_hidden(); }

void GtkHost::tell_window_hidden() {
  if (view_ == nullptr || window_ == nullptr || !from_our_page()) return;
  bool hidden = !gtk_widget_get_visible(window_) || window_iconified_ || sight_.out_of_sight();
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
  if (host->sight_probe_ != 0) g_source_remove(host->sight_probe_);
  host->sight_probe_ = 0;
  host->window_ = nullptr;
  host->view_ = nullptr;
  host->layout_ = nullptr;
  // The last window is gone: the program ends.
  gtk_main_quit();
}

gboolean GtkHost::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  if (!host->hooks_.window) return FALSE;
  return host->hooks_.window(*host, shell::WindowEvent::close_requested) == shell::CloseVerdict::refuse ? TRUE : FALSE;
}

}  // namespace velorin::host
