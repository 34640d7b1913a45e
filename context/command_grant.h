#pragma once
// Access control for host-module and plug-in commands ("plugin:<m>|<c>")
// called by the page. The program's own commands are never subject to it.
// The manifests list every command of the fourteen modules, though the host
// serves few of them: which list a name is on decides the page's answer
// ("not allowed by ACL" outside the grant, "not found" for a granted name
// nothing serves), so the table is kept whole, as data.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::context {

struct Permission {
  std::string identifier;  // "allow-is-enabled", "deny-is-enabled"
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::string module;                    // "autostart", "core:window", "core"
  std::vector<std::string> default_set;  // permission (or "<module>:<set>") ids
  std::vector<Permission> permissions;   // ordered by identifier
};

// The fourteen manifests, ordered by module name.
const std::vector<PermissionManifest>& permission_manifests();

// Full names the page may call, ordered ("plugin:window|title").
const std::vector<std::string>& granted_commands();

// Where a call comes from, as the host sees it.
struct PluginCaller {
  std::string_view window_label;
  std::string_view webview_label;
  bool embedded_page = false;  // served from the embedded files, not remote
};

bool is_plugin_command(std::string_view name);  // begins with "plugin:"

// Nothing when the grant allows the call; otherwise the refusal text
// "Command {} not allowed by ACL" with the full name.
std::optional<std::string> refuse_plugin_call(std::string_view full_name,
                                              const PluginCaller& caller);

// The refusal of an allowed call whose plug-in is not registered:
// "Command {} not found" with the part after "|" ("check").
std::string plugin_not_found_text(std::string_view full_name);

}  // namespace velorin::context
