#include "host/state_watch.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <gio/gio.h>


namespace velorin::host {

namespace {
constexpr guint kLeastGapMs = 1000;
}  // namespace

// Lives on the GTK thread; readings in flight hold it through a weak
// pointer handed back to the loop.
struct StateWatch::Watch : std::enable_shared_from_this<Watch> {
  std::filesystem::path folder;
  std::string file_name;
  SettlesIn settles_in;
  ReadAhead read_ahead;
  GFileMonitor* monitor = nullptr;
  guint timer = 0;
  bool reading = false;
  bool changed_meanwhile = false;
  gint64 last_start_us = 0;

  ~Watch() {
    if (timer != 0) g_source_remove(timer);
    if (monitor != nullptr) {
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
  }

  void start() {
    // The folder, not the file: writers replace the file by renaming
    // another over it, and the folder itself may come and go with a reset.
    GFile* watched = g_file_new_for_path(folder.c_str());
    monitor = g_file_monitor_directory(watched, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(watched);
    if (monitor != nullptr) g_signal_connect(monitor, "changed", G_CALLBACK(&Watch::on_changed), this);
  }

  static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
    if (event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_MOVED_OUT ||
        event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || event == G_FILE_MONITOR_EVENT_UNMOUNTED) {
      return;
    }
    // A rename names the file it went to as the other one.
    GFile* target = event == G_FILE_MONITOR_EVENT_RENAMED ? other : file;
    if (target == nullptr) return;
    gchar* name = g_file_get_basename(target);
    auto* watch = static_cast<Watch*>(self);
    bool ours = name != nullptr && watch->file_name == name;
    g_free(name);
    if (ours) watch->changed();
  }

  void changed() {
    if (reading) {
      changed_meanwhile = true;
      return;
    }
    schedule();
  }

  // At once when the file has settled and the last reading is a second
  // old, else when both hold.
  void schedule() {
    if (timer != 0) return;
    gint64 since_ms = (g_get_monotonic_time() - last_start_us) / 1000;
    gint64 gap_left = last_start_us == 0 || since_ms >= kLeastGapMs ? 0 : kLeastGapMs - since_ms;
    gint64 wait = std::max<gint64>(gap_left, settles_in().count());
    timer = g_timeout_add(static_cast<guint>(wait), &Watch::on_timer, this);
  }

  static gboolean on_timer(gpointer self) {
    auto* watch = static_cast<Watch*>(self);
    watch->timer = 0;
    // Still changing within the clock's step: a copy read now would not be kept.
    if (watch->settles_in().count() > 0) {
      watch->schedule();
      return G_SOURCE_REMOVE;
    }
    watch->begin();
    return G_SOURCE_REMOVE;
  }

  void begin() {
    reading = true;
    changed_meanwhile = false;
    last_start_us = g_get_monotonic_time();
    std::weak_ptr<Watch> weak = weak_from_this();
    read_ahead([weak] {
      auto* back = new std::weak_ptr<Watch>(weak);
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            if (auto watch = static_cast<std::weak_ptr<Watch>*>(data)->lock()) watch->finished();
            return G_SOURCE_REMOVE;
          },
          back, [](gpointer data) { delete static_cast<std::weak_ptr<Watch>*>(data); });
    });
  }

  void finished() {
    reading = false;
    if (changed_meanwhile) schedule();
  }
};

StateWatch::StateWatch(std::filesystem::path folder, std::string file_name, SettlesIn settles_in,
                       ReadAhead read_ahead)
    : watch_(std::make_shared<Watch>()) {
  watch_->folder = std::move(folder);
  watch_->file_name = std::move(file_name);
  watch_->settles_in = std::move(settles_in);
  watch_->read_ahead = std::move(read_ahead);
  watch_->start();
}

StateWatch::~StateWatch() = default;

}  // namespace velorin::host
