/*
 * Builds the program's fixed self-description from constants. assemble_context parses the version
 * text, fills in the package data, adds the one window and the updater entry, and returns the
 * whole by value; a version that does not parse is its only reported failure. The AppContext
 * methods are lookups on that result, and main_window relies on the window added there. The
 * version parser is strict and keeps its three parts separate, so that SemVer::text can put them
 * together again.
 */
#include "context/app_context.h"

#include <charconv>

#include "context/embedded_icon.h"

namespace velorin::context {
namespace {

constexpr std::string_view kProductName = "Velorin Desktop";
// The project's version, set once in the top CMakeLists.txt.
constexpr std::string_view kVersion = VELORIN_VERSION;
constexpr std::string_view kRecordVersion = "0.2.10";
constexpr std::string_view kIdentifier = "app.velorin.desktop";
constexpr std::string_view kPackageName = "velorin-desktop";

// Spelled out as ASCII ranges, so the locale has no say in what counts as a letter.
bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty text is not a number, which makes "1..3" fail in number().
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers, none empty; numeric ones in a pre-release
// carry no leading zero.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find('.', start);
    std::string_view id = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
    }
    // "rc.01" is refused as a pre-release, while "0" alone and "0a" pass. Build parts are checked
    // without this rule, so "+001" is allowed.
    if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
    if (end == std::string_view::npos) return true;
    // After a trailing dot this equals the text's size; substr then gives an empty identifier and
    // the next round refuses it.
    start = end + 1;
  }
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports a value past 64 bits as an error, so 18446744073709551616 is refused
  // instead of wrapping.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Sets only what differs from the defaults; the default label "main" is the one main_window()
// looks for.
WindowDescription main_window_description() {
  WindowDescription w;
  w.title = std::string(kProductName);
  w.inner_width = 1100;
  w.inner_height = 700;
  return w;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto invalid = [&] { return std::unexpected("invalid semantic version: " + std::string(text)); };
  SemVer v;
  std::string_view core = text;
  // The build part must come off before the "-" is looked for, since it may hold one itself: in
  // "1.2.3+a-b" the build is "a-b" and there is no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return invalid();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return invalid();
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? core.find('.', start) : core.size();
    if (end == std::string_view::npos) return invalid();
    auto n = number(core.substr(start, end - start));
    if (!n) return invalid();
    *parts[i] = *n;
    start = end + 1;
  }
  return v;
}

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // An empty part means it was absent, as parse_semver refuses a bare "-" or "+"; parsed text such
  // as "1.2.3-rc.1+5" therefore comes back unchanged.
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<Json> AppContext::plugin_config(std::string_view name) const {
  auto it = plugins.find(name);
  if (it == plugins.end()) return std::nullopt;
  // Hands out a copy, so changing it leaves the context as it was.
  return it->second;
}

const WindowDescription& AppContext::main_window() const {
  for (const auto& w : windows) {
    if (w.label == "main") return w;
  }
  // Needs at least one window; front() on an empty vector is undefined.
  return windows.front();  // assemble_context always puts `main` first
}

WindowIcon AppContext::default_window_icon() const {
  const EmbeddedIcon icon = embedded_window_icon();
  // The result holds a view of the pixels and does not own them.
  return WindowIcon{icon.width, icon.height, icon.rgba};
}

std::expected<AppContext, std::string> assemble_context() {
  auto version = parse_semver(kVersion);
  if (!version) return std::unexpected(version.error());
  AppContext ctx;
  ctx.package = PackageInfo{std::string(kProductName), *version, "", "", std::string(kPackageName)};
  ctx.identifier = std::string(kIdentifier);
  ctx.windows.push_back(main_window_description());
  // The self-updater is off: no public key, no endpoints.
  ctx.plugins.emplace("updater", Json{{"active", false}});
  return ctx;
}

std::string_view program_record_version() { return kRecordVersion; }

}  // namespace velorin::context
