#pragma once
// The engine's own context menu over our page. It never navigates the page
// (no Back, Forward, Reload or Inspect): the page opens its own menus where
// it has them. Over a text field or a selection it keeps the editing items
// only, so Cut, Copy and Paste stay a right-click away there.

#include <webkit2/webkit2.h>

namespace velorin::host {

// The view's "context-menu" handler: TRUE (no menu) or FALSE with `menu`
// cut down to its editing items.
gboolean trim_engine_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer data);

}  // namespace velorin::host
