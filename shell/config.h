#pragma once
// DesktopConfig: the one settings record, kept in config.json. Every
// operation reads it afresh with load_config; only the token is cached.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/command.h"

namespace velorin::shell {

// Fields in declaration order, which is also the key order of every JSON
// form written.
struct DesktopConfig {
  std::string base_url;
  std::optional<std::string> auth_token;
  std::optional<std::string> user_id;
  std::string root_path;
  std::vector<std::string> root_paths;
  std::uint32_t polling_sec = 5;
  bool notify = true;
  bool include_own_activities = false;
  bool auto_start_sync = false;
  bool minimize_on_launch = false;
  std::string close_behavior = "ask";
  bool close_behavior_prompted = false;
  bool notif_aggregate_enabled = false;
  bool notif_os_summary_enabled = true;
  std::uint32_t notif_bundle_window_sec = 120;
  std::uint32_t notif_popup_cooldown_sec = 1200;
  bool analytics_opt_in = true;
  bool diagnostics_opt_in = true;
  bool use_sidecar = true;
  bool mirror_remote_deletes = true;
  bool confirm_remote_deletes = true;
  bool delete_to_trash = true;
  bool include_own_documents_in_feedback = true;
  bool default_publish = true;
  bool skip_intro = false;
  std::string theme = "system";
  std::string density = "compact";
  std::string accent = "blue";
  std::string motion = "system";
  std::string avatar_emoji;
  bool use_keychain = true;

  bool operator==(const DesktopConfig&) const = default;
};

// The record defaults (missing or unreadable config.json, data reset).
DesktopConfig default_config();

// Readers of the two JSON sources; a rejection carries an error text.
std::expected<DesktopConfig, std::string> config_from_json_text(std::string_view text);
std::expected<DesktopConfig, std::string> config_from_json_value(const Json& value);

// Compact form (the answer of load_settings) and the indented file form.
std::string config_to_json(const DesktopConfig& cfg);
std::string config_to_indented_json(const DesktopConfig& cfg);

// Never fails: defaults when the file is missing or rejected.
DesktopConfig load_config();
// The same without asking the credential store for the token, for readers
// on the GTK thread that need no token: a locked keyring must not freeze
// the window. `auth_token` is only what the file holds.
DesktopConfig load_config_without_token();
// The same, for callers that hold config_file_lock: a locked keyring is not
// asked to unlock (the token then reads as absent), so no other writer of
// the file waits for the user.
DesktopConfig load_config_without_prompt();
// The loads above, where a config.json that exists but cannot be read (an
// I/O error, not a missing or rejected file) answers "Settings could not be
// read (reason)" in place of the defaults: for callers that would act on
// the defaults' root or save a change of them.
std::expected<DesktopConfig, std::string> load_readable_config();
std::expected<DesktopConfig, std::string> load_readable_config_without_prompt();
// The error text of the atomic writer; credential-store failures are silent
// and leave the token in the file. A config.json that cannot be read is
// never replaced ("Settings could not be read (reason); nothing was
// saved"); one that load rejects is kept as config.json.rejected before it
// is replaced, and take_settings_notice then tells where it went. The
// store is not touched when the keychain setting is off and was off in
// the file.
std::expected<void, std::string> save_config(const DesktopConfig& cfg);
// The notice of a rejected config.json set aside, once; nothing after.
std::optional<std::string> take_settings_notice();

// Held around every read-change-write cycle of config.json in the program.
std::mutex& config_file_lock();
// load_config, change, save_config under config_file_lock; a change that
// answers an error text writes nothing.
std::expected<void, std::string> update_config(
    const std::function<std::expected<void, std::string>(DesktopConfig&)>& change);

std::pair<std::string, std::vector<std::string>> normalize_root_paths(
    const std::string& primary, const std::vector<std::string>& roots);
std::string normalize_close_behavior(const std::string& value);
std::string normalize_avatar_emoji(const std::string& value);

// Credential-store access for the token of one API base (normalised inside).
// A locked keyring shows its unlock prompt at most once per base and run,
// to the one caller that finds it first; callers meanwhile, and after the
// prompt was turned down, read the token as absent without waiting.
enum class UnlockPolicy { MayPrompt, NoPrompt };
std::optional<std::string> load_stored_token(const std::string& api_base);
std::optional<std::string> load_stored_token(const std::string& api_base, UnlockPolicy policy);
// A new sign-in, or a change of the keychain setting: a turned-down unlock
// prompt for the base may be shown again.
void ask_unlock_again(const std::string& api_base);
void clear_stored_token(const std::string& api_base);
// Whether two base texts stand for one service (a blank one for the
// built-in base): a token issued by one may go to the other.
bool same_api_base(const std::string& a, const std::string& b);
// Every change of the stored API base goes through here, with
// config_file_lock held. A session token belongs to the service that issued
// it: a base that stands for another service signs out (the token, its
// credential-store entry and the user id go); one that normalises to the
// stored base keeps the session.
void store_api_base(DesktopConfig& stored, std::string base);
// Tests only: forget every cached store result.
void reset_token_cache_for_tests();

// load_settings and save_settings.
void register_settings_commands(CommandTable& table);

}  // namespace velorin::shell
