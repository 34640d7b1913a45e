/* The reference side of the bridge and preview benchmark: a bare WebKitGTK
 * window whose page is served from a folder through a custom scheme and
 * whose script-message handler answers each message on the spot: "trivial"
 * with the text of the folder's trivial.json, "big" with that of answer.json.
 * The page's measuring script (measure.js, from the same folder) runs once
 * the document is parsed and posts its result, which is printed as
 * "[bench] result JSON"; the program then ends.
 * With --driven the window measures one part at a time, in turn with our
 * window: it prints "[bench] ready" once its page runs, then takes a line of
 * script on standard input at a time (run.js's: a part to measure), prints
 * each result the page posts, and ends at "quit" or the end of its input.
 * Usage: bench_bridge_plain FOLDER [--driven] (FOLDER holding measure.js, trivial.json, answer.json and the previewed files). */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/support/bare_window.h"

static const char *folder;
static gboolean driven;
static WebKitWebView *view;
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
  if (g_str_has_prefix(kind, "result ") || strcmp(kind, "ready") == 0) {
    fprintf(stdout, "[bench] %s\n", kind);
    fflush(stdout);
    g_free(kind);
    if (!driven) gtk_main_quit();
    JSCValue *none = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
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

/* A line of script from run.js, run in the page; "quit" or the end of the
 * input ends the program. */
static gboolean on_input(GIOChannel *input, GIOCondition condition, gpointer data) {
  gchar *line = NULL;
  GIOStatus status = g_io_channel_read_line(input, &line, NULL, NULL, NULL);
  if (status != G_IO_STATUS_NORMAL || line == NULL || strcmp(g_strstrip(line), "quit") == 0) {
    g_free(line);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  webkit_web_view_evaluate_javascript(view, line, -1, NULL, NULL, NULL, NULL, NULL);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: bench_bridge_plain FOLDER [--driven]\n", stderr);
    return 2;
  }
  folder = argv[1];
  driven = argc > 2 && strcmp(argv[2], "--driven") == 0;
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

  const char *run = driven ? "window.benchPart = (part) => {\n"
                              "  window.benchDriven = window.benchDriven || window.plainSide(post);\n"
                              "  window.benchMeasure(window.benchDriven, 1, [part]).then((r) => post('result ' + JSON.stringify(r)),"
                              " (e) => post('result ' + JSON.stringify({ error: String(e) })));\n"
                              "};\npost('ready');\n"
                            : "window.benchMeasure(window.plainSide(post)).then((r) => post('result ' + JSON.stringify(r)),"
                              " (e) => post('result ' + JSON.stringify({ error: String(e) })));\n";
  gchar *source = g_strconcat(measure, "\nconst post = (m) => window.webkit.messageHandlers.plain.postMessage(m);\n", run,
                              NULL);
  view = bare_view(context, bare_content(source, "plain", G_CALLBACK(on_message)));
  if (driven) {
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
    g_io_channel_unref(input);
  }
  GtkWidget *window = bare_window(view);
  webkit_web_view_load_uri(view, "plain://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
