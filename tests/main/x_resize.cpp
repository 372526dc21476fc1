/*
 * Sends one resize for another client's window over a connection of its own; XSync makes the
 * server's answer arrive while a handler that only marks failure is installed.
 */
#include "x_resize.h"

#include <X11/Xlib.h>

namespace vorn_test {

namespace {

bool g_failed = false;

int note_failure(Display*, XErrorEvent*) {
    g_failed = true;
    return 0;
}

}  // namespace

bool resize_window_from_outside(unsigned long window, unsigned width, unsigned height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    g_failed = false;
    const auto previous = XSetErrorHandler(note_failure);
    XResizeWindow(display, window, width, height);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return !g_failed;
}

}  // namespace vorn_test
