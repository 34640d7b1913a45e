/* Puts its argument on the CLIPBOARD selection, prints "ready" and keeps
 * serving it until its standard input closes. */
#include <gtk/gtk.h>
#include <stdio.h>

static gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)data;
  gchar buffer[256];
  gsize got = 0;
  /* A closed or failed input ends the main loop before any read is tried. */
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return FALSE;
  }
  /* The input is read only to drain it, as unread bytes would make the watch fire again and again. */
  GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, NULL);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return FALSE;
  }
  /* Returning TRUE keeps the watch installed. */
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: clipboard-owner TEXT\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, argv[1], -1);
  gtk_clipboard_store(clipboard);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
  printf("ready\n");
  /* Output to a pipe is buffered, so without the flush a waiting parent would not see the line. */
  fflush(stdout);
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
