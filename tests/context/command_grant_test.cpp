/*
 * Checks which plugin commands the page may call, and the texts given when a call is turned down.
 * A call passes only if its full name is granted and the caller is the embedded page in the right
 * window and webview; the first tests vary the name for a fixed caller, the next one varies the
 * caller for a fixed name. The remaining tests pin the size and make-up of the grant and of the
 * permission manifests, so adding or removing a command means updating the counts here.
 */
#include "context/command_grant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace velorin::context {
namespace {

// The caller that is granted: both labels are "main" and the flag is true. The tests on names use
// it so that only the name can decide the result.
constexpr PluginCaller kOurPage{"main", "main", true};

TEST(CommandGrant, AllowsThePagesPluginCallsAndReadOnlyQueries) {
  for (const char* name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open",
                           "plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
                           "plugin:updater|check", "plugin:window|is_maximized", "plugin:window|title",
                           "plugin:app|version", "plugin:app|host_version", "plugin:menu|set_as_windows_menu_for_nsapp",
                           "plugin:resources|close", "plugin:notification|notify"}) {
    // No value means the call is allowed; a refusal returns its error text instead.
    EXPECT_EQ(refuse_plugin_call(name, kOurPage), std::nullopt) << name;
  }
}

TEST(CommandGrant, RefusesEverythingElseWithTheFullName) {
  // Several of these are near misses of the granted "plugin:window|title": another letter case, a
  // trailing space, or the "core:" prefix, which the manifests use in module names but commands do
  // not. "plugin:updater|check|x" shows that a granted name followed by more text is refused.
  for (const char* name : {"plugin:window|minimize", "plugin:window|close", "plugin:window|set_title",
                           "plugin:webview|create_webview_window", "plugin:app|default_window_icon",
                           "plugin:Window|title", "plugin:window|Title", "plugin:window|title ",
                           "plugin:core:window|title", "plugin:window|", "plugin:", "plugin:shell|open",
                           "plugin:updater|check|x"}) {
    // The name is repeated in the message unchanged, even with its trailing space.
    EXPECT_EQ(refuse_plugin_call(name, kOurPage), "Command " + std::string(name) + " not allowed by ACL") << name;
  }
}

TEST(CommandGrant, OnlyTheEmbeddedPageInMainMainIsGranted) {
  const std::string refused = "Command plugin:window|title not allowed by ACL";
  // The first four callers each differ from the granted one in a single field, so every field must
  // match by itself. The text is the same as for a command outside the grant and does not tell
  // which field was wrong.
  for (const PluginCaller& caller : {PluginCaller{"main", "main", false}, PluginCaller{"other", "main", true},
                                     PluginCaller{"main", "other", true}, PluginCaller{"Main", "main", true},
                                     PluginCaller{"", "", true}}) {
    EXPECT_EQ(refuse_plugin_call("plugin:window|title", caller), refused);
  }
}

TEST(CommandGrant, UnregisteredPluginIsNamedByItsCommand) {
  // Only the part after the bar is named here, unlike the refusal text, which carries the full
  // name.
  EXPECT_EQ(plugin_not_found_text("plugin:updater|check"), "Command check not found");
  EXPECT_EQ(plugin_not_found_text("plugin:dialog|open"), "Command open not found");
  EXPECT_TRUE(is_plugin_command("plugin:updater|check"));
  EXPECT_FALSE(is_plugin_command("get_state"));
  EXPECT_FALSE(is_plugin_command("Plugin:updater|check"));
}

TEST(CommandGrant, GrantHolds116CommandsInTheirModules) {
  const auto& grant = granted_commands();
  EXPECT_EQ(grant.size(), 116u);
  EXPECT_TRUE(std::is_sorted(grant.begin(), grant.end()));
  std::map<std::string, int> per_module;
  for (const auto& name : grant) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // "plugin:" is seven characters long. In a name starting "plugin:tray|" the bar is at 11, so
    // 11 - 7 = 4 characters are taken: tray.
    per_module[name.substr(7, name.find('|') - 7)]++;
  }
  // These counts add up to the 116 above, so a new command changes both numbers. A module that is
  // not listed here fails the comparison too.
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 7}, {"autostart", 3}, {"dialog", 5}, {"event", 4},
                                                    {"image", 5}, {"menu", 22}, {"notification", 16},
                                                    {"path", 8}, {"resources", 1}, {"tray", 11},
                                                    {"updater", 4}, {"webview", 4}, {"window", 26}}));
}

TEST(PermissionManifests, FourteenManifestsWithAnAllowAndDenyPerCommand) {
  const auto& manifests = permission_manifests();
  std::vector<std::string> modules;
  std::size_t permissions = 0;
  for (const auto& m : manifests) {
    modules.push_back(m.module);
    permissions += m.permissions.size();
    // The order is checked by identifier within each manifest, not across them.
    EXPECT_TRUE(std::is_sorted(m.permissions.begin(), m.permissions.end(),
                               [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; }))
        << m.module;
  }
  EXPECT_EQ(modules, (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image",
                                               "core:menu", "core:path", "core:resources", "core:tray",
                                               "core:webview", "core:window", "dialog", "notification",
                                               "updater"}));
  EXPECT_EQ(permissions, 374u);

  // Index 1 is "core" by the module order compared above. It holds no permissions of its own, only
  // a default set naming the defaults of the nine "core:" modules, and that set is compared in its
  // own order, which is not alphabetical.
  const auto& core = manifests[1];
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));

  // Returns a pointer into the manifests, or null if the module or identifier is unknown, which is
  // why the results are asserted before use. The return type is written out because &p and nullptr
  // would otherwise be deduced as different types.
  auto find = [&](const std::string& module, const std::string& id) -> const Permission* {
    for (const auto& m : manifests) {
      if (m.module != module) continue;
      for (const auto& p : m.permissions) {
        if (p.identifier == id) return &p;
      }
    }
    return nullptr;
  };
  const Permission* nsapp = find("core:menu", "allow-set-as-windows-menu-for-nsapp");
  ASSERT_TRUE(nsapp);
  // Identifiers are written with hyphens, while the commands they stand for use underscores. An
  // allow entry fills only the allow list and a deny entry only the deny list.
  EXPECT_EQ(nsapp->allow, std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
  EXPECT_TRUE(nsapp->deny.empty());
  const Permission* deny = find("autostart", "deny-is-enabled");
  ASSERT_TRUE(deny);
  EXPECT_EQ(deny->deny, std::vector<std::string>{"is_enabled"});
  EXPECT_TRUE(deny->allow.empty());
  EXPECT_TRUE(find("core:window", "allow-set-title"));  // defined, yet outside the default set
}

}  // namespace
}  // namespace velorin::context
