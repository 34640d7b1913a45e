/* Writes the application picture at one size of the icon theme: the PNG of
 * icons/ scaled down (or an SVG drawn) to SIZE x SIZE, as a PNG.
 * Usage: velorin_scale_icon IN SIZE OUT */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s IN SIZE OUT\n", argv[0]);
    return 2;
  }
  int size = atoi(argv[2]);
  if (size < 1 || size > 4096) {
    fprintf(stderr, "bad size %s\n", argv[2]);
    return 2;
  }
  GError* error = NULL;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (source == NULL) {
    fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  /* HYPER filters every source pixel into the smaller image: no aliasing. */
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
  if (scaled == NULL || !gdk_pixbuf_save(scaled, argv[3], "png", &error, NULL)) {
    fprintf(stderr, "%s: %s\n", argv[3], error != NULL ? error->message : "cannot scale");
    return 1;
  }
  g_object_unref(scaled);
  g_object_unref(source);
  return 0;
}
