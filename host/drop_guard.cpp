#include "host/drop_guard.h"

#include <cstdio>

#include <gtk/gtk.h>

namespace velorin::host {
namespace {

constexpr const char* kUriListTarget = "text/uri-list";
// Offered by browsers for a dragged link; the engine takes the address
// from them too.
constexpr const char* kLinkTargets[] = {"_NETSCAPE_URL", "text/x-moz-url", "text/x-uri"};
// Where the state of one drag is kept: on its own context, which ends with it.
constexpr const char* kStateKey = "velorin-drop-state";
constexpr const char* kMotionKey = "velorin-drop-motion";
constexpr const char* kCheckedKey = "velorin-drop-checked";

enum class DropState { unseen = 0, reading, admitted, refused };

struct Motion {
  gint x = 0;
  gint y = 0;
  guint time = 0;
};

DropState state_of(GdkDragContext* context) {
  return static_cast<DropState>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context), kStateKey)));
}

void set_state(GdkDragContext* context, DropState state) {
  g_object_set_data(G_OBJECT(context), kStateKey, GINT_TO_POINTER(static_cast<int>(state)));
}

void remember_motion(GdkDragContext* context, gint x, gint y, guint time) {
  auto* motion = static_cast<Motion*>(g_object_get_data(G_OBJECT(context), kMotionKey));
  if (motion == nullptr) {
    motion = new Motion;
    g_object_set_data_full(G_OBJECT(context), kMotionKey, motion, [](gpointer p) { delete static_cast<Motion*>(p); });
  }
  *motion = Motion{x, y, time};
}

// A drag that began in our own view: the page's own move.
bool from_this_view(GtkWidget* view, GdkDragContext* context) { return gtk_drag_get_source_widget(context) == view; }

std::vector<std::string> offered_targets(GdkDragContext* context) {
  std::vector<std::string> names;
  for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(it->data));
    if (name != nullptr) names.emplace_back(name);
    g_free(name);
  }
  return names;
}

// No drop here: the source is told so at once.
void refuse_motion(GdkDragContext* context, guint time) { gdk_drag_status(context, static_cast<GdkDragAction>(0), time); }

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (from_this_view(view, context)) return FALSE;
  switch (state_of(context)) {
    case DropState::admitted:
      return FALSE;
    case DropState::refused:
      refuse_motion(context, time);
      return TRUE;
    case DropState::reading:
      remember_motion(context, x, y, time);
      refuse_motion(context, time);
      return TRUE;
    case DropState::unseen:
      break;
  }
  refuse_motion(context, time);
  if (!drag_may_carry_files(offered_targets(context))) {
    set_state(context, DropState::refused);
    return TRUE;
  }
  set_state(context, DropState::reading);
  remember_motion(context, x, y, time);
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

std::vector<std::string> uris_of(GtkSelectionData* data) {
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** it = list; *it != nullptr; ++it) uris.emplace_back(*it);
    g_strfreev(list);
  }
  return uris;
}

// Set once the engine has been handed the drag: it then sees its leave and
// its drop, whatever is decided later.
constexpr const char* kEngineKey = "velorin-drop-engine";
constexpr const char* kDroppedKey = "velorin-drop-dropped";

bool flag(GdkDragContext* context, const char* key) { return g_object_get_data(G_OBJECT(context), key) != nullptr; }
void set_flag(GdkDragContext* context, const char* key) { g_object_set_data(G_OBJECT(context), key, GINT_TO_POINTER(1)); }

// The source answers every read anew, so one that showed files to our check
// could show the engine a javascript: address after it: an address list
// that differs from the checked one never reaches the engine, and the drag
// is refused from then on (the engine's drop, if it came, fails).
bool differs_from_checked(GdkDragContext* context, GtkSelectionData* data) {
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriListTarget)) return false;
  const auto* checked = static_cast<const std::vector<std::string>*>(g_object_get_data(G_OBJECT(context), kCheckedKey));
  return checked == nullptr || uris_of(data) != *checked;
}

// The answer to our own read is taken here; the engine's reads, once the
// drag is handed on, go to the engine with the checked address list.
void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer) {
  if (state_of(context) == DropState::admitted) {
    if (!differs_from_checked(context, data)) return;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    std::fputs("[host] refused a drag whose address list changed after it was checked\n", stdout);
    std::fflush(stdout);
    set_state(context, DropState::refused);
    if (flag(context, kDroppedKey)) {
      gtk_drag_finish(context, FALSE, FALSE, time);
    } else {
      refuse_motion(context, time);
    }
    return;
  }
  if (state_of(context) != DropState::reading) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> uris = uris_of(data);
  if (!names_local_files_only(uris)) {
    set_state(context, DropState::refused);
    refuse_motion(context, time);
    return;
  }
  g_object_set_data_full(G_OBJECT(context), kCheckedKey, new std::vector<std::string>(std::move(uris)),
                         [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
  set_state(context, DropState::admitted);
  set_flag(context, kEngineKey);
  // The engine takes the drag up where the pointer last was: its handlers
  // run after ours, which now let the signal through.
  auto* motion = static_cast<Motion*>(g_object_get_data(G_OBJECT(context), kMotionKey));
  if (motion == nullptr) return;
  gboolean handled = FALSE;
  g_signal_emit_by_name(view, "drag-motion", context, motion->x, motion->y, motion->time, &handled);
}

// A drag the engine never saw does not leave it either.
void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
  if (from_this_view(view, context) || flag(context, kEngineKey)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (from_this_view(view, context)) return FALSE;
  if (state_of(context) == DropState::admitted) {
    set_flag(context, kDroppedKey);
    return FALSE;
  }
  std::fputs("[host] refused a drop from another program: it carries no files\n", stdout);
  std::fflush(stdout);
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

}  // namespace

bool drag_may_carry_files(const std::vector<std::string>& targets) {
  bool has_list = false;
  for (const std::string& target : targets) {
    for (const char* link : kLinkTargets)
      if (target == link) return false;
    if (target == kUriListTarget) has_list = true;
  }
  return has_list;
}

bool names_local_files_only(const std::vector<std::string>& uris) {
  if (uris.empty()) return false;
  for (const std::string& uri : uris) {
    // A file: address of this machine: no other host, nothing but a path.
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    bool local = path != nullptr && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0);
    g_free(path);
    g_free(host);
    if (!local) return false;
  }
  return true;
}

void guard_view_drops(GtkWidget* view) {
  // The engine's own handlers are connected to run after the others: ours
  // come first, and a TRUE answer or a stopped emission keeps them out.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
}

}  // namespace velorin::host
