#include "host/clipboard_text.h"

#include <memory>

#include <gtk/gtk.h>

namespace velorin::host {

void request_clipboard_text(std::function<void(std::string)> done) {
  auto* held = new std::function<void(std::string)>(std::move(done));
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // GTK always calls back, with null when no owner answers or none offers text.
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> callback(static_cast<std::function<void(std::string)>*>(data));
        std::string out;
        if (text != nullptr) {
          // The answer travels as JSON text, which needs valid UTF-8.
          gchar* valid = g_utf8_make_valid(text, -1);
          out = valid;
          g_free(valid);
        }
        (*callback)(std::move(out));
      },
      held);
}

}  // namespace velorin::host
