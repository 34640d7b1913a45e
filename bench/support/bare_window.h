#pragma once
/* What the bare WebKitGTK windows of the benchmarks share: the page's files
 * served through a custom scheme, one script with a script-message handler
 * that replies, and the window around the view. */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* Answers `request` with the `size` bytes at `data`, which stay owned by
 * the caller and must outlive the request. */
void bare_serve_static(WebKitURISchemeRequest *request, const char *data, gsize size, const char *mime);

/* Answers `request` with the file `path` (a path of the scheme) inside
 * `folder`; FALSE, with nothing answered, when the path climbs out ("..")
 * or the file cannot be read. */
gboolean bare_serve_file(WebKitURISchemeRequest *request, const char *folder, const char *path, const char *mime);

/* Answers `request` as not found. */
void bare_serve_missing(WebKitURISchemeRequest *request);

/* Content with `source` run in the top document once it is parsed and the
 * handler `handler`, whose messages (that expect a reply) go to
 * `on_message`, a "script-message-with-reply-received" callback. */
WebKitUserContentManager *bare_content(const char *source, const char *handler, GCallback on_message);

/* A view of `context` with `content` whose console goes to standard
 * output. */
WebKitWebView *bare_view(WebKitWebContext *context, WebKitUserContentManager *content);

/* The view in a 1100 by 700 window that ends the main loop when it closes;
 * not shown yet. */
GtkWidget *bare_window(WebKitWebView *view);
