// What every transport shares, whichever library carries the exchange: the
// method names, the header lookup, the stall rule in force and the tests'
// CA setting.
#include "request/transport.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace velorin::request {
namespace {

// Made on the first call, so it is ready even for code that runs during static initialisation.
// test_ca_slot() is read and written only with this lock held.
std::mutex& test_ca_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& test_ca_slot() {
  static std::optional<std::string> path;
  return path;
}

// One lock guards both stall_override() and run_stall(), so stall_limit() weighs the two as a
// consistent pair.
std::mutex& stall_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::chrono::milliseconds>& stall_override() {
  static std::optional<std::chrono::milliseconds> limit;
  return limit;
}

// The run's shortened rule for the end-to-end tests (RunSwitches::test_stall).
std::optional<std::chrono::milliseconds>& run_stall() {
  static std::optional<std::chrono::milliseconds> limit;
  return limit;
}

// Unset and blank both give nullopt, which lets the caller fall back to another name. The text is
// copied because getenv's storage can change with the environment.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view text(v);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The entry's port, when it ends in ":digits" after a host (a bare IPv6
// address, with more than one colon, has none).
std::optional<std::uint16_t> entry_port(std::string_view entry, std::string_view& host) {
  // The last colon splits the entry: "[::1]:8080" gives "[::1]" and 8080, while "::1" leaves ":"
  // in front, still holding a colon, and so has no port.
  std::size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == entry.size()) return std::nullopt;
  std::string_view before = entry.substr(0, colon);
  bool bracketed = before.starts_with('[') && before.ends_with(']');
  if (!bracketed && before.find(':') != std::string_view::npos) return std::nullopt;
  unsigned long n = 0;
  for (char c : entry.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(c - '0');
    // Checked at every digit, so n stays below 655360 and a long run of digits cannot overflow it.
    if (n > 65535) return std::nullopt;
  }
  // Written only on success; otherwise the caller's value, the whole entry, stands.
  host = before;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

ProxyEnvironment proxy_environment() {
  ProxyEnvironment env;
  for (ProxyEnvironment::Setting* s : {&env.https, &env.http, &env.all, &env.no_proxy}) {
    s->value = env_text(s->lower);
    if (!s->value) s->value = env_text(s->upper);
  }
  return env;
}

// For port 8080, "*.corp.example, [::1]:8080,db:5432" becomes ".corp.example,::1": the entry for
// 5432 is dropped, and the space after the comma makes an empty entry that is skipped.
std::string no_proxy_for(std::string_view list, std::uint16_t port) {
  std::string out;
  while (!list.empty()) {
    std::size_t cut = list.find_first_of(", ");
    std::string_view entry = trimmed(list.substr(0, cut));
    list = cut == std::string_view::npos ? std::string_view() : list.substr(cut + 1);
    if (entry.empty()) continue;
    std::string_view host = entry;
    if (std::optional<std::uint16_t> p = entry_port(entry, host)) {
      if (*p != port) continue;  // for another port: not this request's
    }
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    // The dot stays, and a bare "*" or "*." passes unchanged.
    if (host.size() > 2 && host.starts_with("*.")) host.remove_prefix(1);
    // Entries such as "[]" or ":8080" have no host left by now.
    if (host.empty()) continue;
    if (!out.empty()) out += ',';
    out += host;
  }
  return out;
}

// Only A to Z are folded, whatever the locale; other bytes must match exactly.
bool header_names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const char* method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

// The pointer reaches into `headers`, so it holds only while the reply lives and that vector is
// unchanged.
const Header* WireReply::find(std::string_view name) const {
  for (const auto& h : headers)
    if (header_names_equal(h.name, name)) return &h;
  return nullptr;
}

std::chrono::milliseconds stall_limit() {
  std::lock_guard lock(stall_mutex());
  // The tests' override wins over the run's rule, and the built-in limit comes last.
  if (stall_override()) return *stall_override();
  return run_stall() ? *run_stall() : std::chrono::milliseconds(kStallLimit);
}

void use_run_stall_limit(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard lock(stall_mutex());
  run_stall() = limit;
}

void set_stall_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard lock(stall_mutex());
  stall_override() = limit;
}

// The path is copied under the lock, which is held until the transport is made; calling back into
// this function or set_test_ca_file() from there would deadlock.
std::shared_ptr<Transport> default_transport() {
  std::lock_guard lock(test_ca_mutex());
  return make_curl_transport(test_ca_slot());
}

void set_test_ca_file(std::optional<std::string> path) {
  std::lock_guard lock(test_ca_mutex());
  test_ca_slot() = std::move(path);
}

}  // namespace velorin::request
