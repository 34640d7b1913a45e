/*
 * Offers a tray icon over D-Bus: one exported object answers property reads from the spec and
 * turns method calls into hooks, while a dbusmenu server carries the menu. start() exports the
 * object and menu, claims a bus name, reads once whether a host is present, and then follows the
 * watcher. From then on GLib callbacks drive everything: a watcher that appears gets the item
 * registered, and changes of its hosts lead to set_hosted, which tells the owner. Those callbacks
 * hold a plain pointer to the item, so the destructor has to undo what start() set up.
 */
#include "host/status_notifier.h"

#include <unistd.h>

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace velorin::host {
namespace {

// The watcher is told only a bus name, so the object has to sit at the path hosts look for by
// convention.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Used both for the menu server and for the Menu property; the two must agree or hosts find no
// menu.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// on_get must return the type declared here for each property. One without a branch there gets an
// empty string, so a new property of another type needs its own branch.
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// Passes its own address to GLib as callback data, so it must stay at one place in memory from
// start() until it is destroyed.
class DbusStatusNotifier final : public StatusNotifier {
 public:
  DbusStatusNotifier(StatusNotifierSpec spec, StatusNotifierHooks hooks)
      : spec_(std::move(spec)), hooks_(std::move(hooks)) {}

  // Ids are zero and pointers null for whatever start() did not reach, hence the checks. The
  // connection is released last, since the steps before it still use it.
  ~DbusStatusNotifier() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (bus_ != nullptr) {
      if (host_signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
      if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    }
    // An unanswered refresh_hosted call still completes after this, but with a cancelled error, on
    // which its callback leaves without touching the freed item.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (menu_server_ != nullptr) g_object_unref(menu_server_);
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  bool hosted() const override { return hosted_; }

  void start(int wait_ms) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a session bus the item stays as constructed: never hosted, with nothing to undo but
    // the cancellable.
    if (bus_ == nullptr) {
      g_clear_error(&error);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&DbusStatusNotifier::on_call, &DbusStatusNotifier::on_get, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr,
                                                      nullptr);
    // The registration keeps its own reference on the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
    build_menu();
    // The name hosts know the item by; the watcher is told it.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // The process id keeps two running instances apart: process 4242 asks for
    // "org.kde.StatusNotifierItem-4242-1". The name is claimed after the object and menu are
    // exported, so whoever finds the name finds them too.
    owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                          nullptr, nullptr, nullptr);
    // Whether a host is there now, before the window may be hidden.
    hosted_ = read_hosted_now(wait_ms);
    // Only signals about hosts matter here, not those about items. The property is read again
    // instead of trusting the signal's name, because one host leaving does not mean that none is
    // left.
    host_signals_ = g_dbus_connection_signal_subscribe(
        bus_, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*, gpointer self) {
          auto* item = static_cast<DbusStatusNotifier*>(self);
          if (g_str_has_prefix(signal, "StatusNotifierHost")) item->refresh_hosted();
        },
        this, nullptr);
    // GLib also reports an owner that is already there, so this makes the first registration as
    // well as those after a watcher restart.
    watch_ = g_bus_watch_name_on_connection(
        bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer self) {
          auto* item = static_cast<DbusStatusNotifier*>(self);
          item->register_with_watcher();
          item->refresh_hosted();
        },
        +[](GDBusConnection*, const char*, gpointer self) { static_cast<DbusStatusNotifier*>(self)->set_hosted(false); },
        this, nullptr);
  }

 private:
  void build_menu() {
    menu_server_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const StatusNotifierEntry& entry : spec_.menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      // The mark is set once, as unchecked; activating the entry calls the hook and does not flip
      // it here.
      if (entry.check) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      // The handler below receives only the menu item, so the item carries a copy of its id, freed
      // along with it.
      g_object_set_data_full(G_OBJECT(item), "velorin-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* it, guint, gpointer self) {
                         auto* notifier = static_cast<DbusStatusNotifier*>(self);
                         auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "velorin-id"));
                         // Each hook is optional, and calling an empty std::function would throw.
                         if (id != nullptr && notifier->hooks_.menu_item) notifier->hooks_.menu_item(id);
                       }),
                       this);
      dbusmenu_menuitem_child_append(root, item);
      // The root holds its own reference after the append, so the one from creation is dropped.
      g_object_unref(item);
    }
    dbusmenu_server_set_root(menu_server_, root);
    g_object_unref(root);
  }

  // Blocks the caller, as the first answer is needed before start() returns. Later readings go
  // through refresh_hosted, which does not block.
  bool read_hosted_now(int wait_ms) {
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, wait_ms, nullptr, nullptr);
    if (owned == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
    // Asked separately because a missing watcher would also give a null reply below, and
    // host_registered reads null as hosted.
    if (!has) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, wait_ms, nullptr, nullptr);
    return host_registered(reply);
  }

  // A watcher that does not say is taken to have a host: it exists for one.
  static bool host_registered(GVariant* reply) {
    // Takes over the caller's reference on `reply`; null stands for a failed call.
    if (reply == nullptr) return true;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The type is tested first because g_variant_get_boolean may only be used on a boolean; a
    // value of any other type counts as hosted.
    bool registered = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
  }

  // Sent without a callback, so a failure goes unnoticed; the next appearance of a watcher sends
  // it again.
  void register_with_watcher() {
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
                           nullptr, nullptr);
  }

  // Reads the property without blocking; the result reaches hosted_ through set_hosted.
  void refresh_hosted() {
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Must come before any use of `self`, which may already be freed when the call was
          // cancelled.
          if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;
          }
          // No answer at all: the watcher went; its vanishing says so.
          bool gone = error != nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
          g_clear_error(&error);
          bool registered = host_registered(reply);
          // A timeout gives a null reply with `gone` false, so the item counts as hosted. An
          // unknown service also gives a null reply, but `gone` turns the result to false.
          static_cast<DbusStatusNotifier*>(self)->set_hosted(registered && !gone);
        },
        this);
  }

  // Calls the hook only on a real change, and after hosted_ is updated, so hosted() already agrees
  // inside it. The first reading in start() sets hosted_ directly and calls no hook.
  void set_hosted(bool hosted) {
    if (hosted == hosted_) return;
    hosted_ = hosted;
    if (hooks_.hosted_changed) hooks_.hosted_changed(hosted);
  }

  // Builds a new floating value on each call, which the caller's container or GDBus takes over.
  // The pixel bytes are copied: a 22 x 22 image adds an array of 1936.
  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (const StatusNotifierPixmap& pixmap : spec_.pixmaps) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&list);
  }

  // GDBus takes over the returned value. Everything comes from spec_ or is constant, so reads have
  // no side effects.
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer self) {
    auto* item = static_cast<DbusStatusNotifier*>(self);
    const StatusNotifierSpec& spec = item->spec_;
    std::string_view property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(spec.id.c_str());
    if (property == "Title") return g_variant_new_string(spec.title.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconName") return g_variant_new_string(spec.icon_name.c_str());
    if (property == "IconPixmap") return item->pixmaps();
    // An empty array has no element to take its type from, so the type is given outright.
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (property == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", spec.icon_name.c_str(), item->pixmaps(), spec.title.c_str(), "");
    }
    // Not a menu only: a left click is an activation, the menu a right click's.
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    // Reached by the declared names without a branch above, such as IconThemePath and
    // OverlayIconName, which are all strings.
    return g_variant_new_string("");
  }

  // None of the declared methods returns anything, so one empty reply fits them all. Scroll is
  // answered too but leads to no hook.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* item = static_cast<DbusStatusNotifier*>(self);
    std::string_view name = method;
    // Answered first: a handler may run a nested loop (a menu).
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
      if (item->hooks_.activate) item->hooks_.activate();
    } else if (name == "SecondaryActivate") {
      if (item->hooks_.secondary_activate) item->hooks_.secondary_activate();
    } else if (name == "ContextMenu") {
      gint32 x = 0;
      gint32 y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      if (item->hooks_.context_menu) item->hooks_.context_menu(x, y);
    }
  }

  StatusNotifierSpec spec_;
  StatusNotifierHooks hooks_;
  GDBusConnection* bus_ = nullptr;
  // Shared by the asynchronous calls and made with the object, so the destructor can cancel it
  // even when start() found no bus.
  GCancellable* cancel_ = g_cancellable_new();
  DbusmenuServer* menu_server_ = nullptr;
  std::string bus_name_;
  guint registration_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  guint host_signals_ = 0;
  bool hosted_ = false;
};

}  // namespace

// Moves alpha to the front of each pixel: 10 20 30 255 becomes 255 10 20 30. The input must have
// four bytes per pixel.
StatusNotifierPixmap pixmap_from_rgba(int width, int height, const std::uint8_t* rgba, int rowstride) {
  StatusNotifierPixmap pixmap{width, height, {}};
  pixmap.argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // `rowstride` counts bytes and may exceed width * 4: with width 2 and a stride of 12, the
    // second row starts at byte 12, not 8. The result is packed without gaps.
    const std::uint8_t* row = rgba + static_cast<std::ptrdiff_t>(y) * rowstride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 4;
      pixmap.argb.insert(pixmap.argb.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  return pixmap;
}

// The item is on the heap before start() hands out its address, so moving the returned pointer
// does not disturb the callbacks.
std::unique_ptr<StatusNotifier> start_status_notifier(StatusNotifierSpec spec, StatusNotifierHooks hooks,
                                                      int wait_ms) {
  auto item = std::make_unique<DbusStatusNotifier>(std::move(spec), std::move(hooks));
  item->start(wait_ms);
  return item;
}

}  // namespace velorin::host
