#pragma once
// What another program may drop on the web view: files, nothing else. The
// engine loads any other dropped address in the main frame where the page
// does not take the drop: a javascript: address runs in our document, with
// the bridge, before any navigation rule sees it; our own answer addresses
// reload the page; web links open the browser. So a drag from elsewhere is
// held back from the engine until its address list has been read, and
// handed on only when every address in it is a local file; an address list
// the engine reads after that which differs from the checked one (the
// source answers every read anew) is kept from it and the drag refused. Drags that start
// in the page itself (a row moved onto a folder) stay the engine's own: it
// never loads an address dragged within its own page.

#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace velorin::host {

// The rule apart from GTK. `targets` are the drag's offered types; a drag
// that offers a link type, or no address list, carries no files for us.
bool drag_may_carry_files(const std::vector<std::string>& targets);
// `uris` is the drag's address list as read: true when it holds at least
// one address and every one names a local file.
bool names_local_files_only(const std::vector<std::string>& uris);

// GTK thread only: puts the rule in front of the engine's own handlers of
// the view's drag signals.
void guard_view_drops(GtkWidget* view);

}  // namespace velorin::host
