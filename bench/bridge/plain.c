/* The reference side of the bridge and preview benchmark: a bare WebKitGTK
 * window whose page is served from a folder through a custom scheme and
 * whose script-message handler answers each message on the spot: "trivial"
 * with the text of the folder's trivial.json, "big" with that of answer.json.
 * The page's measuring script (measure.js, from the same folder) runs once
 * the document is parsed and posts its result, which is printed as
 * "[bench] result JSON"; the program then ends.
 * Usage: bench_bridge_plain FOLDER (holding measure.js, trivial.json, answer.json and the previewed files). */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *folder;
static gchar *big_answer;
static gsize big_size;
static gchar *trivial_answer;
static const char page[] = "<!doctype html><title>plain</title><body></body>\n";

static const char *mime_of(const char *path) {
  const char *dot = strrchr(path, '.');
  if (dot && strcmp(dot, ".png") == 0) return "image/png";
  if (dot && strcmp(dot, ".txt") == 0) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || strcmp(path, "/") == 0 || strcmp(path, "/index.html") == 0) {
    GInputStream *stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, (gint64)(sizeof page - 1), "text/html; charset=utf-8");
    g_object_unref(stream);
    return;
  }
  gchar *bytes = NULL;
  gsize size = 0;
  char *file = g_build_filename(folder, path, NULL);
  if (strstr(path, "..") != NULL || !g_file_get_contents(file, &bytes, &size, NULL)) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  g_free(file);
  GInputStream *stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime_of(path));
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
  JSCContext *context = jsc_value_get_context(value);
  char *kind = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("");
  if (g_str_has_prefix(kind, "result ")) {
    fprintf(stdout, "[bench] %s\n", kind);
    fflush(stdout);
    g_free(kind);
    gtk_main_quit();
    return TRUE;
  }
  JSCValue *answer;
  if (strcmp(kind, "big") == 0) {
    GBytes *bytes = g_bytes_new_static(big_answer, big_size);
    answer = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
  } else {
    answer = jsc_value_new_string(context, trivial_answer);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(kind);
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: bench_bridge_plain FOLDER\n", stderr);
    return 2;
  }
  folder = argv[1];
  if (!gtk_init_check(NULL, NULL)) {
    fputs("cannot open the display\n", stderr);
    return 1;
  }
  char *answer_file = g_build_filename(folder, "answer.json", NULL);
  char *measure_file = g_build_filename(folder, "measure.js", NULL);
  char *trivial_file = g_build_filename(folder, "trivial.json", NULL);
  gchar *measure = NULL;
  if (!g_file_get_contents(answer_file, &big_answer, &big_size, NULL) ||
      !g_file_get_contents(trivial_file, &trivial_answer, NULL, NULL) ||
      !g_file_get_contents(measure_file, &measure, NULL, NULL)) {
    fputs("answer.json, trivial.json or measure.js missing\n", stderr);
    return 1;
  }
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "plain", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "plain");

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  gchar *source = g_strconcat(measure,
                              "\nconst post = (m) => window.webkit.messageHandlers.plain.postMessage(m);\n"
                              "window.benchMeasure(window.plainSide(post)).then((r) => post('result ' + JSON.stringify(r)),"
                              " (e) => post('result ' + JSON.stringify({ error: String(e) })));\n",
                              NULL);
  WebKitUserScript *script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "plain", NULL);
  g_signal_connect(content, "script-message-with-reply-received::plain", G_CALLBACK(on_message), NULL);

  GtkWidget *view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "plain://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
