/* Another program's window that offers a drag, for the end-to-end drop
 * tests: a user dragging a link or files from elsewhere onto our window.
 *
 *   drag-source X Y TARGET DATA [TARGET DATA ...]
 *
 * Shows a 120 x 120 window at X, Y that, dragged with the first button,
 * offers each TARGET (a type such as text/uri-list) holding DATA as given.
 * Prints "ready WINDOW-ID" once shown, then one line when a drag ends:
 * "dropped ACTION on WINDOW-ID" (the target took it) or "refused RESULT on
 * WINDOW-ID" (it did not), naming the window the drag was over last (0 for
 * none). Ends when its standard input closes. With DRAG_SOURCE_LATER set,
 * every read of the first TARGET after the first one answers that text
 * instead: a source that shows one list to a check and another to the
 * reader after it. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char** datas;
static int count;
static int first_reads;

static void on_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection, guint info,
                   guint time, gpointer unused) {
  (void)widget;
  (void)context;
  (void)time;
  (void)unused;
  if ((int)info >= count) return;
  const char* data = datas[info];
  const char* later = getenv("DRAG_SOURCE_LATER");
  if (info == 0 && first_reads++ > 0 && later != NULL) data = later;
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, (const guchar*)data,
                         (gint)strlen(data));
}

/* The top-level window the drag was over last, watched while it lasts:
 * GTK forgets it when a drop is refused. */
static unsigned long last_dest;
static guint watch;

static gboolean note_dest(gpointer context) {
  GdkWindow* dest = gdk_drag_context_get_dest_window(GDK_DRAG_CONTEXT(context));
  if (dest != NULL) last_dest = (unsigned long)gdk_x11_window_get_xid(dest);
  return G_SOURCE_CONTINUE;
}

static void on_begin(GtkWidget* widget, GdkDragContext* context, gpointer unused) {
  (void)widget;
  (void)unused;
  last_dest = 0;
  first_reads = 0;
  watch = g_timeout_add(20, note_dest, context);
}

static unsigned long dest_of(GdkDragContext* context) {
  note_dest(context);
  if (watch != 0) g_source_remove(watch);
  watch = 0;
  return last_dest;
}

static gboolean on_failed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result, gpointer unused) {
  (void)widget;
  (void)unused;
  printf("refused %d on %lu\n", (int)result, dest_of(context));
  fflush(stdout);
  return TRUE; /* no animation back to the source */
}

static void on_end(GtkWidget* widget, GdkDragContext* context, gpointer unused) {
  (void)widget;
  (void)unused;
  GdkDragAction action = gdk_drag_context_get_selected_action(context);
  if (action != 0 && gdk_drag_context_get_dest_window(context) != NULL) {
    printf("dropped %d on %lu\n", (int)action, dest_of(context));
    fflush(stdout);
  }
}

static gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer unused) {
  (void)unused;
  gchar buffer[256];
  gsize got = 0;
  if ((condition & (G_IO_HUP | G_IO_ERR)) ||
      g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, NULL) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  return TRUE;
}

static void on_mapped(GtkWidget* window, GdkEvent* event, gpointer unused) {
  (void)event;
  (void)unused;
  printf("ready %lu\n", (unsigned long)gdk_x11_window_get_xid(gtk_widget_get_window(window)));
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) {
    fprintf(stderr, "usage: drag-source X Y TARGET DATA [TARGET DATA ...]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  int x = atoi(argv[1]);
  int y = atoi(argv[2]);
  count = (argc - 3) / 2;
  GtkTargetEntry* targets = g_new0(GtkTargetEntry, count);
  datas = g_new0(char*, count);
  for (int i = 0; i < count; i++) {
    targets[i].target = argv[3 + 2 * i];
    targets[i].flags = 0;
    targets[i].info = (guint)i;
    datas[i] = argv[4 + 2 * i];
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), x, y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, count, GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  g_io_channel_unref(in);
  g_free(targets);
  g_free(datas);
  return 0;
}
