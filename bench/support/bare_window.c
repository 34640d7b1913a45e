/*
 * Answers a page's requests from memory or from disk, and builds the chain that shows the page:
 * the content manager from bare_content goes into bare_view, whose view goes into bare_window. A
 * request takes one answer. When bare_serve_file returns FALSE the request is still open, and the
 * caller has to finish it, for instance with bare_serve_missing.
 */
#include "bench/support/bare_window.h"

#include <string.h>

void bare_serve_static(WebKitURISchemeRequest *request, const char *data, gsize size, const char *mime) {
  /* With no destroy function the stream reads the caller's bytes in place and leaves them alone
     when it goes. */
  GInputStream *stream = g_memory_input_stream_new_from_data(data, (gssize)size, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime);
  g_object_unref(stream);
}

gboolean bare_serve_file(WebKitURISchemeRequest *request, const char *folder, const char *path, const char *mime) {
  /* The test is on the text alone, so a name such as "a..b.js" is refused too. */
  if (strstr(path, "..") != NULL) return FALSE;
  char *file = g_build_filename(folder, path, NULL);
  gchar *bytes = NULL;
  gsize size = 0;
  gboolean read = g_file_get_contents(file, &bytes, &size, NULL);
  g_free(file);
  if (!read) return FALSE;
  /* The buffer passes to the stream here. It must not be freed in this function, because WebKit
     may still be reading it after the return; g_free runs when the last reference to the stream
     goes. */
  GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime);
  g_object_unref(stream);
  return TRUE;
}

void bare_serve_missing(WebKitURISchemeRequest *request) {
  GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

WebKitUserContentManager *bare_content(const char *source, const char *handler, GCallback on_message) {
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  WebKitUserScript *script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler, NULL);
  /* The part after "::" is the signal's detail, which limits the callback to this handler's
     messages: "bench" gives "script-message-with-reply-received::bench". */
  char *signal = g_strconcat("script-message-with-reply-received::", handler, NULL);
  g_signal_connect(content, signal, on_message, NULL);
  g_free(signal);
  return content;
}

WebKitWebView *bare_view(WebKitWebContext *context, WebKitUserContentManager *content) {
  /* Both properties can be set only at construction, so they are passed here and not through
     setters later. */
  WebKitWebView *view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  return view;
}

GtkWidget *bare_window(WebKitWebView *view) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  return window;
}
