/* The reference side of the bridge and preview benchmark: a bare WebKitGTK
 * window whose page is served from a folder through a custom scheme and
 * whose script-message handler answers each message on the spot: "trivial"
 * with the text of the folder's trivial.json, "big" with that of answer.json.
 * The page's measuring script (measure.js, from the same folder) runs once
 * the document is parsed and posts its result, which is printed as
 * "[bench] result JSON"; the program then ends.
 * Usage: bench_bridge_plain FOLDER (holding measure.js, trivial.json, answer.json and the previewed files). */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/support/bare_window.h"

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
    bare_serve_static(request, page, sizeof page - 1, "text/html; charset=utf-8");
  } else if (!bare_serve_file(request, folder, path, mime_of(path))) {
    bare_serve_missing(request);
  }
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

  gchar *source = g_strconcat(measure,
                              "\nconst post = (m) => window.webkit.messageHandlers.plain.postMessage(m);\n"
                              "window.benchMeasure(window.plainSide(post)).then((r) => post('result ' + JSON.stringify(r)),"
                              " (e) => post('result ' + JSON.stringify({ error: String(e) })));\n",
                              NULL);
  WebKitWebView *view = bare_view(context, bare_content(source, "plain", G_CALLBACK(on_message)));
  GtkWidget *window = bare_window(view);
  webkit_web_view_load_uri(view, "plain://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
