#pragma once
// Hands a file or folder to the desktop's default handler for its type (a
// folder opens in the file manager), or an address to the default browser or
// mail program. The path travels as one file URI built by GLib, an address as
// one argument; never through a shell, and nothing waits for the application.

#include <expected>
#include <string>

namespace velorin::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // An error text when the handler could not be started.
  virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
  // A web address or mail link, handed over as it stands.
  virtual std::expected<void, std::string> open_uri(const std::string& uri) {
    return std::unexpected("cannot open " + uri);
  }
};

// The GIO opener (g_app_info_launch_default_for_uri).
Opener& desktop_opener();

// file:// URI of an absolute path, every unsafe byte percent-encoded.
std::string file_uri(const std::string& path);

}  // namespace velorin::platform
