/*
 * Decides where a page's plug-in call goes, in a fixed order: the grant may refuse it, then the
 * host's own modules are tried, then the registered plug-ins by name. It also decides from the
 * updater's configuration whether that plug-in registers.
 */
#include "host/plugin_router.h"

namespace velorin::host {

bool is_host_module_command(std::string_view module, std::string_view command) {
  if (module == "event") return command == "listen" || command == "unlisten";
  if (module == "app") {
    return command == "name" || command == "version" || command == "identifier" || command == "bundle_type";
  }
  return false;
}

PluginRoute route_plugin_call(std::string_view full_name, const context::PluginCaller& caller,
                              const std::vector<HostPlugin>& plugins) {
  // The kind starts as refused, so the refusing paths only fill in the text.
  PluginRoute route;
  if (auto refusal = context::refuse_plugin_call(full_name, caller)) {
    route.refusal = std::move(*refusal);
    return route;
  }
  // A granted name always has the form "plugin:<module>|<command>".
  std::string_view rest = full_name.substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  route.module = std::string(rest.substr(0, bar));
  route.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));

  // Tried before the plug-ins, so one named "event" could not take over listen or unlisten.
  if (is_host_module_command(route.module, route.command)) {
    route.kind = PluginRoute::Kind::host_module;
    return route;
  }
  for (const HostPlugin& p : plugins) {
    if (p.name == route.module) {
      route.kind = PluginRoute::Kind::plugin;
      // Points into the caller's vector, which must outlive the route and not move its elements
      // meanwhile.
      route.plugin = &p;
      return route;
    }
  }
  route.refusal = context::plugin_not_found_text(full_name);
  return route;
}

bool should_register_updater(const std::optional<Json>& updater) {
  if (!updater || !updater->is_object()) return false;
  auto active = updater->find("active");
  // Only a boolean false switches it off; a missing active, or one of another type, goes on to the
  // key check.
  if (active != updater->end() && active->is_boolean() && !active->get<bool>()) return false;
  auto key = updater->find("pubkey");
  return key != updater->end() && key->is_string();
}

}  // namespace velorin::host
