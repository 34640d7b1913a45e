#pragma once
// The page's confirm and prompt as dialogs of the program's own: titled
// with the program's name (not the engine's "JavaScript - <address>"),
// modal to the main window, answered by keys alone (Enter takes the
// default "OK", Escape cancels). Alerts and the leave-page question keep
// the engine's own dialog.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velorin::host {

// Shows `dialog` if it is a confirm or a prompt and answers it when the user
// does; false (nothing shown) for the other kinds.
bool show_script_dialog(GtkWindow* parent, const char* title, WebKitScriptDialog* dialog);

}  // namespace velorin::host
