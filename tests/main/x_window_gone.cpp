/*
 * Sends single destroy, kill or resize requests for another client's window, each over a fresh X
 * connection. request_from_outside brackets the request with an error handler that only marks
 * failure and an XSync, so an error reply sets g_failed before the previous handler comes back.
 */
#include "x_window_gone.h"

#include <X11/Xlib.h>

namespace vorn_test {

namespace {

// Reset before every request and read only after XSync, so it reflects that one request alone.
bool g_failed = false;

int note_failure(Display*, XErrorEvent*) {
    g_failed = true;
    return 0;
}

// Runs one request on a connection of its own; whether the server took it.
template <class Request>
bool request_from_outside(Request request) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    g_failed = false;
    const auto previous = XSetErrorHandler(note_failure);
    request(display);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return !g_failed;
}

}  // namespace

bool destroy_window_from_outside(unsigned long window) {
    return request_from_outside([&](Display* display) { XDestroyWindow(display, window); });
}

bool kill_client_from_outside(unsigned long window) {
    return request_from_outside([&](Display* display) { XKillClient(display, window); });
}

bool resize_window_from_outside(unsigned long window, unsigned width, unsigned height) {
    return request_from_outside([&](Display* display) { XResizeWindow(display, window, width, height); });
}

}  // namespace vorn_test
