/*
 * Drives an X server from a test through its own Xlib connection. Windows are found by title with
 * a depth-first walk from the root, and their pixels are read into 0xRRGGBB shots. Pointer, wheel
 * and key input is injected with XTest after window coordinates are translated to root ones. Reads
 * of windows that may not be viewable run under an ErrorTrap, which swaps in a handler that only
 * records failures of this connection, so a vanished window yields no shot instead of ending the
 * process. SelectionOwner opens a second connection and answers selection requests on its own
 * thread until destroyed, and XServerFull opens connections until the server refuses one.
 */
#include "x_client.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn_test {

namespace {

// m_dpy is stored as void* in the header; this casts it back to the Display* that XOpenDisplay
// returned.
Display* dpy(void* p) { return static_cast<Display*>(p); }

// Preorder and depth first: a window whose name equals title exactly is returned before its
// children are searched, and children are tried in XQueryTree order, so the first match in that
// walk wins. XFetchName is nonzero only when a name is set, and the name is freed before the
// result is used.
std::optional<Window> find(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        const bool match = std::string(name) == title;
        XFree(name);
        if (match) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    // A zero status ends this branch with no match; the caller's loop still goes on to this
    // window's siblings.
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return std::nullopt;
    std::optional<Window> found;
    // The loop stops at the first child subtree that matches, so later siblings are never queried.
    for (unsigned i = 0; i < n && !found; ++i) found = find(d, kids[i], title);
    // kids is allocated by Xlib and must go back through XFree; the null check covers a window
    // with no children.
    if (kids != nullptr) XFree(kids);
    return found;
}

// Same preorder walk as find, but it never stops early: every match is appended, a parent before
// its descendants and siblings in XQueryTree order. Each window is visited once, so no id is
// appended twice.
void find_all(Display* d, Window w, const char* title, std::vector<unsigned long>& out) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        if (std::string(name) == title) out.push_back(static_cast<unsigned long>(w));
        XFree(name);
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
    for (unsigned i = 0; i < n; ++i) find_all(d, kids[i], title, out);
    if (kids != nullptr) XFree(kids);
}

// A window read before it is viewable, or after it went, answers with an
// error, and Xlib's default handler would end the whole test program: the
// reads below answer "no picture" instead, and the caller looks again.
// Errors of other connections (the program's own, when it runs in this
// process) still go to the handler that was there.
bool g_request_failed = false;
// The connection whose errors are swallowed; null while no trap is active, and then every error is
// forwarded.
Display* g_trapped = nullptr;
// The handler installed before the trap, which receives the errors of other connections.
XErrorHandler g_outer = nullptr;

// Errors on the trapped connection only set the flag. Errors on any other Display go to the
// earlier handler, or are dropped when there was none.
int note_failed_request(Display* d, XErrorEvent* e) {
    if (d != g_trapped) return g_outer != nullptr ? g_outer(d, e) : 0;
    g_request_failed = true;
    return 0;
}

// Scoped guard: construction clears the flag and installs the handler for one Display, and
// destruction puts the earlier handler back. The flag and the trapped display are globals shared
// with note_failed_request.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : m_display(d) {
        g_request_failed = false;
        g_trapped = d;
        m_previous = XSetErrorHandler(note_failed_request);
        // Kept globally as well, because note_failed_request is a plain function and can reach no
        // member.
        g_outer = m_previous;
    }
    ~ErrorTrap() {
        XSetErrorHandler(m_previous);
        g_trapped = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Errors arrive asynchronously. XSync makes the server process every request sent so far and
    // delivers their errors to the handler before the flag is read, so the failure of a request
    // just sent is seen here.
    bool failed() {
        XSync(m_display, False);
        return g_request_failed;
    }

private:
    Display* m_display;
    XErrorHandler m_previous = nullptr;
};

// Only a window that is mapped, with all its ancestors mapped, reports IsViewable; callers give up
// early on anything else instead of asking XGetImage for it.
bool viewable(Display* d, Window w, XWindowAttributes& a) {
    return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

}  // namespace

// m_dpy is null when no display can be opened, and ok() reports that; the methods below use the
// connection as is, so callers check ok() first.
XClient::XClient() : m_dpy(XOpenDisplay(nullptr)) {}

XClient::~XClient() {
    if (m_dpy != nullptr) XCloseDisplay(dpy(m_dpy));
}

// Searches the whole tree under the default root, so windows nested inside others are found too;
// the Window id is widened to unsigned long because the header carries no Xlib types.
std::optional<unsigned long> XClient::find_window(const char* title) {
    auto w = find(dpy(m_dpy), DefaultRootWindow(dpy(m_dpy)), title);
    if (!w) return std::nullopt;
    return static_cast<unsigned long>(*w);
}

std::vector<unsigned long> XClient::find_windows(const char* title) {
    std::vector<unsigned long> out;
    find_all(dpy(m_dpy), DefaultRootWindow(dpy(m_dpy)), title, out);
    return out;
}

// Reads the whole window at its current size. The window can unmap or go between the attribute
// read and XGetImage; the trap turns those errors into nullopt. XGetPixel returns the pixel in the
// visual's format, and the mask keeps its low 24 bits, which on a 24- or 32-bit TrueColor visual
// is 0xRRGGBB without any alpha byte.
std::optional<XClient::Shot> XClient::screenshot(unsigned long window) {
    ErrorTrap trap(dpy(m_dpy));
    XWindowAttributes a;
    if (!viewable(dpy(m_dpy), window, a)) return std::nullopt;
    XImage* img = XGetImage(dpy(m_dpy), window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    // trap.failed() syncs first, so any error of the requests above is counted; an image that was
    // returned is freed before giving up.
    if (img == nullptr || trap.failed()) {
        if (img != nullptr) XDestroyImage(img);
        return std::nullopt;
    }
    Shot s;
    s.w = a.width;
    s.h = a.height;
    // Row-major with stride w: in a 200x100 window, pixel (3, 2) lands at index 2*200+3 = 203,
    // which is what Shot::at computes.
    s.px.resize(static_cast<std::size_t>(s.w) * s.h);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            s.px[static_cast<std::size_t>(y) * s.w + x] = static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(img);
    return s;
}

// Like screenshot, but only the w by h rectangle at (x, y) is read, and the shot's coordinates
// start at that corner, so at(0, 0) is window pixel (x, y). A rectangle reaching past the window
// makes XGetImage fail, which comes back as nullopt.
std::optional<XClient::Shot> XClient::screenshot_area(unsigned long window, int x, int y, int w, int h) {
    ErrorTrap trap(dpy(m_dpy));
    XWindowAttributes a;
    if (!viewable(dpy(m_dpy), window, a)) return std::nullopt;
    XImage* img = XGetImage(dpy(m_dpy), window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (img == nullptr || trap.failed()) {
        if (img != nullptr) XDestroyImage(img);
        return std::nullopt;
    }
    Shot s;
    s.w = w;
    s.h = h;
    s.px.resize(static_cast<std::size_t>(w) * h);
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            s.px[static_cast<std::size_t>(row) * w + col] = static_cast<std::uint32_t>(XGetPixel(img, col, row) & 0xFFFFFF);
        }
    }
    XDestroyImage(img);
    return s;
}

// The size excludes the border. Unlike screenshot, this makes no viewability check, because an
// unmapped window still has a size.
std::optional<std::pair<int, int>> XClient::window_size(unsigned long window) {
    ErrorTrap trap(dpy(m_dpy));
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy(m_dpy), window, &a) || trap.failed()) return std::nullopt;
    return std::pair{a.width, a.height};
}

// XSync waits until the server has restacked, so a screenshot taken next already sees the new
// order.
void XClient::raise(unsigned long window) {
    XRaiseWindow(dpy(m_dpy), window);
    XSync(dpy(m_dpy), False);
}

// The target is (width-1, height-1) of the default screen in root coordinates; the final 0 is
// XTest's delay in milliseconds. XSync makes sure the pointer has moved before the caller goes on.
void XClient::park_pointer() {
    Display* d = dpy(m_dpy);
    const int screen = DefaultScreen(d);
    XTestFakeMotionEvent(d, screen, DisplayWidth(d, screen) - 1, DisplayHeight(d, screen) - 1, 0);
    XSync(d, False);
}

// XTest moves the pointer in screen terms, so window coordinates are first translated to root
// ones: for a window at (100, 50), the point (10, 20) becomes (110, 70). XFlush only sends the
// request; it does not wait for it to be processed.
void XClient::move_to(unsigned long window, int x, int y) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy(m_dpy), window, DefaultRootWindow(dpy(m_dpy)), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy(m_dpy), DefaultScreen(dpy(m_dpy)), rx, ry, 0);
    XFlush(dpy(m_dpy));
}

// Moves first so that the press lands on whatever is under that point, then presses and releases
// button 1 with no delay between them.
void XClient::click(unsigned long window, int x, int y) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy(m_dpy), window, DefaultRootWindow(dpy(m_dpy)), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy(m_dpy), DefaultScreen(dpy(m_dpy)), rx, ry, 0);
    XTestFakeButtonEvent(dpy(m_dpy), 1, True, 0);
    XTestFakeButtonEvent(dpy(m_dpy), 1, False, 0);
    XFlush(dpy(m_dpy));
}

// Same sequence as click, with the caller's button number for both the press and the release.
void XClient::click_button(unsigned long window, int x, int y, unsigned button) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy(m_dpy), window, DefaultRootWindow(dpy(m_dpy)), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy(m_dpy), DefaultScreen(dpy(m_dpy)), rx, ry, 0);
    XTestFakeButtonEvent(dpy(m_dpy), button, True, 0);
    XTestFakeButtonEvent(dpy(m_dpy), button, False, 0);
    XFlush(dpy(m_dpy));
}

// One call is one notch: a single press and release at the translated point.
void XClient::wheel(unsigned long window, int x, int y, bool down) {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy(m_dpy), window, DefaultRootWindow(dpy(m_dpy)), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(dpy(m_dpy), DefaultScreen(dpy(m_dpy)), rx, ry, 0);
    const unsigned int button = down ? 5 : 4;  // X reports wheel notches as buttons 4 and 5
    XTestFakeButtonEvent(dpy(m_dpy), button, True, 0);
    XTestFakeButtonEvent(dpy(m_dpy), button, False, 0);
    XFlush(dpy(m_dpy));
}

namespace {

// Presses the modifiers, taps the key, lets go in reverse order.
bool tap(Display* d, KeySym sym, unsigned modifiers) {
    // A keysym with no keycode in the server's keymap gives false before any event is sent.
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return false;
    std::vector<KeyCode> held;
    // Modifiers are pressed in the fixed order Ctrl, Alt, Shift, and the release loop below walks
    // them backwards: Ctrl+Shift sends Ctrl down, Shift down, key down, key up, Shift up, Ctrl up.
    const std::pair<unsigned, KeySym> mods[] = {
        {XClient::Ctrl, XK_Control_L}, {XClient::Alt, XK_Alt_L}, {XClient::Shift, XK_Shift_L}};
    for (const auto& [bit, mod_sym] : mods) {
        if ((modifiers & bit) == 0) continue;
        const KeyCode mod = XKeysymToKeycode(d, mod_sym);
        if (mod == 0) return false;
        XTestFakeKeyEvent(d, mod, True, 0);
        held.push_back(mod);
    }
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    // Only the modifiers actually pressed are in held, so only those are released.
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
    XFlush(d);
    return true;
}

}  // namespace

// Letters map to their lowercase keysyms, so a capital comes through modifiers: key(Key::C, Ctrl)
// sends Ctrl+c. The XK_space starting value is used only for a value outside the enum.
bool XClient::key(Key key, unsigned modifiers) {
    KeySym sym = XK_space;
    switch (key) {
        case Key::K: sym = XK_k; break;
        case Key::Escape: sym = XK_Escape; break;
        case Key::Space: sym = XK_space; break;
        case Key::AudioPrev: sym = XF86XK_AudioPrev; break;
        case Key::Enter: sym = XK_Return; break;
        case Key::Backspace: sym = XK_BackSpace; break;
        case Key::Left: sym = XK_Left; break;
        case Key::Tab: sym = XK_Tab; break;
        case Key::V: sym = XK_v; break;
        case Key::Up: sym = XK_Up; break;
        case Key::Down: sym = XK_Down; break;
        case Key::Home: sym = XK_Home; break;
        case Key::End: sym = XK_End; break;
        case Key::Insert: sym = XK_Insert; break;
        case Key::C: sym = XK_c; break;
    }
    return tap(dpy(m_dpy), sym, modifiers);
}

// Each character is one tap. 'A' to 'Z' are sent as the lowercase keysym with Shift. A shifted
// symbol takes the key at the same index in kUnshifted: '!' at index 1 becomes '1', and '"' at
// index 17 becomes '\''. Everything else is sent unshifted.
bool XClient::type(std::string_view text) {
    static constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
    static constexpr std::string_view kUnshifted = "`1234567890-=[]\\;',./";
    for (const char c : text) {
        unsigned modifiers = None;
        char base = c;
        if (c >= 'A' && c <= 'Z') {
            modifiers = Shift;
            base = static_cast<char>(c - 'A' + 'a');
        } else if (const auto at = kShifted.find(c); at != std::string_view::npos) {
            modifiers = Shift;
            base = kUnshifted[at];
        }
        // Latin-1 key symbols are the characters' own codes.
        const KeySym sym = base == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(base));
        // Stops at the first character without a key; the characters before it have already been
        // typed.
        if (!tap(dpy(m_dpy), sym, modifiers)) return false;
    }
    return true;
}

// WM_DELETE_WINDOW is sent in a WM_PROTOCOLS ClientMessage, the ICCCM request to close. The client
// decides what to do, and nothing here waits for the window to go. An empty event mask delivers
// the event to the client that created the window.
void XClient::close(unsigned long window) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy(m_dpy), "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy(m_dpy), "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy(m_dpy), window, False, NoEventMask, &ev);
    XFlush(dpy(m_dpy));
}

// A 1x1 window is created and destroyed at once, so its id names no window. XSendEvent to it draws
// a BadWindow error, and XSync waits until that error has reached the process's handler. No
// ErrorTrap is installed here.
void XClient::send_to_a_window_that_is_gone() {
    Display* d = dpy(m_dpy);
    const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(d, gone);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = gone;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    XSendEvent(d, gone, False, NoEventMask, &ev);
    XSync(d, False);
}

// XInternAtom with False creates the atom when it does not exist yet; XGetSelectionOwner gives
// None (0) when nobody holds the selection.
unsigned long XClient::selection_owner(std::string_view selection) {
    Display* d = dpy(m_dpy);
    return XGetSelectionOwner(d, XInternAtom(d, std::string(selection).c_str(), False));
}

// Asks for UTF8_STRING into the VORN_TEST_READ property of a private 1x1 window, then polls every
// 5 ms for that window's SelectionNotify until limit_ms has passed. A notify naming no property
// means the owner refused.
std::optional<std::string> XClient::read_selection(std::string_view selection, int limit_ms) {
    Display* d = dpy(m_dpy);
    const Window requestor = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom property = XInternAtom(d, "VORN_TEST_READ", False);
    XConvertSelection(d, XInternAtom(d, std::string(selection).c_str(), False), utf8, property, requestor, CurrentTime);
    XFlush(d);
    std::optional<std::string> text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent ev;
        // XCheckTypedWindowEvent never blocks, which lets the loop keep to the deadline;
        // SelectionNotify reaches the requestor without any event mask.
        if (!XCheckTypedWindowEvent(d, requestor, SelectionNotify, &ev)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (ev.xselection.property == None) break;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so 1<<24 allows up to 64 MiB. With delete True
        // the property is removed once read. count is in the property's item size, which equals
        // the byte count for 8-bit text.
        if (XGetWindowProperty(d, requestor, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success && data != nullptr) {
            text = std::string(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
        break;
    }
    // Destroyed on every path, the timeout included.
    XDestroyWindow(d, requestor);
    XFlush(d);
    return text;
}

// XSync makes the grab take effect before this returns. Until ungrab_server, this process's other
// connections get no answers either.
void XClient::grab_server() {
    XGrabServer(dpy(m_dpy));
    XSync(dpy(m_dpy), False);
}

void XClient::ungrab_server() {
    XUngrabServer(dpy(m_dpy));
    XSync(dpy(m_dpy), False);
}

// ---- SelectionOwner ----

SelectionOwner::SelectionOwner(std::string_view selection, std::string text, Answer answer)
    : m_text(std::move(text)), m_answer(answer) {
    // Uses its own connection, so its events and its thread stay apart from any XClient. When it
    // cannot connect, m_dpy stays null, no thread starts and owns() stays false.
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    m_dpy = d;
    m_window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    m_selection = XInternAtom(d, std::string(selection).c_str(), False);
    // XSetSelectionOwner reports no failure, so the owner is read back after XSync; that reading
    // is how m_owns learns whether the take worked.
    XSetSelectionOwner(d, m_selection, m_window, CurrentTime);
    XSync(d, False);
    m_owns = XGetSelectionOwner(d, m_selection) == m_window;
    // The thread starts only after every field it reads has been set.
    m_thread = std::thread([this] { serve(); });
}

// m_stop is checked on each pass of serve's loop, which sleeps 2 ms when idle, so the join returns
// soon. The window and the connection are torn down only afterwards, because serve uses them until
// it returns.
SelectionOwner::~SelectionOwner() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_dpy != nullptr) {
        XDestroyWindow(dpy(m_dpy), m_window);
        XCloseDisplay(dpy(m_dpy));
    }
}

// Answers every request for the text as its Answer says: the list of targets
// it offers, or the text as UTF8_STRING, STRING or TEXT written into the
// requestor's property (in parts for InParts, each written once the
// requestor deleted the last).
void SelectionOwner::serve() {
    // Atoms are interned once before the loop; XA_STRING is predefined and needs no lookup.
    Display* d = dpy(m_dpy);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom text = XInternAtom(d, "TEXT", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    // Part size in bytes: a 9000-byte text goes as 4000, 4000 and 1000 bytes, then an empty write
    // that ends the transfer.
    constexpr std::size_t kPart = 4000;
    // The transfer in parts under way: to whom, where, how far.
    struct Parts {
        Window requestor = 0;
        Atom property = None;
        Atom type = None;
        std::size_t sent = 0;
        // Only one transfer is tracked at a time; a later InParts or Trickle request overwrites
        // it.
        bool active = false;
        bool due = false;  // the last part was taken; the next is written at next_at
        std::chrono::steady_clock::time_point next_at;
    };
    Parts parts;
    // Writes the next slice from sent, replacing the property. When nothing is left, n is 0 and
    // the empty property written tells the requestor the transfer is over. The transfer then
    // counts as served, the requestor's property changes are no longer selected, and parts goes
    // back to inactive.
    const auto write_part = [&] {
        const std::size_t n = std::min(kPart, m_text.size() - parts.sent);
        XChangeProperty(d, parts.requestor, parts.property, parts.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_text.data() + parts.sent), static_cast<int>(n));
        parts.sent += n;
        if (n == 0) {
            ++m_served;
            XSelectInput(d, parts.requestor, NoEventMask);
            parts = Parts{};
        }
        XFlush(d);
    };
    // Requests held back (Late), with when they came.
    std::vector<std::pair<XEvent, std::chrono::steady_clock::time_point>> held;
    // Each pass does one thing, in this priority: a Trickle part that is due, a held Late request
    // that is 450 ms old, then one event from the server. With nothing to do it sleeps 2 ms and
    // checks m_stop again.
    while (!m_stop) {
        XEvent ev;
        const auto now = std::chrono::steady_clock::now();
        if (parts.active && parts.due && now >= parts.next_at) {
            parts.due = false;
            write_part();
            continue;
        }
        // Held requests are released oldest first, each 450 ms after it came, and take the same
        // path below as an immediate request. They bypass the holding branch, so none is held
        // twice.
        if (!held.empty() && now - held.front().second >= std::chrono::milliseconds(450)) {
            ev = held.front().first;
            held.erase(held.begin());
        } else if (XPending(d) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        } else {
            XNextEvent(d, &ev);
            // Under Late every SelectionRequest is held, TARGETS requests included.
            if (ev.type == SelectionRequest && m_answer == Answer::Late) {
                held.emplace_back(ev, now);
                continue;
            }
        }
        // Another client took the selection. The loop keeps running until m_stop.
        if (ev.type == SelectionClear) {
            m_owns = false;
            continue;
        }
        // INCR protocol: the requestor deleting the property means it has read the last write. The
        // first such deletion is of the INCR header, so it makes the first part due.
        if (ev.type == PropertyNotify && parts.active && ev.xproperty.window == parts.requestor &&
            ev.xproperty.atom == parts.property && ev.xproperty.state == PropertyDelete) {
            // The last part was taken: the next, or the empty one that ends it.
            if (m_answer == Answer::Trickle) {
                parts.due = true;
                parts.next_at = now + std::chrono::milliseconds(200);
            } else {
                write_part();
            }
            continue;
        }
        // Any other event, such as a PropertyNotify for another property, is ignored.
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        // Counts every request but TARGETS, whether it is later answered, refused or dropped.
        if (req.target != targets) ++m_asked;
        // Never sends no reply at all, not even a refusal, so the requestor can only time out;
        // TARGETS is still answered.
        if (m_answer == Answer::Never && req.target != targets) continue;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        // Old clients name no property: the target is the property then.
        const Atom property = req.property != None ? req.property : req.target;
        // Stays None unless a branch below writes the property; a reply without a property is how
        // a refusal reads.
        reply.property = None;
        const bool text_target = req.target == utf8 || req.target == XA_STRING || req.target == text;
        if (req.target == targets) {
            // TEXT is offered, and a TEXT request is answered with data of type UTF8_STRING.
            const Atom offered[] = {targets, utf8, XA_STRING, text};
            XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 4);
            reply.property = property;
        } else if (!text_target || m_answer == Answer::Refuse || (m_answer == Answer::Latin1 && req.target != XA_STRING)) {
            // no text for this target
        } else if (m_answer == Answer::InParts || m_answer == Answer::Trickle) {
            // The INCR header is a single 32-bit item holding the total size. PropertyChangeMask
            // on the requestor is selected before the header is written, so the header's deletion
            // is not missed.
            const long size = static_cast<long>(m_text.size());
            XSelectInput(d, req.requestor, PropertyChangeMask);
            XChangeProperty(d, req.requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            // Each part carries the requested target as its type, with TEXT sent as UTF8_STRING.
            // Nothing is due until the header has been deleted.
            parts = Parts{req.requestor, property, req.target == text ? utf8 : req.target, 0, true, false, {}};
            reply.property = property;
        } else {
            // The whole text goes in one property of 8-bit items, so served counts at once.
            XChangeProperty(d, req.requestor, property, req.target == text ? utf8 : req.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(m_text.data()), static_cast<int>(m_text.size()));
            reply.property = property;
            ++m_served;
        }
        // With an empty mask the reply goes to the client that created the requestor window.
        XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }
}

// Opens connections until XOpenDisplay returns null, which sets m_full. If all 4096 open without a
// refusal, m_full stays false and ok() says so.
XServerFull::XServerFull() {
    // More than any server's limit, so that a server that takes them all
    // does not hold the test up for ever.
    constexpr std::size_t kMost = 4096;
    while (m_held.size() < kMost) {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr) {
            m_full = true;
            return;
        }
        // Each Display stays open until the destructor closes it, so the server keeps counting it.
        m_held.push_back(d);
    }
}

XServerFull::~XServerFull() {
    for (void* d : m_held) XCloseDisplay(static_cast<Display*>(d));
}

}  // namespace vorn_test
