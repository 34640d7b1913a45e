// load_settings and save_settings: the page's view of DesktopConfig and the
// merge that decides which settings the page may change.

#include <algorithm>

#include "shell/config.h"
#include "shell/root_identity.h"
#include "url/api_base.h"

namespace velorin::shell {
namespace {

// Takes over what the page may change; the token, user id and polling
// interval stay as stored unless the base names another service.
void merge_page_settings(DesktopConfig& stored, const DesktopConfig& cfg) {
  store_api_base(stored, url::normalize_api_base(cfg.base_url));
  // Roots newly chosen are kept as the folders they are now (a link
  // followed once, here); those taken out are forgotten.
  const std::vector<std::string> before = stored.root_paths;
  stored.root_paths = choose_roots(cfg.root_paths, before);
  stored.root_path = cfg.root_path;
  if (auto at = std::ranges::find(cfg.root_paths, cfg.root_path); at != cfg.root_paths.end()) {
    const auto index = static_cast<std::size_t>(at - cfg.root_paths.begin());
    if (index < stored.root_paths.size()) stored.root_path = stored.root_paths[index];
  }
  stored.notify = cfg.notify;
  stored.include_own_activities = cfg.include_own_activities;
  stored.auto_start_sync = cfg.auto_start_sync;
  stored.minimize_on_launch = cfg.minimize_on_launch;
  stored.close_behavior = normalize_close_behavior(cfg.close_behavior);
  stored.close_behavior_prompted = cfg.close_behavior_prompted;
  stored.notif_aggregate_enabled = cfg.notif_aggregate_enabled;
  stored.notif_os_summary_enabled = cfg.notif_os_summary_enabled;
  stored.notif_bundle_window_sec = std::clamp<std::uint32_t>(cfg.notif_bundle_window_sec, 30, 3600);
  stored.notif_popup_cooldown_sec = std::clamp<std::uint32_t>(cfg.notif_popup_cooldown_sec, 60, 86400);
  stored.analytics_opt_in = cfg.analytics_opt_in;
  stored.diagnostics_opt_in = cfg.diagnostics_opt_in;
  stored.use_sidecar = cfg.use_sidecar;
  stored.mirror_remote_deletes = cfg.mirror_remote_deletes;
  stored.confirm_remote_deletes = cfg.confirm_remote_deletes;
  stored.delete_to_trash = cfg.delete_to_trash;
  stored.include_own_documents_in_feedback = cfg.include_own_documents_in_feedback;
  stored.default_publish = cfg.default_publish;
  stored.skip_intro = cfg.skip_intro;
  stored.theme = cfg.theme;
  stored.density = cfg.density;
  stored.accent = cfg.accent;
  stored.motion = cfg.motion;
  stored.avatar_emoji = normalize_avatar_emoji(cfg.avatar_emoji);
  stored.use_keychain = cfg.use_keychain;
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add("load_settings", [](const Args&, CommandEnv&) -> Reply {
    // The compact record text, in declared field order.
    return prewritten_json(config_to_json(load_config()));
  });

  table.add("save_settings", [](const Args& a, CommandEnv&) -> Reply {
    const Json* raw = a.raw("cfg");
    if (raw == nullptr) a.reject("cfg", "command save_settings missing required key cfg");
    auto cfg = config_from_json_value(*raw);
    if (!cfg) a.reject("cfg", cfg.error());

    std::lock_guard lock(config_file_lock());
    // Settings that cannot be read are not replaced by a change of the defaults.
    auto loaded = load_readable_config_without_prompt();
    if (!loaded) return fail(loaded.error() + "; nothing was saved");
    DesktopConfig stored = std::move(*loaded);
    const bool keychain_was_on = stored.use_keychain;
    merge_page_settings(stored, *cfg);
    if (keychain_was_on != stored.use_keychain) ask_unlock_again(stored.base_url);
    // Leaving the store: fetch the token it holds so it moves into the file.
    // The user asked for this, so a locked keyring may prompt here.
    if (keychain_was_on && !stored.use_keychain && !stored.auth_token) {
      stored.auth_token = load_stored_token(stored.base_url);
    }
    std::tie(stored.root_path, stored.root_paths) = normalize_root_paths(stored.root_path, stored.root_paths);

    if (auto saved = save_config(stored); !saved) return fail(saved.error());
    return Json(nullptr);
  });
}

}  // namespace velorin::shell
