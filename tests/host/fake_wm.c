/* Announces a window manager of the given name on the X screen (the EWMH check window) and
   waits to be killed. It manages nothing; enough for programs that ask for the name. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: fake_wm NAME\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "fake_wm: cannot open display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Window check = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  Atom supportingCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom wmName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, check, supportingCheck, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
  XChangeProperty(display, check, wmName, utf8, 8, PropModeReplace, (unsigned char*)argv[1], (int)strlen(argv[1]));
  XChangeProperty(display, root, supportingCheck, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) pause();
}
