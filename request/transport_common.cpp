// What every transport shares, whichever library carries the exchange: the
// method names, the header lookup, the stall rule in force and the tests'
// CA setting.
#include "request/transport.h"

#include <mutex>
#include <string_view>

namespace velorin::service {
namespace {

std::mutex& test_ca_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& test_ca_slot() {
  static std::optional<std::string> path;
  return path;
}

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

}  // namespace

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

const Header* WireReply::find(std::string_view name) const {
  for (const auto& h : headers)
    if (header_names_equal(h.name, name)) return &h;
  return nullptr;
}

std::chrono::milliseconds stall_limit() {
  std::lock_guard lock(stall_mutex());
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

std::shared_ptr<Transport> default_transport() {
  std::lock_guard lock(test_ca_mutex());
  return make_curl_transport(test_ca_slot());
}

void set_test_ca_file(std::optional<std::string> path) {
  std::lock_guard lock(test_ca_mutex());
  test_ca_slot() = std::move(path);
}

}  // namespace velorin::service
