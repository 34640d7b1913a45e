// wm-tool state PID [TITLE]  prints "mapped", "unmapped" or "none" for the
//                            top-level window of process PID titled TITLE
//                            ("Velorin Desktop" when not given)
// wm-tool close PID [TITLE]  sends that window WM_DELETE_WINDOW, as a
//                            window manager does for its close button
// wm-tool class PID [TITLE]  prints that window's WM_CLASS as
//                            "INSTANCE CLASS"
// Exit code 0 on success, 1 when there is no such window, 2 on usage.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

// The program's main window: a top-level window with its pid and our
// title (GTK's client leader and helper windows carry other names).
Window find_window(Display* display, long pid, const std::string& title) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    if (window_pid(display, children[i], pid_atom) != pid) continue;
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: wm-tool state|close|class PID [TITLE]\n");
    return 2;
  }
  std::string verb = argv[1];
  long pid = std::strtol(argv[2], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  Window window = find_window(display, pid, argc == 4 ? argv[3] : "Velorin Desktop");
  int code = 0;
  if (verb == "state") {
    if (window == 0) {
      std::puts("none");
    } else {
      XWindowAttributes attributes;
      XGetWindowAttributes(display, window, &attributes);
      std::puts(attributes.map_state == IsUnmapped ? "unmapped" : "mapped");
    }
  } else if (verb == "close") {
    if (window == 0) {
      code = 1;
    } else {
      XEvent event;
      std::memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, window, False, NoEventMask, &event);
      XSync(display, False);
    }
  } else if (verb == "class") {
    XClassHint hint{};
    if (window == 0 || !XGetClassHint(display, window, &hint)) {
      code = 1;
    } else {
      std::printf("%s %s\n", hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : "");
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
  } else {
    code = 2;
  }
  XCloseDisplay(display);
  return code;
}
