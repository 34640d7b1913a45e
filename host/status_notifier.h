#pragma once
// The tray icon as desktops host it today: a status-notifier item of the
// program's own on the session bus (org.kde.StatusNotifierItem), its menu
// over com.canonical.dbusmenu, registered with the desktop's watcher and
// registered again whenever a watcher (re)appears. Runs on the GTK thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velorin::host {

struct StatusNotifierEntry {
  std::string id;
  std::string label;
  bool check = false;  // a check item, shown unchecked
};

// One icon image: width x height pixels, four bytes each, A R G B in that
// order (the protocol's ARGB32 in network byte order).
struct StatusNotifierPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

struct StatusNotifierSpec {
  std::string id;         // the same over restarts, so a desktop keeps its choices for it
  std::string title;      // also the tooltip's title
  std::string icon_name;  // a name of the icon theme
  std::vector<StatusNotifierPixmap> pixmaps;  // for hosts without that name
  std::vector<StatusNotifierEntry> menu;
};

struct StatusNotifierHooks {
  std::function<void()> activate;            // a left click
  std::function<void()> secondary_activate;  // a middle click
  std::function<void(int x, int y)> context_menu;  // a right click on a host that does not read the menu
  std::function<void(const std::string& id)> menu_item;
  // Whether a host shows the item now; called when that changes.
  std::function<void(bool hosted)> hosted_changed;
};

class StatusNotifier {
 public:
  virtual ~StatusNotifier() = default;
  // True while a status-notifier host shows items (the watcher is there
  // and says a host registered with it).
  virtual bool hosted() const = 0;
};

// Puts the item on the session bus. Without a bus it still returns an item,
// one that is never hosted. At most `wait_ms` is spent finding out whether a
// host is there now, so hosted() is right from the start.
std::unique_ptr<StatusNotifier> start_status_notifier(StatusNotifierSpec spec, StatusNotifierHooks hooks,
                                                      int wait_ms = 1000);

// RGBA rows (as GdkPixbuf keeps them, without padding) as the protocol's ARGB.
StatusNotifierPixmap pixmap_from_rgba(int width, int height, const std::uint8_t* rgba, int rowstride);

}  // namespace velorin::host
