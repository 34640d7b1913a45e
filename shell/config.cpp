#include "shell/config.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <variant>

#include "platform/credential_store.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/state.h"
#include "url/api_base.h"

namespace velorin::shell {
namespace {

constexpr const char* kStoreService = "velorin-desktop";

// One field of the record: its key and where it lives. The table order is
// the declaration order, which every written form and the array form follow.
using Member = std::variant<std::string DesktopConfig::*, std::optional<std::string> DesktopConfig::*,
                            std::vector<std::string> DesktopConfig::*, std::uint32_t DesktopConfig::*,
                            bool DesktopConfig::*>;
struct Field {
  const char* name;
  Member member;
};

// The table's length is the field count: a row added is counted with it.
constexpr auto kFields = std::to_array<Field>({
    {"base_url", &DesktopConfig::base_url},
    {"auth_token", &DesktopConfig::auth_token},
    {"user_id", &DesktopConfig::user_id},
    {"root_path", &DesktopConfig::root_path},
    {"root_paths", &DesktopConfig::root_paths},
    {"polling_sec", &DesktopConfig::polling_sec},
    {"notify", &DesktopConfig::notify},
    {"include_own_activities", &DesktopConfig::include_own_activities},
    {"auto_start_sync", &DesktopConfig::auto_start_sync},
    {"minimize_on_launch", &DesktopConfig::minimize_on_launch},
    {"close_behavior", &DesktopConfig::close_behavior},
    {"close_behavior_prompted", &DesktopConfig::close_behavior_prompted},
    {"notif_aggregate_enabled", &DesktopConfig::notif_aggregate_enabled},
    {"notif_os_summary_enabled", &DesktopConfig::notif_os_summary_enabled},
    {"notif_bundle_window_sec", &DesktopConfig::notif_bundle_window_sec},
    {"notif_popup_cooldown_sec", &DesktopConfig::notif_popup_cooldown_sec},
    {"analytics_opt_in", &DesktopConfig::analytics_opt_in},
    {"diagnostics_opt_in", &DesktopConfig::diagnostics_opt_in},
    {"use_sidecar", &DesktopConfig::use_sidecar},
    {"mirror_remote_deletes", &DesktopConfig::mirror_remote_deletes},
    {"confirm_remote_deletes", &DesktopConfig::confirm_remote_deletes},
    {"delete_to_trash", &DesktopConfig::delete_to_trash},
    {"include_own_documents_in_feedback", &DesktopConfig::include_own_documents_in_feedback},
    {"default_publish", &DesktopConfig::default_publish},
    {"skip_intro", &DesktopConfig::skip_intro},
    {"theme", &DesktopConfig::theme},
    {"density", &DesktopConfig::density},
    {"accent", &DesktopConfig::accent},
    {"motion", &DesktopConfig::motion},
    {"avatar_emoji", &DesktopConfig::avatar_emoji},
    {"use_keychain", &DesktopConfig::use_keychain},
});
constexpr std::size_t kFieldCount = kFields.size();

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (key == kFields[i].name) return i;
  }
  return std::nullopt;
}

// What a field takes when its key is missing; three switches differ from
// the record defaults.
DesktopConfig key_default_config() {
  DesktopConfig cfg = default_config();
  cfg.notif_aggregate_enabled = true;
  cfg.analytics_opt_in = false;
  cfg.use_sidecar = false;
  return cfg;
}

std::unexpected<std::string> invalid_type(const Json& v, const char* expected) {
  return std::unexpected("invalid type: " + describe_json_value(v) + ", expected " + expected);
}

std::expected<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

std::expected<void, std::string> read_field(DesktopConfig& cfg, const Field& field, const Json& v) {
  struct Reader {
    DesktopConfig& cfg;
    const Json& v;
    std::expected<void, std::string> operator()(std::string DesktopConfig::*m) const {
      auto text = read_text(v);
      if (!text) return std::unexpected(text.error());
      cfg.*m = std::move(*text);
      return {};
    }
    std::expected<void, std::string> operator()(std::optional<std::string> DesktopConfig::*m) const {
      if (v.is_null()) {
        cfg.*m = std::nullopt;
        return {};
      }
      auto text = read_text(v);
      if (!text) return std::unexpected(text.error());
      cfg.*m = std::move(*text);
      return {};
    }
    std::expected<void, std::string> operator()(std::vector<std::string> DesktopConfig::*m) const {
      if (!v.is_array()) return invalid_type(v, "a sequence");
      std::vector<std::string> list;
      for (const Json& item : v) {
        auto text = read_text(item);
        if (!text) return std::unexpected(text.error());
        list.push_back(std::move(*text));
      }
      cfg.*m = std::move(list);
      return {};
    }
    std::expected<void, std::string> operator()(std::uint32_t DesktopConfig::*m) const {
      // Only integers written without fraction or exponent arrive as the
      // parser's integer kinds.
      if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        auto n = v.get<std::uint64_t>();
        if (n > 0xFFFFFFFFull) return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u32");
        cfg.*m = static_cast<std::uint32_t>(n);
        return {};
      }
      if (v.is_number_integer()) {
        return std::unexpected("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected u32");
      }
      return invalid_type(v, "u32");
    }
    std::expected<void, std::string> operator()(bool DesktopConfig::*m) const {
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      cfg.*m = v.get<bool>();
      return {};
    }
  };
  return std::visit(Reader{cfg, v}, field.member);
}

OrderedJson to_ordered_json(const DesktopConfig& cfg) {
  OrderedJson out = OrderedJson::object();
  for (const Field& field : kFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(cfg.*member)>;
          if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            out[field.name] = (cfg.*member) ? OrderedJson(*(cfg.*member)) : OrderedJson(nullptr);
          } else {
            out[field.name] = cfg.*member;
          }
        },
        field.member);
  }
  return out;
}

bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }


// Code points of UTF-8 text with the bytes each spans (a stray byte counts
// as one code point of its own).
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back({cp, len});
    i += len;
  }
  return out;
}

std::filesystem::path config_path() { return data_dir() / "config.json"; }

// What one reading of config.json found. A file that exists but cannot be
// read says nothing about the settings: it is neither replaced nor set aside.
struct ConfigRead {
  enum class Kind { missing, read, rejected, unreadable };
  Kind kind = Kind::missing;
  std::optional<DesktopConfig> cfg;  // read
  std::string reason;                // rejected: the reader's text; unreadable: the OS's
};

std::string os_reason(int code) { return std::generic_category().message(code != 0 ? code : EIO); }

bool names_nothing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// The whole file's reading: valid UTF-8 and an accepted record, or why not.
ConfigRead read_config_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec) {
    if (names_nothing(ec)) return {};
    return {ConfigRead::Kind::unreadable, std::nullopt, ec.message()};
  }
  if (!std::filesystem::is_regular_file(status)) return {};
  errno = 0;
  auto bytes = platform::read_stamped_file(path);
  if (!bytes) {
    int code = errno;
    if (code == ENOENT || code == ENOTDIR) return {};
    return {ConfigRead::Kind::unreadable, std::nullopt, os_reason(code)};
  }
  if (!platform::is_valid_utf8(bytes->bytes)) return {ConfigRead::Kind::rejected, std::nullopt, "not valid UTF-8"};
  auto cfg = config_from_json_text(bytes->bytes);
  if (!cfg) return {ConfigRead::Kind::rejected, std::nullopt, cfg.error()};
  return {ConfigRead::Kind::read, std::move(*cfg), {}};
}

std::string unreadable_text(const std::string& reason) { return "Settings could not be read (" + reason + ")"; }

// The one notice of a rejected file set aside, until the page is told.
struct SettingsNotice {
  std::mutex mutex;
  std::optional<std::string> text;
};
SettingsNotice& settings_notice() {
  static SettingsNotice notice;
  return notice;
}

// A config.json that cannot be read as a record is moved aside before a
// save replaces it, so one bad field does not silently cost every setting;
// the user is told once where it went. When it cannot be moved, nothing is
// saved over it.
std::expected<void, std::string> keep_rejected_file(const std::string& reason) {
  std::filesystem::path path = config_path();
  std::filesystem::path kept = path;
  kept += ".rejected";
  std::error_code ec;
  std::filesystem::rename(path, kept, ec);
  if (ec) {
    return std::unexpected("The settings file could not be read (" + reason + ") nor kept aside (" +
                           platform::io_error_text(ec) + "); nothing was saved");
  }
  SettingsNotice& notice = settings_notice();
  std::lock_guard lock(notice.mutex);
  notice.text = "The settings file could not be read (" + reason + "); it was kept as " +
                platform::path_to_utf8(kept) + " and the settings start again from the defaults";
  return {};
}

std::string store_user(const std::string& key) { return "auth_token|" + key; }

// A blank base stands for the built-in one wherever it is read, so its
// token lives under the built-in base's entry, never under an empty key.
std::string store_key(const std::string& api_base) {
  return url::normalize_api_base(platform::trim_unicode(api_base).empty() ? url::builtin_api_base() : api_base);
}

// Whether a locked store's unlock prompt was shown for an API base in this
// run. Shown at most once: after any answer but an unlock (dismissal, no
// prompt possible) the token reads as absent until ask_unlock_again.
enum class UnlockPrompt { NotShown, Open, Unlocked, TurnedDown };

// Normalised API base -> what the store holds for it (a token or absence).
struct TokenCache {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> entries;
  std::map<std::string, UnlockPrompt> prompts;
};

TokenCache& token_cache() {
  static TokenCache cache;
  return cache;
}

void cache_token(const std::string& key, std::optional<std::string> token) {
  TokenCache& cache = token_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries[key] = std::move(token);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

DesktopConfig default_config() {
  DesktopConfig cfg;
  cfg.base_url = url::builtin_api_base();
  cfg.root_path = default_root_path();
  cfg.root_paths = {default_root_path()};
  return cfg;
}

std::expected<DesktopConfig, std::string> config_from_json_value(const Json& value) {
  DesktopConfig cfg = key_default_config();
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      auto index = field_index(key);
      if (!index) continue;  // unknown keys are skipped with their values unchecked
      if (auto read = read_field(cfg, kFields[*index], v); !read) return std::unexpected(read.error());
    }
    return cfg;
  }
  if (value.is_array()) {
    if (value.size() > kFieldCount) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_field(cfg, kFields[i], value[i]); !read) return std::unexpected(read.error());
    }
    return cfg;
  }
  return invalid_type(value, "struct DesktopConfig");
}

std::expected<DesktopConfig, std::string> config_from_json_text(std::string_view text) {
  // The JSON library would skip a byte-order mark; the file format has none.
  if (starts_with_bom(text)) return std::unexpected("expected value at line 1 column 1");
  // Parsed values keep only the last of repeated keys, so repeats of a field
  // at the record's own level are caught while parsing.
  std::optional<std::string> repeated;
  std::set<std::string> seen;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (field_index(key) && !seen.insert(key).second && !repeated) repeated = key;
    }
    return true;
  };
  Json value = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected("invalid JSON");
  if (repeated) return std::unexpected("duplicate field `" + *repeated + "`");
  return config_from_json_value(value);
}

std::string config_to_json(const DesktopConfig& cfg) {
  return to_ordered_json(cfg).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string config_to_indented_json(const DesktopConfig& cfg) {
  return to_ordered_json(cfg).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::pair<std::string, std::vector<std::string>> normalize_root_paths(const std::string& primary,
                                                                      const std::vector<std::string>& roots) {
  std::vector<std::string> list;
  std::set<std::string> seen;
  auto offer = [&](std::string_view raw) {
    std::string text(platform::trim_unicode(raw));
    if (text.empty()) return;
    while (text.size() > 1 && is_separator(text.back())) text.pop_back();
    if (seen.insert(text).second) list.push_back(std::move(text));
  };
  if (!platform::trim_unicode(primary).empty()) offer(primary);
  for (const std::string& root : roots) offer(root);
  if (list.empty()) list.push_back(default_root_path());
  std::string first = list.front();
  return {std::move(first), std::move(list)};
}

std::string normalize_close_behavior(const std::string& value) {
  std::string text = platform::utf8_lower(platform::trim_unicode(value));
  if (text == "quit" || text == "hide_to_tray") return text;
  return "ask";
}

std::string normalize_avatar_emoji(const std::string& value) {
  std::string_view trimmed = platform::trim_unicode(value);
  if (trimmed.empty()) return "";
  std::string kept;
  std::size_t count = 0;
  std::size_t offset = 0;
  for (const CodePoint& cp : code_points(trimmed)) {
    bool control = cp.value <= 31 || (cp.value >= 127 && cp.value <= 159);
    if (!control) {
      kept.append(trimmed.substr(offset, cp.length));
      ++count;
    }
    offset += cp.length;
  }
  return count <= 8 ? kept : "";
}

std::optional<std::string> load_stored_token(const std::string& api_base) {
  return load_stored_token(api_base, UnlockPolicy::MayPrompt);
}

std::optional<std::string> load_stored_token(const std::string& api_base, UnlockPolicy policy) {
  std::string key = store_key(api_base);
  TokenCache& cache = token_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  auto secret = platform::credential_store().read(kStoreService, store_user(key));
  if (!secret && secret.error() == platform::StoreError::Locked) {
    {
      std::lock_guard lock(cache.mutex);
      UnlockPrompt& prompt = cache.prompts[key];
      // Nobody waits behind an open prompt, and a turned-down one is not
      // shown again: the token reads as absent (not cached, so an unlock
      // made meanwhile is seen).
      if (policy == UnlockPolicy::NoPrompt || prompt != UnlockPrompt::NotShown) return std::nullopt;
      prompt = UnlockPrompt::Open;
    }
    auto unlocked = platform::credential_store().unlock(kStoreService, store_user(key));
    {
      std::lock_guard lock(cache.mutex);
      cache.prompts[key] = unlocked ? UnlockPrompt::Unlocked : UnlockPrompt::TurnedDown;
    }
    if (!unlocked) return std::nullopt;
    secret = platform::credential_store().read(kStoreService, store_user(key));
  }
  // A store that cannot be opened (no service, still locked) says nothing
  // about the token, so it is asked again next time.
  if (!secret && (secret.error() == platform::StoreError::Unavailable ||
                  secret.error() == platform::StoreError::Locked)) {
    return std::nullopt;
  }
  std::optional<std::string> token;
  if (secret) token = std::move(*secret);
  cache_token(key, token);
  return token;
}

void ask_unlock_again(const std::string& api_base) {
  std::string key = store_key(api_base);
  TokenCache& cache = token_cache();
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.prompts.find(key); it != cache.prompts.end() && it->second != UnlockPrompt::Open)
    cache.prompts.erase(it);
}

namespace {
bool unlock_turned_down(const std::string& key) {
  TokenCache& cache = token_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.prompts.find(key);
  return it != cache.prompts.end() && it->second == UnlockPrompt::TurnedDown;
}
}  // namespace

void clear_stored_token(const std::string& api_base) {
  std::string key = store_key(api_base);
  (void)platform::credential_store().remove(kStoreService, store_user(key));
  cache_token(key, std::nullopt);
}

bool same_api_base(const std::string& a, const std::string& b) { return store_key(a) == store_key(b); }

void store_api_base(DesktopConfig& stored, std::string base) {
  if (!same_api_base(base, stored.base_url)) {
    if (stored.use_keychain) clear_stored_token(stored.base_url);
    stored.auth_token.reset();
    stored.user_id.reset();
  }
  stored.base_url = std::move(base);
}

void reset_token_cache_for_tests() {
  TokenCache& cache = token_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
  cache.prompts.clear();
}

namespace {

enum class TokenLookup { FileOnly, NoPrompt, MayPrompt };

// The record as read and normalised, or why config.json could not be read;
// a missing or rejected file gives the record defaults.
std::expected<DesktopConfig, std::string> load_config_from_disk(TokenLookup lookup) {
  ConfigRead read = read_config_file(config_path());
  if (read.kind == ConfigRead::Kind::unreadable) return std::unexpected(unreadable_text(read.reason));
  if (read.kind != ConfigRead::Kind::read) return default_config();
  DesktopConfig cfg = std::move(*read.cfg);
  if (platform::trim_unicode(cfg.root_path).empty()) cfg.root_path = default_root_path();
  if (platform::trim_unicode(cfg.base_url).empty()) cfg.base_url = url::builtin_api_base();
  cfg.base_url = url::normalize_api_base(cfg.base_url);
  std::tie(cfg.root_path, cfg.root_paths) = normalize_root_paths(cfg.root_path, cfg.root_paths);
  cfg.close_behavior = normalize_close_behavior(cfg.close_behavior);
  cfg.avatar_emoji = normalize_avatar_emoji(cfg.avatar_emoji);
  if (cfg.notif_bundle_window_sec == 0) cfg.notif_bundle_window_sec = 120;
  if (cfg.notif_popup_cooldown_sec == 0) cfg.notif_popup_cooldown_sec = 1200;
  if (lookup != TokenLookup::FileOnly && cfg.use_keychain) {
    UnlockPolicy policy = lookup == TokenLookup::MayPrompt ? UnlockPolicy::MayPrompt : UnlockPolicy::NoPrompt;
    if (auto token = load_stored_token(cfg.base_url, policy)) cfg.auth_token = std::move(token);
  }
  return cfg;
}

bool store_holds(const std::string& key, const std::string& token) {
  TokenCache& cache = token_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(key);
  return it != cache.entries.end() && it->second == token;
}

}  // namespace

DesktopConfig load_config() { return load_config_from_disk(TokenLookup::MayPrompt).value_or(default_config()); }

DesktopConfig load_config_without_token() {
  return load_config_from_disk(TokenLookup::FileOnly).value_or(default_config());
}

DesktopConfig load_config_without_prompt() {
  return load_config_from_disk(TokenLookup::NoPrompt).value_or(default_config());
}

std::expected<DesktopConfig, std::string> load_readable_config() {
  return load_config_from_disk(TokenLookup::MayPrompt);
}

std::expected<DesktopConfig, std::string> load_readable_config_without_prompt() {
  return load_config_from_disk(TokenLookup::NoPrompt);
}

std::expected<void, std::string> save_config(const DesktopConfig& cfg) {
  // What the file holds now decides whether it may be replaced, and whether
  // the store may hold a token of an earlier save.
  ConfigRead current = read_config_file(config_path());
  if (current.kind == ConfigRead::Kind::unreadable) {
    return std::unexpected(unreadable_text(current.reason) + "; nothing was saved");
  }
  const bool store_was_used = current.kind != ConfigRead::Kind::read || current.cfg->use_keychain;
  DesktopConfig copy = cfg;
  std::tie(copy.root_path, copy.root_paths) = normalize_root_paths(copy.root_path, copy.root_paths);
  if (!copy.use_keychain) {
    // Off now and off at the last save: the store holds nothing of ours.
    if (store_was_used) clear_stored_token(copy.base_url);
  } else if (copy.auth_token) {
    std::string key = store_key(copy.base_url);
    if (store_holds(key, *copy.auth_token)) {
      copy.auth_token.reset();
    } else if (!unlock_turned_down(key) &&
               platform::credential_store().write(kStoreService, store_user(key), *copy.auth_token)) {
      // A write into the locked keyring would prompt again; the user said
      // no, so the token stays where it is, as after a failed write.
      cache_token(key, copy.auth_token);
      copy.auth_token.reset();
    }
  }
  if (current.kind == ConfigRead::Kind::rejected) {
    if (auto kept = keep_rejected_file(current.reason); !kept) return kept;
  }
  return write_file_atomic(config_path(), config_to_indented_json(copy));
}

std::optional<std::string> take_settings_notice() {
  SettingsNotice& notice = settings_notice();
  std::lock_guard lock(notice.mutex);
  return std::exchange(notice.text, std::nullopt);
}

std::mutex& config_file_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<void, std::string> update_config(
    const std::function<std::expected<void, std::string>(DesktopConfig&)>& change) {
  std::lock_guard lock(config_file_lock());
  // No unlock prompt while the file's lock is held: other writers would
  // wait for the user.
  // A file that cannot be read is not replaced by a change of the defaults.
  auto loaded = load_readable_config_without_prompt();
  if (!loaded) return std::unexpected(loaded.error() + "; nothing was saved");
  DesktopConfig cfg = std::move(*loaded);
  if (auto changed = change(cfg); !changed) return changed;
  return save_config(cfg);
}

}  // namespace velorin::shell
