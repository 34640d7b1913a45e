#pragma once
// The clipboard's text as GTK reads it: GTK converts whichever text target
// the owning program offers (UTF8_STRING, STRING, TEXT, COMPOUND_TEXT,
// text/plain), where the web engine's own read finds nothing in a
// clipboard that holds only the X11 targets (terminals, xclip).

#include <functional>
#include <string>

namespace velorin::host {

// GTK thread only. `done` runs later on the GTK thread with the text, valid
// UTF-8, or the empty text when the clipboard holds no text.
void request_clipboard_text(std::function<void(std::string)> done);

}  // namespace velorin::host
