// Start at login on Windows: a value under HKCU\...\CurrentVersion\Run
// named after the application, holding the quoted executable path. The
// desktop's own switch (Task Manager, Settings > Startup) lives apart, in
// Explorer\StartupApproved\Run: an odd first byte there means switched off.
#include "platform/autostart.h"

#include <windows.h>

#include <vector>

#include "platform/wide.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string registry_error(LSTATUS code) { return win_error_text(static_cast<unsigned long>(code)); }

class RunKeyAutostart final : public Autostart {
 public:
  RunKeyAutostart(std::string app_id, fs::path executable)
      : name_(to_wide(app_id)), executable_(std::move(executable)) {}

  std::expected<void, std::string> enable() override {
    if (executable_.empty() || !executable_.is_absolute()) return std::unexpected("the program's own path is unknown");
    // Quoted, so a path with spaces is one program and no argument.
    std::wstring command = L"\"" + executable_.native() + L"\"";
    HKEY key = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(registry_error(rc));
    rc = ::RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::unexpected(registry_error(rc));
    // Asked for again: the desktop's earlier "off" no longer stands.
    rc = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return std::unexpected(registry_error(rc));
    return {};
  }

  std::expected<void, std::string> disable() override {
    LSTATUS rc = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return std::unexpected(registry_error(rc));
    return {};
  }

  std::expected<bool, std::string> is_enabled() override {
    DWORD length = 0;
    LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(),
                                RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &length);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return std::unexpected(registry_error(rc));
    std::vector<BYTE> approved(64);
    DWORD size = static_cast<DWORD>(approved.size());
    rc = ::RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name_.c_str(), RRF_RT_REG_BINARY, nullptr, approved.data(),
                        &size);
    if (rc == ERROR_SUCCESS && size > 0 && (approved[0] & 1) != 0) return false;
    return true;
  }

 private:
  std::wstring name_;
  fs::path executable_;
};

}  // namespace

// The name is the Linux build's; here it is the Run key.
std::unique_ptr<Autostart> xdg_autostart(std::string app_id, std::string, fs::path executable) {
  return std::make_unique<RunKeyAutostart>(std::move(app_id), std::move(executable));
}

fs::path current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace velorin::platform
