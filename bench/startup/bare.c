/* The baselines of the start-up benchmark: a bare WebKitGTK window that
 * loads a page through a custom scheme (a one-line page, or the files of a
 * page folder), makes one bridge call when the document has been parsed,
 * answers it and prints "[bench] first command answered"; the page then
 * prints "[bench] first screen drawn" to the console (written to standard
 * output) once the frame after the answer has begun. On the way it prints
 * the phase marks it shares with velorin-desktop (main entered, host built,
 * view created, window shown, page committed). It runs until it is ended,
 * so the benchmark can also read its memory at rest.
 * With --tuned it takes the engine settings velorin-desktop uses for its
 * embedded page (no resource cache, no GPU compositing), so the two can
 * also be compared like with like.
 * Usage: bench_startup_bare [--tuned] --line | PAGE_DIR (holding index.html and main.js). */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench/support/bare_window.h"

static const char *page_dir; /* NULL: the one-line page */
static const char one_line_page[] = "<!doctype html><title>Velorin Desktop</title><p>Velorin Desktop</p>\n";

static const char *mime_of(const char *path) {
  const char *dot = strrchr(path, '.');
  if (dot && strcmp(dot, ".js") == 0) return "text/javascript; charset=utf-8";
  if (dot && strcmp(dot, ".png") == 0) return "image/png";
  return "text/html; charset=utf-8";
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  if (page_dir == NULL) {
    bare_serve_static(request, one_line_page, sizeof one_line_page - 1, "text/html; charset=utf-8");
    return;
  }
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || strcmp(path, "/") == 0 || strcmp(path, "") == 0) path = "/index.html";
  /* Anything but a file of the page folder is its index. */
  if (!bare_serve_file(request, page_dir, path, mime_of(path)) &&
      !bare_serve_file(request, page_dir, "index.html", mime_of("/index.html"))) {
    bare_serve_missing(request);
  }
}

static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(value), "{\"files\":{},\"groups\":{},\"tasks\":{}}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  fputs("[bench] first command answered\n", stdout);
  fflush(stdout);
  return TRUE;
}

/* The program's own phase marks, where the bare window has the same phase. */
static void mark(const char *what) {
  fprintf(stdout, "[bench] %s\n", what);
  fflush(stdout);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) mark("page committed");
}

int main(int argc, char **argv) {
  mark("main entered");
  if (argc < 2) {
    fputs("usage: bench_startup_bare [--tuned] --line | PAGE_DIR\n", stderr);
    return 2;
  }
  int tuned = strcmp(argv[1], "--tuned") == 0;
  if (tuned && argc < 3) return 2;
  const char *page = argv[tuned ? 2 : 1];
  page_dir = strcmp(page, "--line") == 0 ? NULL : page;
  if (!gtk_init_check(NULL, NULL)) {
    fputs("cannot open the display\n", stderr);
    return 1;
  }
  WebKitWebContext *context = webkit_web_context_new();
  if (tuned) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  mark("host built");

  WebKitUserContentManager *content = bare_content(
      "window.webkit.messageHandlers.bench.postMessage({cmd: 'get_state', args: '{}'}).then(() =>"
      " requestAnimationFrame(() => requestAnimationFrame(() => console.info('[bench] first screen drawn'))));",
      "bench", G_CALLBACK(on_message));
  WebKitWebView *view = bare_view(context, content);
  if (tuned) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget *window = bare_window(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  webkit_web_view_load_uri(view, "bench://page/index.html");
  mark("view created");
  gtk_widget_show_all(window);
  mark("window shown");
  gtk_main();
  return 0;
}
