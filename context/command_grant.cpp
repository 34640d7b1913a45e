/*
 * Turns a table of command names into permission manifests, flattens the default sets of five of
 * them into one sorted list of full names, and checks page calls against that list. Control runs
 * backwards from a check: refuse_plugin_call asks for the grant, whose first use builds it by
 * resolving manifests, whose first use builds those from the table. Both results are then kept for
 * the life of the program and handed out as const references. The manifests have to be finished
 * before any default set is resolved, because the resolver looks other modules up through them.
 */
#include "context/command_grant.h"

#include <algorithm>
#include <set>

namespace velorin::context {
namespace {

// A module's commands; the granted ones form its `default` set.
struct ModuleCommands {
  const char* module;
  std::vector<std::string> in_default;
  std::vector<std::string> outside_default;
};

// A command belongs in just one of its module's two lists; in both, it would get two permissions
// with the same identifier. A name in neither list can't enter the grant, so calls to it are
// refused.
const std::vector<ModuleCommands>& module_commands() {
  static const std::vector<ModuleCommands> modules = {
      {"autostart", {"disable", "enable", "is_enabled"}, {}},
      {"core:app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "host_version"},
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"},
       {}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"core:webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"core:window",
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "theme", "title"},
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
        "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
        "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
        "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
        "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "toggle_maximize",
        "unmaximize", "unminimize"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}, {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {}},
      {"updater", {"check", "download", "download_and_install", "install"}, {}},
  };
  return modules;
}

// The set that groups the core modules' defaults, in this order.
const std::vector<std::string> kCoreDefault = {
    "core:path:default", "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",    "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default",
};

// Identifiers write each "_" of the command name as "-".
std::string permission_id(const char* prefix, const std::string& command) {
  // "allow-" with "is_enabled" gives "allow-is-enabled". Only the identifier is changed; the
  // permission itself stores the command with its underscores.
  std::string id = prefix + command;
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

// Must not call manifest_of or permission_manifests: it runs inside the initialisation of the list
// they read.
std::vector<PermissionManifest> build_manifests() {
  std::vector<PermissionManifest> manifests;
  // "core" has no commands or permissions of its own; its default set only points at the nine
  // "core:" modules.
  manifests.push_back({"core", kCoreDefault, {}});
  for (const auto& m : module_commands()) {
    PermissionManifest manifest{m.module, {}, {}};
    // Only "allow-" identifiers enter a default set, so with this table the denied set in
    // build_grant stays empty.
    for (const auto& c : m.in_default) manifest.default_set.push_back(permission_id("allow-", c));
    // Every command gets an allow and a deny permission, granted or not: the three of autostart
    // make six rows.
    for (const auto* list : {&m.in_default, &m.outside_default}) {
      for (const auto& c : *list) {
        manifest.permissions.push_back({permission_id("allow-", c), {c}, {}});
        manifest.permissions.push_back({permission_id("deny-", c), {}, {c}});
      }
    }
    std::sort(manifest.permissions.begin(), manifest.permissions.end(),
              [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; });
    manifests.push_back(std::move(manifest));
  }
  std::sort(manifests.begin(), manifests.end(),
            [](const PermissionManifest& a, const PermissionManifest& b) { return a.module < b.module; });
  return manifests;
}

// A linear search giving null for an unknown module. The pointer stays valid because the list
// behind it is never changed once built.
const PermissionManifest* manifest_of(std::string_view module) {
  for (const auto& m : permission_manifests()) {
    if (m.module == module) return &m;
  }
  return nullptr;
}

// Core modules drop their "core:" prefix in the full name.
std::string full_name(std::string_view module, const std::string& command) {
  // "core:window" and "title" become "plugin:window|title"; 5 is the length of "core:". Modules
  // without the prefix, such as "dialog", keep their whole name.
  if (module.starts_with("core:")) module.remove_prefix(5);
  return "plugin:" + std::string(module) + "|" + command;
}

// Resolves a manifest's `default` set into full command names; an entry
// "<module>:<set>" names another manifest's set.
void resolve_default(const PermissionManifest& manifest, std::set<std::string>& allowed,
                     std::set<std::string>& denied) {
  // Permission identifiers hold no colon, so a colon marks a reference to another set. The search
  // starts from the right because module names can hold one too: "core:path:default" splits into
  // "core:path" and "default". A reference to an unknown module, or to a set not called "default",
  // adds nothing. The recursion ends because only "core" refers to others; a cycle of references
  // would never return.
  for (const auto& entry : manifest.default_set) {
    if (auto colon = entry.rfind(':'); colon != std::string::npos) {
      if (const auto* other = manifest_of(entry.substr(0, colon)); other && entry.substr(colon + 1) == "default") {
        resolve_default(*other, allowed, denied);
      }
      continue;
    }
    // An entry that matches no identifier is passed over silently and grants nothing.
    for (const auto& p : manifest.permissions) {
      if (p.identifier != entry) continue;
      for (const auto& c : p.allow) allowed.insert(full_name(manifest.module, c));
      for (const auto& c : p.deny) denied.insert(full_name(manifest.module, c));
    }
  }
}

// Starts from five modules; "core" brings in the other nine. Each name in the loop needs a
// manifest, since the lookup result is dereferenced directly. The sets drop duplicates and keep
// the names sorted, which the binary search in refuse_plugin_call relies on.
std::vector<std::string> build_grant() {
  std::set<std::string> allowed, denied;
  for (const char* module : {"core", "autostart", "dialog", "notification", "updater"}) {
    resolve_default(*manifest_of(module), allowed, denied);
  }
  std::vector<std::string> grant;
  for (const auto& name : allowed) {
    // A deny wins over an allow of the same name, whichever was resolved first.
    if (!denied.count(name)) grant.push_back(name);
  }
  return grant;
}

// Every grant entry is for the embedded page in the window and web view
// labelled `main`.
constexpr std::string_view kGrantWindow = "main";
constexpr std::string_view kGrantWebview = "main";

}  // namespace

const std::vector<PermissionManifest>& permission_manifests() {
  static const std::vector<PermissionManifest> manifests = build_manifests();
  return manifests;
}

const std::vector<std::string>& granted_commands() {
  static const std::vector<std::string> grant = build_grant();
  return grant;
}

bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

// The name must match a grant entry exactly and the caller must meet all three conditions. The
// refusal text is the same whichever check failed. From the main page "plugin:window|title"
// passes, while "plugin:window|show" is refused because it is outside the default set.
std::optional<std::string> refuse_plugin_call(std::string_view name, const PluginCaller& caller) {
  const auto& grant = granted_commands();
  const bool listed = std::binary_search(grant.begin(), grant.end(), name);
  if (listed && caller.embedded_page && caller.window_label == kGrantWindow &&
      caller.webview_label == kGrantWebview) {
    return std::nullopt;
  }
  return "Command " + std::string(name) + " not allowed by ACL";
}

// "plugin:updater|check" gives "Command check not found". Without a bar only the seven characters
// of "plugin:" are dropped, and a name with neither is reported whole.
std::string plugin_not_found_text(std::string_view name) {
  if (auto bar = name.find('|'); bar != std::string_view::npos) {
    name.remove_prefix(bar + 1);
  } else if (is_plugin_command(name)) {
    name.remove_prefix(7);
  }
  return "Command " + std::string(name) + " not found";
}

}  // namespace velorin::context
