// The window over SDL2: the only file of the program that includes SDL. It opens the
// window, turns SDL's keyboard, text, pointer and wheel events into the runtime's
// events and shows rendered frames through the window surface.
//
// Waiting: on X the loop sleeps in poll() on the window's connection and on an
// eventfd that wake-ups, quit requests and the end signals knock on, and takes
// what came with SDL_PollEvent. It never sleeps in SDL's own wait, which wakes it
// through a second connection to the X server from the thread that asks: when the
// server goes, that connection's failure would end the process from that thread,
// in the middle of whatever it was writing. Elsewhere (Wayland) SDL's wait is used,
// in slices, with wake-ups also posted as SDL events; a copy goes to SDL's
// clipboard there, and a paste brings only the program's own copy (SDL's reads
// wait on the other program).
//
// `g_mu` guards `g_alive`: other threads post SDL events only while a window (and
// so SDL) is up, and one that is not on X (on X nothing is posted).
#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <fmt/core.h>

#include "window_backend.h"

namespace vorn_ui::launch::detail {

namespace {

std::mutex g_mu;
bool g_alive = false;            // guarded by g_mu: a window that takes posted SDL events
Uint32 g_wake_event = 0;         // guarded by g_mu
// Asked for and not yet seen by the loop.
std::atomic<bool> g_woken{false};
std::atomic<bool> g_quit{false};
// Made once and never closed, so that any thread and a signal handler may knock.
std::atomic<int> g_knock_fd{-1};

void knock() {
    const int fd = g_knock_fd.load();
    if (fd < 0) return;
    const int saved = errno;
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
    errno = saved;
}

void drain_knocks() {
    const int fd = g_knock_fd.load();
    std::uint64_t count = 0;
    while (fd >= 0 && ::read(fd, &count, sizeof count) > 0) {
    }
}

// SIGTERM and SIGINT: the loop ends as on a close request, lands the writes and
// returns; once only the window's teardown is left, the process ends at once.
void end_requested(int) {
    end_now_when_ending();
    g_quit.store(true);
    knock();
}

constexpr std::array<int, 2> kEndSignals{SIGTERM, SIGINT};

// Whether a Wayland compositor could be reached: WAYLAND_DISPLAY names one, or
// the client library's default socket exists in XDG_RUNTIME_DIR.
bool wayland_display_named() {
    if (const char* named = std::getenv("WAYLAND_DISPLAY"); named != nullptr && *named != '\0') return true;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::path(runtime_dir) / "wayland-0", ignored);
}

// Key table: SDL key codes to the runtime's named keys.
struct NamedKeyRow {
    SDL_Keycode sdl;
    NamedKey key;
};
// The media keys for the previous and next track have no row: they belong to the
// player, which the desktop reaches through MPRIS.
constexpr std::array<NamedKeyRow, 20> kNamedKeys{{
    {SDLK_TAB, NamedKey::Tab},
    {SDLK_BACKSPACE, NamedKey::Backspace},
    {SDLK_DELETE, NamedKey::Delete},
    {SDLK_INSERT, NamedKey::Insert},
    {SDLK_HOME, NamedKey::Home},
    {SDLK_END, NamedKey::End},
    {SDLK_RETURN, NamedKey::Enter},
    {SDLK_KP_ENTER, NamedKey::Enter},
    {SDLK_SPACE, NamedKey::Space},
    {SDLK_LEFT, NamedKey::ArrowLeft},
    {SDLK_RIGHT, NamedKey::ArrowRight},
    {SDLK_UP, NamedKey::ArrowUp},
    {SDLK_DOWN, NamedKey::ArrowDown},
    {SDLK_PAGEUP, NamedKey::PageUp},
    {SDLK_PAGEDOWN, NamedKey::PageDown},
    {SDLK_ESCAPE, NamedKey::Escape},
    {SDLK_F11, NamedKey::F11},
    {SDLK_AUDIOPLAY, NamedKey::MediaPlayPause},
    {SDLK_AC_BACK, NamedKey::BrowserBack},
    {SDLK_AC_FORWARD, NamedKey::BrowserForward},
}};

Modifiers modifiers_of(Uint16 mod) {
    Modifiers m;
    if (mod & KMOD_SHIFT) m.bits |= Modifiers::kShift;
    if (mod & KMOD_CAPS) m.bits |= Modifiers::kCapsLock;
    if (mod & KMOD_NUM) m.bits |= Modifiers::kNumLock;
    if (mod & KMOD_CTRL) m.bits |= Modifiers::kControl;
    if (mod & KMOD_ALT) m.bits |= Modifiers::kAlt;
    if (mod & KMOD_GUI) m.bits |= Modifiers::kSuper;
    return m;
}

std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::optional<KeyEvent> translate_key(const SDL_KeyboardEvent& k) {
    const Modifiers mods = modifiers_of(k.keysym.mod);
    std::optional<KeyEvent> out;
    for (const auto& row : kNamedKeys) {
        if (row.sdl == k.keysym.sym) {
            out = KeyEvent::named_key(row.key, mods);
            break;
        }
    }
    if (!out) {
        const SDL_Keycode sym = k.keysym.sym;
        // Character keys carry their Unicode code point as the key code.
        if ((sym & SDLK_SCANCODE_MASK) != 0 || sym < 0x21 || sym == 0x7F) return std::nullopt;
        auto cp = static_cast<std::uint32_t>(sym);
        if (cp >= 'a' && cp <= 'z' && (mods.shift() != mods.has(Modifiers::kCapsLock))) cp -= 32;
        out = KeyEvent::character(utf8(cp), mods);
    }
    out->released = k.type == SDL_KEYUP;
    out->repeat = k.repeat != 0;
    return out;
}

PointerButton button_of(Uint8 b) {
    switch (b) {
        case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
        case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
        case SDL_BUTTON_X1: return PointerButton::Back;
        case SDL_BUTTON_X2: return PointerButton::Forward;
        default: return PointerButton::Primary;
    }
}

// The user's own scale for displays where the window system gives none.
float user_scale() {
    for (const char* name : {"VORN_UI_SCALE", "GDK_SCALE"}) {
        if (const char* v = std::getenv(name); v != nullptr) {
            char* end = nullptr;
            const float f = std::strtof(v, &end);
            if (end != v && std::isfinite(f) && f >= 0.5f && f <= 4.0f) return f;
        }
    }
    return 1.0f;
}

class SdlWindow final : public WindowBackend {
public:
    ~SdlWindow() override {
        {
            std::lock_guard lock(g_mu);
            g_alive = false;
        }
        // Without a connection to the display SDL would wait for the server's
        // answers forever: the window and the video system are left to the
        // process's end. (A connection that goes during the teardown ends the
        // process at once, see ending_with_everything_written.)
        if (!display_connection_lost()) {
            for (SDL_Cursor* c : m_cursors) {
                if (c != nullptr) SDL_FreeCursor(c);
            }
            if (m_window != nullptr) SDL_DestroyWindow(m_window);
            if (m_inited) SDL_VideoQuit();
            SDL_QuitSubSystem(SDL_INIT_EVENTS);
        }
        if (m_signals_taken) {
            for (std::size_t i = 0; i < kEndSignals.size(); ++i) sigaction(kEndSignals[i], &m_old_signals[i], nullptr);
            sigaction(SIGPIPE, &m_old_pipe_signal, nullptr);
            sigaction(SIGXFSZ, &m_old_file_size_signal, nullptr);
        }
        forget_ending();
    }

    std::expected<void, std::string> init(const WindowOptions& o) {
        static std::once_flag knock_made;
        std::call_once(knock_made, [] { g_knock_fd.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)); });
        // The end signals are the loop's (below), not SDL's: SDL's handler only
        // marks a quit for its next look at its events.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // Frames are drawn on the processor; the window system's own framebuffer
        // shows them without loading a GL driver (which costs tens of MiB).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_APP_NAME, o.title.c_str());
        if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
            return std::unexpected(fmt::format("the window system is not available: {}", SDL_GetError()));
        }
        // Only a real desktop will do: SDL would otherwise fall back to drivers that
        // show nothing (or take over the console).
        std::string errors;
        bool video = false;
        keep_going_after_x_errors();
        if (const char* forced = std::getenv("SDL_VIDEODRIVER"); forced != nullptr && *forced != '\0') {
            video = SDL_VideoInit(nullptr) == 0;
            if (!video) errors = SDL_GetError();
        } else {
            for (const char* driver : {"x11", "wayland"}) {
                // Without a compositor to talk to, the Wayland client library only
                // complains on standard error; say so once in the error instead.
                if (std::string_view(driver) == "wayland" && !wayland_display_named()) {
                    errors += fmt::format("{}wayland: no Wayland display is named", errors.empty() ? "" : "; ");
                    continue;
                }
                if (SDL_VideoInit(driver) == 0) {
                    video = true;
                    break;
                }
                errors += fmt::format("{}{}: {}", errors.empty() ? "" : "; ", driver, SDL_GetError());
            }
        }
        if (!video) {
            return std::unexpected(fmt::format("no desktop display to open a window on ({})", errors));
        }
        m_inited = true;
        m_user_scale = user_scale();
        Uint32 flags = SDL_WINDOW_SHOWN;
        if (o.resizable) flags |= SDL_WINDOW_RESIZABLE;
        if (o.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
        if (o.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        const int w = static_cast<int>(std::lround(o.width * m_user_scale));
        const int h = static_cast<int>(std::lround(o.height * m_user_scale));
        m_window = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags);
        if (m_window == nullptr) return std::unexpected(fmt::format("could not open the window: {}", SDL_GetError()));
        SDL_StartTextInput();
        // The window system's own messages: a window destroyed by another client
        // comes only that way.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        x11_watch_window(m_window);
        m_x_fd = x11_connection_fd(m_window);
        const Uint32 wake = SDL_RegisterEvents(1);
        {
            std::lock_guard lock(g_mu);
            g_wake_event = wake;
            g_alive = !m_x_fd.has_value();
        }
        struct sigaction action {};
        action.sa_handler = &end_requested;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        m_signals_taken = true;
        for (std::size_t i = 0; i < kEndSignals.size(); ++i) sigaction(kEndSignals[i], &action, &m_old_signals[i]);
        // A write to the connection of a server that is gone fails instead of
        // ending the process before its writes land.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_old_pipe_signal);
        // Likewise a write past the user's file-size limit fails (and the
        // save that made it is said and tried again) instead of ending the
        // process with the changes it held.
        sigaction(SIGXFSZ, &ignore, &m_old_file_size_signal);
        return {};
    }

    std::vector<WindowEvent> wait(std::optional<std::chrono::milliseconds> timeout) override {
        std::vector<WindowEvent> out;
        // Once the connection is known to be closed, nothing more is asked of it.
        if (display_connection_lost()) {
            out.push_back({WindowEvent::Kind::Quit, {}});
            return out;
        }
        take_events(out);
        const bool asked = g_woken.load() || g_quit.load();
        if (out.empty() && !asked && (!timeout || timeout->count() > 0)) {
            const int ms = timeout ? static_cast<int>(std::min<std::int64_t>(timeout->count(), 1 << 30)) : -1;
            if (m_x_fd) {
                pollfd fds[2] = {{*m_x_fd, POLLIN, 0}, {g_knock_fd.load(), POLLIN, 0}};
                (void)::poll(fds, 2, ms);
            } else {
                // SDL's own wait, in slices: a knock does not end it.
                SDL_Event e;
                if (SDL_WaitEventTimeout(&e, ms < 0 ? 100 : std::min(ms, 100)) != 0) translate(e, out);
            }
            if (!display_connection_lost()) take_events(out);
        }
        drain_knocks();
        if (g_woken.exchange(false)) out.push_back({WindowEvent::Kind::Woken, {}});
        if (g_quit.exchange(false) || display_connection_lost()) out.push_back({WindowEvent::Kind::Quit, {}});
        return out;
    }

    bool on_x11() const override { return m_x_fd.has_value(); }

    std::pair<std::uint32_t, std::uint32_t> pixel_size() const override {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(m_window, &w, &h);
        return {static_cast<std::uint32_t>(std::max(w, 1)), static_cast<std::uint32_t>(std::max(h, 1))};
    }

    float scale() const override { return system_ratio() * m_user_scale; }

    // Copies the w x h pixels at (x, y) of a premultiplied 0xAARRGGBB picture into the
    // same place of the window's surface (locked by the caller). The window's surface
    // is normally the same 32-bit layout, with or without its alpha byte (which the
    // window ignores): rows are copied as they are then, converted otherwise.
    static int copy_pixels(const std::uint8_t* argb32, std::size_t stride, SDL_Surface* surface, int x, int y, int w,
                           int h) {
        const Uint32 format = surface->format->format;
        const std::uint8_t* from = argb32 + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        auto* to = static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch +
                   static_cast<std::size_t>(x) * surface->format->BytesPerPixel;
        if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) {
            for (int row = 0; row < h; ++row) {
                std::memcpy(to + static_cast<std::size_t>(row) * surface->pitch, from + static_cast<std::size_t>(row) * stride,
                            static_cast<std::size_t>(w) * 4);
            }
            return 0;
        }
        return SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, from, static_cast<int>(stride), format, to,
                                 surface->pitch);
    }

    bool present(const std::uint8_t* argb32, std::size_t stride, std::uint32_t width,
                 std::uint32_t height) override {
        if (display_connection_lost()) return false;
        SDL_Surface* surface = SDL_GetWindowSurface(m_window);
        if (surface == nullptr) return false;
        const int w = std::min(static_cast<int>(width), surface->w);
        const int h = std::min(static_cast<int>(height), surface->h);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        const int rc = copy_pixels(argb32, stride, surface, 0, 0, w, h);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        return rc == 0 && SDL_UpdateWindowSurface(m_window) == 0;
    }

    bool present_area(const std::uint8_t* argb32, std::size_t stride, std::uint32_t width, std::uint32_t height,
                      Area area) override {
        if (display_connection_lost()) return false;
        SDL_Surface* surface = SDL_GetWindowSurface(m_window);
        if (surface == nullptr) return false;
        if (static_cast<int>(width) != surface->w || static_cast<int>(height) != surface->h) {
            return present(argb32, stride, width, height);
        }
        const int x0 = static_cast<int>(std::min(area.x0, width)), y0 = static_cast<int>(std::min(area.y0, height));
        const int x1 = static_cast<int>(std::min(area.x1, width)), y1 = static_cast<int>(std::min(area.y1, height));
        if (x1 <= x0 || y1 <= y0) return true;
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        const int rc = copy_pixels(argb32, stride, surface, x0, y0, x1 - x0, y1 - y0);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        const SDL_Rect rect{x0, y0, x1 - x0, y1 - y0};
        return rc == 0 && SDL_UpdateWindowSurfaceRects(m_window, &rect, 1) == 0;
    }

    void set_cursor(CursorShape shape) override {
        if (display_connection_lost()) return;
        const auto index = static_cast<std::size_t>(shape);
        if (index >= m_cursors.size() || shape == m_cursor) return;
        m_cursor = shape;
        if (m_cursors[index] == nullptr) {
            SDL_SystemCursor sys = SDL_SYSTEM_CURSOR_ARROW;
            switch (shape) {
                case CursorShape::Text: sys = SDL_SYSTEM_CURSOR_IBEAM; break;
                case CursorShape::Wait: sys = SDL_SYSTEM_CURSOR_WAIT; break;
                case CursorShape::Pointer: sys = SDL_SYSTEM_CURSOR_HAND; break;
                case CursorShape::Grab:
                case CursorShape::Grabbing: sys = SDL_SYSTEM_CURSOR_SIZEALL; break;
                case CursorShape::Default: break;
            }
            m_cursors[index] = SDL_CreateSystemCursor(sys);
        }
        if (m_cursors[index] != nullptr) SDL_SetCursor(m_cursors[index]);
    }

    void set_fullscreen(bool on) override {
        if (!display_connection_lost()) SDL_SetWindowFullscreen(m_window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    void set_title(const std::string& title) override {
        if (!display_connection_lost()) SDL_SetWindowTitle(m_window, title.c_str());
    }

private:
    float system_ratio() const {
        int ww = 0, wh = 0, pw = 0, ph = 0;
        SDL_GetWindowSize(m_window, &ww, &wh);
        SDL_GetWindowSizeInPixels(m_window, &pw, &ph);
        return ww > 0 && pw > 0 ? static_cast<float>(pw) / static_cast<float>(ww) : 1.0f;
    }

    Point physical(int x, int y) const {
        const double r = system_ratio();
        m_last_pointer = {x * r, y * r};
        return m_last_pointer;
    }

    // Everything SDL has now, without waiting.
    void take_events(std::vector<WindowEvent>& out) {
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) translate(e, out);
    }

    void translate(const SDL_Event& e, std::vector<WindowEvent>& out) {
        auto input = [&](Event ev) { out.push_back(WindowEvent{WindowEvent::Kind::Input, std::move(ev)}); };
        switch (e.type) {
            case SDL_QUIT: out.push_back({WindowEvent::Kind::Quit, {}}); return;
            case SDL_SYSWMEVENT:
                // Gone without a close request: the program ends as on one.
                if (x11_window_destroyed(e.syswm.msg, m_window)) out.push_back({WindowEvent::Kind::Quit, {}});
                return;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: out.push_back({WindowEvent::Kind::Quit, {}}); return;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_RESIZED: out.push_back({WindowEvent::Kind::Resized, {}}); return;
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_RESTORED: out.push_back({WindowEvent::Kind::Exposed, {}}); return;
                    case SDL_WINDOWEVENT_LEAVE: input(PointerLeaveEvent{}); return;
                    default: return;
                }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (auto k = translate_key(e.key)) input(std::move(*k));
                return;
            case SDL_TEXTINPUT: input(TextInputEvent{e.text.text}); return;
            case SDL_MOUSEMOTION: input(PointerMoveEvent{physical(e.motion.x, e.motion.y)}); return;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                PointerButtonEvent b;
                b.button = button_of(e.button.button);
                b.pressed = e.type == SDL_MOUSEBUTTONDOWN;
                b.position = physical(e.button.x, e.button.y);
                b.clicks = e.button.clicks;
                input(b);
                return;
            }
            case SDL_MOUSEWHEEL: {
                ScrollEvent s;
                const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                s.delta_x = static_cast<double>(e.wheel.preciseX * flip);
                s.delta_y = static_cast<double>(e.wheel.preciseY * flip);
                s.position = m_last_pointer;
                s.precise = false;
                input(s);
                return;
            }
            default: break;
        }
        bool woken = false;
        {
            std::lock_guard lock(g_mu);
            woken = g_wake_event != 0 && e.type == g_wake_event;
        }
        if (woken) out.push_back({WindowEvent::Kind::Woken, {}});
    }

    SDL_Window* m_window = nullptr;
    bool m_inited = false;
    float m_user_scale = 1.0f;
    mutable Point m_last_pointer{};
    std::array<SDL_Cursor*, 6> m_cursors{};
    CursorShape m_cursor = CursorShape::Default;
    std::optional<int> m_x_fd;  // the X connection the loop waits on
    bool m_signals_taken = false;
    std::array<struct sigaction, kEndSignals.size()> m_old_signals{};
    struct sigaction m_old_pipe_signal {};
    struct sigaction m_old_file_size_signal {};
};

}  // namespace

std::expected<std::unique_ptr<WindowBackend>, std::string> WindowBackend::open(const WindowOptions& options) {
    auto window = std::make_unique<SdlWindow>();
    if (auto ok = window->init(options); !ok) return std::unexpected(ok.error());
    return window;
}

void wake_loop_from_any_thread() {
    g_woken.store(true);
    knock();
    std::lock_guard lock(g_mu);
    if (!g_alive) return;
    SDL_Event e{};
    e.type = g_wake_event;
    SDL_PushEvent(&e);
}

void quit_from_any_thread() {
    g_quit.store(true);
    knock();
    std::lock_guard lock(g_mu);
    if (!g_alive) return;
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

std::optional<bool> window_selection_set(bool primary, std::string_view text) {
    std::lock_guard lock(g_mu);
    if (!g_alive) return std::nullopt;
    const std::string copy(text);
    return (primary ? SDL_SetPrimarySelectionText(copy.c_str()) : SDL_SetClipboardText(copy.c_str())) == 0;
}

}  // namespace vorn_ui::launch::detail
