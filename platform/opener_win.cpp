#include "platform/opener.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/wide.h"

namespace velorin::platform {
namespace {

// The shell's open action, the one a double click in Explorer takes; no
// command interpreter is involved, and nothing waits for the application.
std::expected<void, std::string> shell_open(const std::string& target) {
  std::wstring file = to_wide(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return std::unexpected("cannot open " + target + ": " + win_error_text(::GetLastError()));
  return {};
}

// A scheme of two or more letters: "C:" is a drive, not an address.
bool has_scheme(const std::string& uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = uri[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

class ShellOpener final : public Opener {
 public:
  std::expected<void, std::string> open_path(const std::string& path) override { return shell_open(path); }

  std::expected<void, std::string> open_uri(const std::string& uri) override {
    // Handed over as an address only: a bare path here would run a program.
    if (!has_scheme(uri)) return std::unexpected("cannot open " + uri);
    return shell_open(uri);
  }
};

}  // namespace

Opener& desktop_opener() {
  static ShellOpener opener;  // stateless
  return opener;
}

std::string file_uri(const std::string& path) {
  // file:///C:/Docs/a%20b.txt; a UNC path \\host\share becomes file://host/share.
  static const char* hex = "0123456789ABCDEF";
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string out = "file://";
  std::size_t start = 0;
  if (p.rfind("//", 0) == 0) {
    start = 2;
  } else if (!p.empty() && p[0] != '/') {
    out += '/';
  }
  for (std::size_t i = start; i < p.size(); ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                c == '.' || c == '_' || c == '~' || (c == ':' && i == start + 1);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace velorin::platform
