/*
 * Opens paths and addresses by one route: open_path turns the path into a URI with file_uri, and
 * open_uri has GIO launch the default handler for it.
 */
#include "platform/opener.h"

#include <gio/gio.h>

namespace velorin::platform {
namespace {

class GioOpener final : public Opener {
 public:
  std::expected<void, std::string> open_path(const std::string& path) override { return open_uri(file_uri(path)); }

  std::expected<void, std::string> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "cannot open " + uri;
      // Clears only after the message was copied; a null error is fine here.
      g_clear_error(&error);
      return std::unexpected(text);
    }
    return {};
  }
};

}  // namespace

Opener& desktop_opener() {
  static GioOpener opener;  // stateless
  return opener;
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out = uri != nullptr ? uri : "";
  // `uri` is ours to free, once copied into `out`.
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace velorin::platform
