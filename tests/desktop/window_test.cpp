// The launcher in a real window on a private X server: it opens the window, draws a
// frame, sleeps until another thread wakes it, takes real pointer and key input, and
// quits cleanly. Screenshots come from the X server and are compared by regions.
#include "vorn_ui/launch.h"
#include "vorn_ui/local_state.h"
#include "vorn_ui/offscreen.h"
#include "vorn_ui/text_selection/clipboard.h"
#include "vorn_ui/wake.h"
#include "vorn_ui/widget/scrollable.h"
#include "vorn_ui/widget/text_input.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "x_client.h"
#include "xvfb_display.h"

// SDL asks the session bus for extras it can do without. With no bus named,
// libdbus would start one through the X server (dbus-launch), and that start can
// hang a test for good. These tests need no bus: point it at none.
[[maybe_unused]] const bool g_no_session_bus = [] {
    // setenv with overwrite set to 1 replaces any address already in the environment, so a run
    // started inside a desktop session also gets the nonexistent path. The lambda runs during
    // static initialisation of this file, before any test starts SDL and before anything reads the
    // variable.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-test-bus", 1);
    return true;
}();

namespace {

using namespace vorn_ui;
using namespace std::chrono_literals;

// Title the driver threads look windows up by with find_window. The paint test and the scroll test
// both use it; each of them starts its own Xvfb, so the server only ever has one window with this
// title.
constexpr const char* kTitle = "vorn window test";

// State shared between the loop's thread, through PaintRoot, and the driver thread. Counters, the
// mark and the press position are atomics, so the driver can poll them without a lock. keys and
// clipboard_ok are only touched while mu is held.
struct Shared {
    // Counts every sync. If the count stays still for 400 ms after start-up, the test takes that
    // as proof that the loop sleeps when there is no work.
    std::atomic<int> syncs{0};
    std::atomic<int> draws{0};
    // Set by the driver before it calls wake_loop. The next sync turns it into the green square
    // and the clipboard round trip, and does so once.
    std::atomic<bool> mark{false};
    std::atomic<int> presses{0};
    // Stored in logical pixels, because handle_event divides by cx.scale. At scale 1, a click at
    // (120, 90) is stored as 120 and 90.
    std::atomic<double> press_x{0}, press_y{0};
    std::mutex mu;
    std::vector<std::string> keys;  // "named:<code>" or "char:<text>" or "text:<text>"
    // True once the text read back from the clipboard inside sync equals the text that was just
    // copied there.
    bool clipboard_ok = false;
};

// A leaf that fills the window, registered for `w`.
widget::NodeId window_leaf(widget::LayoutContext& cx, widget::Widget& w) {
    // A percent of 1.0 on both axes makes the leaf as large as its parent. For a root, that parent
    // is the window's content area.
    layout::Style style;
    style.size = {layout::Dimension::percent(1.0f), layout::Dimension::percent(1.0f)};
    const auto node = cx.tree.new_leaf(style);
    // Ties the new node to w in the context's registry. Every root in this file that fills the
    // window returns this node from its own build_layout.
    cx.registry.register_node(node, &w);
    return node;
}

// Left half red, right half blue; a green square once marked.
class PaintRoot : public widget::Widget {
public:
    // Keeps a reference only, so the Shared object must outlive the root. Each test keeps it on
    // its own stack until after run returns.
    explicit PaintRoot(Shared& s) : m_s(s) {}

    // Every call is counted. The first sync that sees mark set does the one-off work: it sets
    // m_marked so the work never repeats, asks for one more frame through m_redraw, copies text to
    // the clipboard, reads it straight back, and stores whether the two match.
    void sync(widget::RuntimeState&) override {
        m_s.syncs.fetch_add(1);
        if (m_s.mark.load() && !m_marked) {
            m_marked = true;
            m_redraw = true;
            // The copy is made on the loop's thread, inside a sync. The test expects the read that
            // follows to return this same text without any other X client taking part.
            text_selection::clipboard_copy("vorn clipboard");
            std::lock_guard lock(m_s.mu);
            m_s.clipboard_ok = text_selection::clipboard_text() == std::optional<std::string>("vorn clipboard");
        }
    }
    widget::NodeId build_layout(widget::LayoutContext& cx) override {
        return window_leaf(cx, *this);
    }
    // Bounds in window coordinates, made from the origin plus the node's layout offset and size.
    // For a 400×300 window with origin (0, 0) this gives {0, 0, 400, 300}. Without a layout, the
    // old bounds are kept.
    void apply_layout(const layout::LayoutTree& tree, widget::NodeId node, Point origin) override {
        auto l = tree.layout(node);
        if (l) m_bounds = {origin.x + l->x, origin.y + l->y, origin.x + l->x + l->width, origin.y + l->y + l->height};
    }
    void draw(Scene& scene, const Affine& t, widget::DrawContext&) override {
        // The split between the two halves. For x from 0 to 400, mid is 200, so pixel 199 is red
        // and pixel 200 is blue. The screenshot checks depend on exactly this.
        const double mid = (m_bounds.x0 + m_bounds.x1) / 2;
        // The rgba8 values (230, 40, 30) and (20, 40, 220) are 0xE6281E and 0x1428DC in hex. The
        // driver compares screenshots against these two values.
        scene.fill(FillRule::NonZero, t, Color::rgba8(230, 40, 30), Rect{m_bounds.x0, m_bounds.y0, mid, m_bounds.y1});
        scene.fill(FillRule::NonZero, t, Color::rgba8(20, 40, 220), Rect{mid, m_bounds.y0, m_bounds.x1, m_bounds.y1});
        // Square from 10 to 60 on both axes, in the colour 0x1EC83C. The screenshot point (30, 30)
        // lies inside it, so that pixel turns from red to green once the root is marked.
        if (m_marked) scene.fill(FillRule::NonZero, t, Color::rgba8(30, 200, 60), Rect{10, 10, 60, 60});
    }
    // The position is stored before presses is incremented, and all three are sequentially
    // consistent atomics. So a driver that sees presses == 1 also sees the new coordinates.
    void handle_event(const Event& event, widget::EventContext& cx, widget::NodeId) override {
        if (const auto* b = std::get_if<PointerButtonEvent>(&event); b && b->pressed) {
            m_s.press_x = b->position.x / cx.scale;
            m_s.press_y = b->position.y / cx.scale;
            m_s.presses.fetch_add(1);
        }
        // One lock covers both kinds of key entry. The driver reads keys under the same mutex.
        std::lock_guard lock(m_s.mu);
        // Only key presses are recorded, not releases. A named key is stored by its numeric code
        // and any other key by its text. Typing K therefore gives "char:k" here and a separate
        // "text:k" from the text-input event.
        if (const auto* k = std::get_if<KeyEvent>(&event); k && !k->released) {
            m_s.keys.push_back(k->kind == KeyEvent::Kind::Named ? "named:" + std::to_string(key_code(k->named))
                                                                 : "char:" + k->text);
        }
        if (const auto* t = std::get_if<TextInputEvent>(&event)) m_s.keys.push_back("text:" + t->text);
    }
    std::string_view type_name() const override { return "PaintRoot"; }
    Rect bounds() const override { return m_bounds; }
    // Starts true, so the first frame draws. sync sets it again when the mark arrives, which gives
    // exactly the second draw the driver waits for.
    bool needs_redraw() const override { return m_redraw; }
    void mark_drawn() override {
        m_redraw = false;
        // mark_drawn is the only place that counts draws. The driver uses this count to tell a
        // frame from a sync.
        m_s.draws.fetch_add(1);
    }

private:
    Shared& m_s;
    Rect m_bounds;
    bool m_redraw = true;
    bool m_marked = false;
};

// 0xRRGGBB close to the wanted colour.
bool near(std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0}) {
        const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (std::abs(a - b) > 6) return false;
    }
    return true;
}

// Polls every 10 ms until done returns true or the limit runs out. It then checks once more, so a
// condition that became true during the last sleep still counts as met.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Shows how parse treats each input. "--route" with no value gives no route and does not count as
// given. With repeated values, the first one wins. A "--window-size" value is read but does not
// count toward any_given. A size with a 9000000 height is rejected. "--narrowish" and a bare
// "narrow" do not match "--narrow".
TEST(LaunchArgs, ReadsSwitchesValuesAndWindowSize) {
    const std::vector<std::string> switches = {"--narrow", "--palette"};
    // Options that take a value, given either as the next argument or after "=". "--palette-query"
    // is listed here but no case passes it.
    const std::vector<std::string> valued = {"--route", "--palette-query"};
    const struct {
        std::vector<std::string> argv;
        bool narrow;
        std::optional<std::string> route;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
        // Whether any listed switch or valued option appeared. The window size does not count
        // toward this.
        bool any;
    } cases[] = {
        {{"prog"}, false, std::nullopt, std::nullopt, false},
        {{"prog", "--narrow"}, true, std::nullopt, std::nullopt, true},
        {{"prog", "--route", "settings", "--narrow"}, true, "settings", std::nullopt, true},
        {{"prog", "--route=watch:abc"}, false, "watch:abc", std::nullopt, true},
        {{"prog", "--route"}, false, std::nullopt, std::nullopt, false},
        {{"prog", "--route=a", "--route=b"}, false, "a", std::nullopt, true},
        {{"prog", "--window-size", "800x600"}, false, std::nullopt, std::pair<std::uint32_t, std::uint32_t>{800, 600}, false},
        {{"prog", "--window-size=12x9000000"}, false, std::nullopt, std::nullopt, false},
        {{"prog", "--unknown", "--narrowish", "narrow"}, false, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Each case is named by its first argument, or "none" when only the program name is given.
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "none");
        const auto args = launch::LaunchArgs::parse(c.argv, switches, valued);
        EXPECT_EQ(args.has("--narrow"), c.narrow);
        EXPECT_FALSE(args.has("--palette"));
        EXPECT_EQ(args.value("--route"), c.route);
        EXPECT_EQ(args.window_size(), c.size);
        EXPECT_EQ(args.any_given(), c.any);
    }
}

// Only the exact lowercase names "light" and "high-contrast" choose those themes. Unset, empty,
// "Light", "dark" and "light " with a trailing space all give the dark theme.
TEST(LaunchTheme, ChosenByTheEnvironment) {
    const char* old = std::getenv(launch::kThemeVariable);
    // Kept as an optional so that an unset variable and an empty one are told apart when the
    // environment is restored.
    const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    const struct {
        const char* value;  // nullptr: unset
        Theme want;
    } cases[] = {
        {nullptr, Theme::dark()},         {"", Theme::dark()},    {"light", Theme::light()},
        {"high-contrast", Theme::high_contrast()}, {"Light", Theme::dark()}, {"dark", Theme::dark()},
        {"light ", Theme::dark()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr) {
            setenv(launch::kThemeVariable, c.value, 1);
        } else {
            unsetenv(launch::kThemeVariable);
        }
        const Theme got = launch::theme_from_environment();
        // Two themes are compared by their background and text colours only.
        EXPECT_EQ(got.background, c.want.background);
        EXPECT_EQ(got.text, c.want.text);
    }
    // Puts the variable back as it was, so later tests in the same process see the original theme
    // setting.
    if (saved) {
        setenv(launch::kThemeVariable, saved->c_str(), 1);
    } else {
        unsetenv(launch::kThemeVariable);
    }
}

TEST(Clipboard, KeepsTextWithoutAWindow) {
    // Returns an id for this copy. copy_outcome uses that id to look up what became of the copy.
    const std::uint64_t copy = text_selection::clipboard_copy("offline text");
    // Without a window the outcome is known at once, and given once.
    const auto outcome = text_selection::copy_outcome(copy);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->has_value());
    // The outcome is handed out once. A second query for the same id finds nothing.
    EXPECT_EQ(text_selection::copy_outcome(copy), std::nullopt);
    EXPECT_EQ(text_selection::clipboard_text(), std::optional<std::string>("offline text"));
}

// Sets DISPLAY to ":9999", where no Xvfb of these tests runs. run must then return an error with a
// message, and the root must never be synced.
TEST(Launch, FailsCleanlyWithoutADisplay) {
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old != nullptr ? old : "";
    setenv("DISPLAY", ":9999", 1);
    Shared shared;
    launch::LaunchSpec spec;
    spec.application_id = "org.vorn.WindowTest";
    spec.arguments = std::vector<std::string>{"test"};
    spec.build_root = [&] { return std::make_unique<PaintRoot>(shared); };
    auto result = launch::run(std::move(spec));
    // The environment is restored before the assertions, so a failing ASSERT cannot leave DISPLAY
    // pointing at no server for the tests that follow.
    if (old != nullptr) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().message.empty());
    // Zero syncs shows that no frame work was done on a root, whether or not build_root was ever
    // called.
    EXPECT_EQ(shared.syncs.load(), 0);
}

// run blocks on the main thread until a quit is requested. The driver thread works on the X side
// and calls request_quit on every path it can take, so run returns and join cannot hang.
TEST(Launch, OpensDrawsWakesTakesInputAndQuits) {
    vorn_test::XvfbDisplay display("1024x768x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Shared shared;

    // Only the driver writes these fields, and the main thread reads them only after join. Plain
    // fields therefore need no lock.
    struct Findings {
        bool window = false;
        bool first_frame = false, halves = false, slept = false, woke = false, green = false;
        bool clicked = false, key = false, outlived_x_error = false;
        std::string note;
    } found;

    std::thread driver([&] {
        vorn_test::XClient x;
        if (!x.ok()) {
            found.note = "no X connection";
            // Quits even on failure. Otherwise run on the main thread would never return and the
            // test would hang at join.
            launch::request_quit();
            return;
        }
        // Waits on the draw count that mark_drawn raises, not on syncs, so it waits for a finished
        // frame.
        found.first_frame = wait_until([&] { return shared.draws.load() >= 1; });
        std::optional<unsigned long> win;
        // The result is assigned inside the lambda, so win keeps the last successful lookup when
        // the wait ends.
        wait_until([&] { return (win = x.find_window(kTitle)).has_value(); }, 5s);
        found.window = win.has_value();
        if (found.first_frame && win) {
            // The server shows a frame a moment after it is drawn (longer on a
            // loaded machine): look until it does.
            found.halves = wait_until([&] {
                // A screenshot can fail while the window is still being mapped. Returning false
                // keeps the poll going.
                auto s = x.screenshot(*win);
                if (!s) return false;
                found.note = "first shot: " + std::to_string(s->w) + "x" + std::to_string(s->h);
                // Checks the 400×300 size set by window_size and five sample points. Points
                // (50,150), (30,30) and (199,299) must be red, and (350,150) and (200,0) must be
                // blue. 199 and 200 sit on either side of mid, so a split that is off by one pixel
                // fails.
                return s->w == 400 && s->h == 300 && near(s->at(50, 150), 0xE6281E) &&
                       near(s->at(350, 150), 0x1428DC) && near(s->at(30, 30), 0xE6281E) &&
                       near(s->at(199, 299), 0xE6281E) && near(s->at(200, 0), 0x1428DC);
            });
            // Nothing asks for frames now: once the window system's own start-up events
            // are through, the loop sleeps.
            for (int settle = 0; settle < 10; ++settle) {
                // At most 10 rounds of 200 ms each. The loop stops at the first round with no new
                // sync, so start-up events get up to 2 s to pass.
                const int before = shared.syncs.load();
                std::this_thread::sleep_for(200ms);
                if (shared.syncs.load() == before) break;
            }
            // Snapshot taken after settling. Any sync during the next 400 ms means the loop is
            // still running with nothing to do.
            const int syncs = shared.syncs.load();
            std::this_thread::sleep_for(400ms);
            found.slept = shared.syncs.load() == syncs;
            // A wake-up from this thread brings one more frame.
            shared.mark = true;
            vorn_ui::wake::wake_loop();
            // Two draws: the first frame plus the one that the mark asked for.
            found.woke = wait_until([&] { return shared.draws.load() >= 2; }, 5s);
            found.green = wait_until([&] {
                auto s = x.screenshot(*win);
                // (30,30) must turn green while (350,150) in the blue half stays blue. So only the
                // square changed, and the frame was not redrawn wrongly as a whole.
                return s && near(s->at(30, 30), 0x1EC83C) && near(s->at(350, 150), 0x1428DC);
            });
            // Real input through the X server.
            x.click(*win, 120, 90);
            // Exactly one press, so a click delivered twice also fails.
            found.clicked = wait_until([&] { return shared.presses.load() == 1; }, 5s) &&
                            std::abs(shared.press_x.load() - 120) < 1.5 && std::abs(shared.press_y.load() - 90) < 1.5;
            x.key(vorn_test::XClient::Key::K);
            x.key(vorn_test::XClient::Key::Escape);
            // The letter must arrive both as a character key and as text input. The named entry
            // with code 42 must also be there.
            found.key = wait_until([&] {
                std::lock_guard lock(shared.mu);
                const auto& k = shared.keys;
                return std::find(k.begin(), k.end(), "char:k") != k.end() &&
                       std::find(k.begin(), k.end(), "text:k") != k.end() &&
                       std::find(k.begin(), k.end(), "named:42") != k.end();
            }, 5s);
            // A request the server refuses (as SDL's wake-up to a window that has just
            // gone is) ends nothing: Xlib's own handler would end the process here.
            x.send_to_a_window_that_is_gone();
            found.outlived_x_error = true;
        }
        launch::request_quit();
    });

    launch::LaunchSpec spec;
    spec.application_id = "org.vorn.WindowTest";
    spec.window_title = kTitle;
    spec.arguments = std::vector<std::string>{"test"};
    spec.build_root = [&] { return std::make_unique<PaintRoot>(shared); };
    // The callback ignores the arguments. The screenshot checks depend on this 400×300 size.
    spec.window_size = [](const launch::LaunchArgs&) { return std::pair<std::uint32_t, std::uint32_t>{400, 300}; };
    auto result = launch::run(std::move(spec));
    driver.join();

    // gtest evaluates the streamed message only when the assertion fails, so error() is never
    // called on a value that holds a result.
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(found.window);
    EXPECT_TRUE(found.first_frame);
    EXPECT_TRUE(found.halves) << found.note;
    EXPECT_TRUE(found.slept) << "the loop kept syncing with nothing to do";
    EXPECT_TRUE(found.woke);
    EXPECT_TRUE(found.green);
    EXPECT_TRUE(found.clicked) << shared.press_x.load() << "," << shared.press_y.load();
    EXPECT_TRUE(found.key);
    EXPECT_TRUE(found.outlived_x_error);
    // clipboard_ok was written under this mutex on the loop's thread, so it is read under the same
    // mutex.
    std::lock_guard lock(shared.mu);
    EXPECT_TRUE(shared.clipboard_ok);
}

// What the loop did, as the second window test's root saw it.
struct LoopLog {
    std::mutex mu;
    // note stops adding entries once mark_drawn has run. The vector therefore holds exactly the
    // calls of the first frame.
    std::vector<std::string> first_frame;  // operations up to the first mark_drawn
    // Filled as "resource#action" and cleared on each pass, so only the last pass is kept.
    std::set<std::string> available;       // addresses of the last availability pass
    std::vector<std::string> keys;         // named keys seen ("named:<code>")
    std::atomic<int> syncs{0};
    std::atomic<int> builds{0};
    // Switched on and off by the driver. The root passes it on through needs_idle_sync.
    std::atomic<bool> idle{false};     // the root asks for idle syncs while set
    // Updated on every sync from the host's has_focus, so it lags the real focus by up to one
    // sync.
    std::atomic<bool> focused{false};  // the field had the focus at the last sync
    // When this differs from the value at the last build, the next sync marks the structure dirty,
    // and the new host gets the id "other_input".
    std::atomic<bool> renamed{false};  // the next tree gives the field's host another id
};

// A host over a field that outlives the tree, as a player host over the shared
// player: the root builds a new host on every rebuild.
class FieldHost : public widget::Widget {
public:
    FieldHost(std::shared_ptr<widget::TextInput> field, std::string id) : m_field(std::move(field)), m_id(std::move(id)) {}
    void sync(widget::RuntimeState& state) override { m_field->sync(state); }
    widget::NodeId build_layout(widget::LayoutContext& cx) override {
        // The field builds its node first, and the host then registers that same node to itself.
        const widget::NodeId node = m_field->build_layout(cx);
        cx.registry.register_node(node, this);
        return node;
    }
    void apply_layout(const layout::LayoutTree& tree, widget::NodeId node, Point origin) override {
        m_field->apply_layout(tree, node, origin);
    }
    void draw(Scene& scene, const Affine& t, widget::DrawContext& cx) override { m_field->draw(scene, t, cx); }
    void handle_event(const Event& event, widget::EventContext& cx, widget::NodeId node) override {
        m_field->handle_event(event, cx, node);
    }
    std::string_view type_name() const override { return "FieldHost"; }
    // The ids the test uses are "palette_input" and, after the rename, "other_input". The test
    // expects the focus to follow the same id into a new tree and to be lost when the id changes.
    std::optional<std::string_view> widget_id() const override { return m_id; }
    Rect bounds() const override { return m_field->bounds(); }
    bool is_focusable() const override { return true; }
    // The focus lives in the shared field, not in the host. A new host built around the same field
    // therefore reports the focus the old host had.
    void set_focus(bool focused) override { m_field->set_focus(focused); }
    bool has_focus() const override { return m_field->has_focus(); }
    bool needs_redraw() const override { return m_field->needs_redraw(); }
    void mark_drawn() override { m_field->mark_drawn(); }

private:
    std::shared_ptr<widget::TextInput> m_field;
    std::string m_id;
};

// A root over one search field bound to a shared cell. Like the program's palette,
// it rebuilds its tree whenever the cell's text changed; it offers one available
// and one unavailable action.
class FieldRoot : public widget::Widget {
public:
    // m_cell keeps its own TextState handle so generations can be compared. The field is built
    // from the other copy. The kind value 2 is passed on as it stands.
    FieldRoot(LoopLog& log, local_state::TextState cell)
        : m_log(log),
          m_cell(cell),
          m_field(std::make_shared<widget::TextInput>(widget::TextInput::from_state(std::move(cell)).with_kind(2))) {}

    // Marks the structure dirty when the cell's generation has moved since the last build, or when
    // the rename flag differs from the one built with. It then syncs the host and records the
    // host's focus for the driver.
    void sync(widget::RuntimeState& state) override {
        m_log.syncs.fetch_add(1);
        note("sync");
        if (m_cell.generation() != m_built_generation || m_log.renamed.load() != m_built_renamed) m_dirty = true;
        // The slot is null until the first build_layout, because m_children starts with a single
        // empty slot.
        if (m_children[0]) {
            m_children[0]->sync(state);
            m_log.focused = m_children[0]->has_focus();
        }
    }
    // Returns the flag and clears it, so one change leads to one rebuild.
    bool take_structure_dirty() override {
        note("take_structure_dirty");
        return std::exchange(m_dirty, false);
    }
    widget::NodeId build_layout(widget::LayoutContext& cx) override {
        note("build_layout");
        m_log.builds.fetch_add(1);
        // Records the generation and rename flag this tree was built from. sync compares against
        // them.
        m_built_generation = m_cell.generation();
        m_built_renamed = m_log.renamed.load();
        // Each rebuild replaces the old host, which is destroyed. The field inside stays the same
        // shared_ptr, so its text and focus carry over.
        m_children[0] = std::make_unique<FieldHost>(m_field, m_built_renamed ? "other_input" : "palette_input");
        layout::Style style;
        style.flex_direction = layout::FlexDirection::Column;
        style.size = {layout::Dimension::percent(1.0f), layout::Dimension::percent(1.0f)};
        widget::NodeId kids[] = {m_children[0]->build_layout(cx)};
        const auto node = *cx.tree.new_with_children(style, kids);
        cx.registry.register_node(node, this);
        return node;
    }
    void apply_layout(const layout::LayoutTree& tree, widget::NodeId node, Point origin) override {
        note("apply_layout");
        auto l = tree.layout(node);
        if (l) m_bounds = {origin.x + l->x, origin.y + l->y, origin.x + l->x + l->width, origin.y + l->y + l->height};
        // The host's layout is applied only when the node has children, and is placed relative to
        // the root's origin.
        if (auto kids = tree.children(node); kids && !kids->empty()) m_children[0]->apply_layout(tree, (*kids)[0], m_bounds.origin());
    }
    void draw(Scene& scene, const Affine& t, widget::DrawContext& cx) override {
        scene.fill(FillRule::NonZero, t, cx.theme.background, m_bounds);
        m_children[0]->draw(scene, t, cx);
    }
    void draw_with_presence(Scene& scene, const Affine& t, widget::DrawContext& cx,
                            const widget::PresenceContext&) override {
        // Noted so that the first-frame order shows which draw entry the loop calls. The presence
        // context is ignored.
        note("draw_with_presence");
        draw(scene, t, cx);
    }
    // Named key presses are logged for the media-key check. Every event is then passed to the
    // host's node, once that node exists.
    void handle_event(const Event& event, widget::EventContext& cx, widget::NodeId node) override {
        if (const auto* k = std::get_if<KeyEvent>(&event); k && !k->released && k->kind == KeyEvent::Kind::Named) {
            std::lock_guard lock(m_log.mu);
            m_log.keys.push_back("named:" + std::to_string(key_code(k->named)));
        }
        if (auto kids = cx.tree.children(node); kids && !kids->empty()) m_children[0]->handle_event(event, cx, (*kids)[0]);
    }
    // Exposes the single host slot, so the runtime can walk into the host, for example when it
    // looks for focusable widgets by id.
    std::span<const std::unique_ptr<widget::Widget>> children() const override { return m_children; }
    std::span<std::unique_ptr<widget::Widget>> children_mut() override { return m_children; }
    std::string_view type_name() const override { return "FieldRoot"; }
    Rect bounds() const override { return m_bounds; }
    // Follows log.idle, which lets the driver turn idle syncs on and off from its own thread.
    bool needs_idle_sync() const override { return m_log.idle.load(); }
    // False before the first build, when the slot is still empty.
    bool needs_redraw() const override { return m_children[0] && m_children[0]->needs_redraw(); }
    void mark_drawn() override {
        // Noted before the flag is set, so "mark_drawn" is the last entry of the first frame.
        note("mark_drawn");
        m_first_frame_done = true;
        if (m_children[0]) m_children[0]->mark_drawn();
    }
    // One resource, "test.res", with the action "go" available and the action "gone" unavailable.
    // The test expects only "test.res#go" in the availability pass.
    widget::ActionResources action_resources() const override {
        using vorn_actions::resource::ActionSpec;
        using vorn_actions::resource::Resource;
        auto fixed = [](const char* name) {
            return ActionSpec::fixed(name, name, vorn_actions::EncodedAction{"test.operation", "{}"});
        };
        widget::ActionResources out;
        out.push_back(Resource("test.res", "test", "Test")
                          .with_action(fixed("go"))
                          .with_action(fixed("gone").unavailable("test_off", "not now")));
        return out;
    }
    void refresh_control_action_availability(const AvailableActions& available) override {
        note("refresh_control_action_availability");
        std::lock_guard lock(m_log.mu);
        m_log.available.clear();
        for (const auto& a : available) m_log.available.insert(a.resource + "#" + a.action);
    }

private:
    // Records only until the first frame is done. It takes the lock because the driver reads
    // first_frame at the same time.
    void note(const char* what) {
        if (m_first_frame_done) return;
        std::lock_guard lock(m_log.mu);
        m_log.first_frame.emplace_back(what);
    }

    LoopLog& m_log;
    local_state::TextState m_cell;
    std::shared_ptr<widget::TextInput> m_field;
    std::uint64_t m_built_generation = 0;
    bool m_built_renamed = false;
    bool m_dirty = false;
    bool m_first_frame_done = false;
    // One slot, empty until build_layout fills it.
    std::vector<std::unique_ptr<widget::Widget>> m_children = std::vector<std::unique_ptr<widget::Widget>>(1);
    Rect m_bounds;
};

TEST(Launch, FramesInOrderIdleSyncsAndFocusAcrossRebuilds) {
    vorn_test::XvfbDisplay display("1024x768x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    LoopLog log;
    local_state::TextState cell("");

    struct Findings {
        bool first_frame = false, idle_synced = false, idle_bounded = false, focused = false;
        bool first_key = false, rebuilt = false, second_key = false, prev_key_sent = false, let_go = false;
        int idle_syncs = 0;
        std::string note;
    } found;

    std::thread driver([&] {
        vorn_test::XClient x;
        std::optional<unsigned long> win;
        // Without the window, nothing else can be driven, so the driver notes this and quits.
        if (!x.ok() || !wait_until([&] { return (win = x.find_window("vorn loop test")).has_value(); }, 5s)) {
            found.note = "no window";
            launch::request_quit();
            return;
        }
        // The first frame is complete when the last noted call is mark_drawn.
        found.first_frame = wait_until([&] {
            std::lock_guard lock(log.mu);
            return !log.first_frame.empty() && log.first_frame.back() == "mark_drawn";
        });
        // Let the start-up events pass, then ask for idle syncs for a second: they come
        // without any input, at a bounded rate.
        std::this_thread::sleep_for(500ms);
        // Counts syncs over one second with idle on and no input. At least 5 shows idle syncs
        // happen, and at most twice kIdleSyncHz shows their rate is bounded.
        const int before = log.syncs.load();
        log.idle = true;
        vorn_ui::wake::wake_loop();
        std::this_thread::sleep_for(1s);
        log.idle = false;
        found.idle_syncs = log.syncs.load() - before;
        found.idle_synced = found.idle_syncs >= 5;
        found.idle_bounded = found.idle_syncs <= 2 * launch::kIdleSyncHz;

        // The media key for the previous track is no page navigation.
        found.prev_key_sent = x.key(vorn_test::XClient::Key::AudioPrev);

        // Focus the field, type: every typed letter rebuilds the tree, and the focus
        // follows the field into the new tree.
        x.click(*win, 20, 8);
        found.focused = wait_until([&] { return log.focused.load(); }, 5s);
        // Build count taken before typing, so rebuilt can prove that a new tree was built after
        // the letter.
        const int builds = log.builds.load();
        x.key(vorn_test::XClient::Key::K);
        // The cell shows "k" only if the typed letter reached the cell through the field.
        found.first_key = wait_until([&] { return cell.text() == "k"; }, 5s);
        // Needs both a new build and a field that still has the focus in the new tree.
        found.rebuilt = wait_until([&] { return log.builds.load() > builds && log.focused.load(); }, 5s);
        x.key(vorn_test::XClient::Key::K);
        found.second_key = wait_until([&] { return cell.text() == "kk"; }, 5s);
        // A tree without a widget of that id takes the focus from the field that
        // outlives it.
        const int before_rename = log.builds.load();
        // The next sync sees the flag differ from the one built with and rebuilds with the host id
        // "other_input".
        log.renamed = true;
        vorn_ui::wake::wake_loop();
        found.let_go = wait_until([&] { return log.builds.load() > before_rename; }, 5s) && wait_until([&] {
            // The focus is reported at sync, so the driver keeps waking the loop until a frame
            // after the rebuild shows that the focus is gone.
            vorn_ui::wake::wake_loop();  // a frame after the rebuild reports the field's focus
            return !log.focused.load();
        }, 5s);
        launch::request_quit();
    });

    launch::LaunchSpec spec;
    spec.application_id = "org.vorn.LoopTest";
    spec.window_title = "vorn loop test";
    spec.arguments = std::vector<std::string>{"test"};
    spec.build_root = [&] { return std::make_unique<FieldRoot>(log, cell); };
    spec.window_size = [](const launch::LaunchArgs&) { return std::pair<std::uint32_t, std::uint32_t>{300, 200}; };
    auto result = launch::run(std::move(spec));
    driver.join();

    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(found.first_frame) << found.note;
    {
        std::lock_guard lock(log.mu);
        // Expected calls of the first frame in order: sync, the structure check and build,
        // availability before layout, and layout before drawing and marking.
        const std::vector<std::string> order = {"sync",         "take_structure_dirty", "build_layout",
                                                "refresh_control_action_availability", "apply_layout",
                                                "draw_with_presence", "mark_drawn"};
        EXPECT_EQ(log.first_frame, order);
        // Only the available action appears. "gone" is left out because it is unavailable.
        EXPECT_EQ(log.available, (std::set<std::string>{"test.res#go"}));
        if (found.prev_key_sent) {
            EXPECT_EQ(std::count(log.keys.begin(), log.keys.end(), "named:150"), 0) << "a media key went back a page";
        }
    }
    EXPECT_TRUE(found.idle_synced) << found.idle_syncs;
    EXPECT_TRUE(found.idle_bounded) << found.idle_syncs;
    EXPECT_TRUE(found.focused);
    EXPECT_TRUE(found.first_key);
    EXPECT_TRUE(found.rebuilt);
    EXPECT_TRUE(found.second_key) << "after the rebuild the field had lost the focus: " << cell.text();
    EXPECT_TRUE(found.let_go) << "the field kept the focus although no widget of its id was left";
}

// Records what text measures during a frame at display scale 2.
class ScaledRoot : public widget::Widget {
public:
    struct Seen {
        float scale = 0, text_scale = 0;
        Size drawn_size, measured_size;
        bool drawn = false;
    };
    explicit ScaledRoot(Seen& seen) : m_seen(seen) {}

    widget::NodeId build_layout(widget::LayoutContext& cx) override {
        // Reads both scales from the layout environment. The test expects the scale to come from
        // VORN_UI_SCALE.
        m_seen.scale = cx.env.scale;
        m_seen.text_scale = cx.env.text_scale;
        return window_leaf(cx, *this);
    }
    void apply_layout(const layout::LayoutTree& tree, widget::NodeId node, Point origin) override {
        auto l = tree.layout(node);
        if (l) m_bounds = {origin.x + l->x, origin.y + l->y, origin.x + l->x + l->width, origin.y + l->y + l->height};
    }
    void draw(Scene& scene, const Affine& t, widget::DrawContext& cx) override {
        // A widget that measures at its font size times the text scale over the
        // renderer's scale factor, and draws at its font size.
        m_seen.measured_size = cx.text.measure("Large video title", 14.5f * m_seen.text_scale / cx.text.scale_factor());
        m_seen.drawn_size = cx.text.measure("Large video title", 14.5f);
        cx.text.draw_text(scene, t, "Large video title", 14.5f, cx.theme.text, m_bounds.origin());
        m_seen.drawn = true;
    }
    std::string_view type_name() const override { return "ScaledRoot"; }
    Rect bounds() const override { return m_bounds; }
    // Asking to quit after the first frame ends the run without needing a driver thread.
    void mark_drawn() override { launch::request_quit(); }

private:
    Seen& m_seen;
    Rect m_bounds;
};

TEST(Launch, TextMeasuresInLogicalPixelsOnAScaledDisplay) {
    vorn_test::XvfbDisplay display("1024x768x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    const char* old = std::getenv("VORN_UI_SCALE");
    const std::string saved = old != nullptr ? old : "";
    // The variable is restored right after run, before the assertions, so a failure cannot leave
    // scale 2 set for later tests.
    setenv("VORN_UI_SCALE", "2", 1);
    ScaledRoot::Seen seen;
    launch::LaunchSpec spec;
    spec.application_id = "org.vorn.ScaleTest";
    spec.arguments = std::vector<std::string>{"test"};
    spec.build_root = [&] { return std::make_unique<ScaledRoot>(seen); };
    spec.window_size = [](const launch::LaunchArgs&) { return std::pair<std::uint32_t, std::uint32_t>{300, 200}; };
    auto result = launch::run(std::move(spec));
    if (old != nullptr) {
        setenv("VORN_UI_SCALE", saved.c_str(), 1);
    } else {
        unsetenv("VORN_UI_SCALE");
    }
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_TRUE(seen.drawn);
    EXPECT_FLOAT_EQ(seen.scale, 2.0f);
    EXPECT_EQ(seen.measured_size, seen.drawn_size) << "measured " << seen.measured_size.height << " for text drawn "
                                                    << seen.drawn_size.height << " high";
}

// A root that writes a key of the shared document for every "k" typed, and whose
// sync can be held so that input piles up while the loop is busy.
class WritingRoot : public widget::Widget {
public:
    // hold and holding are only changed under mu. The one condition variable is used both ways:
    // the loop announces that it is holding, and the driver releases it.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool hold = false;
        bool holding = false;
        std::atomic<int> draws{0};
        std::atomic<int> writes{0};
    };
    explicit WritingRoot(Gate& g) : m_g(g) {}

    // While hold is set, the loop's sync announces that it is holding, then blocks until hold is
    // cleared. The wait lasts at most 5 s, so the loop goes on even if it is never released. While
    // it blocks, input queues up behind it.
    void sync(widget::RuntimeState&) override {
        std::unique_lock lock(m_g.mu);
        if (!m_g.hold) return;
        m_g.holding = true;
        m_g.cv.notify_all();
        m_g.cv.wait_for(lock, 5s, [&] { return !m_g.hold; });
        m_g.holding = false;
    }
    widget::NodeId build_layout(widget::LayoutContext& cx) override {
        return window_leaf(cx, *this);
    }
    void apply_layout(const layout::LayoutTree&, widget::NodeId, Point) override {}
    void draw(Scene&, const Affine&, widget::DrawContext&) override {}
    Rect bounds() const override { return {}; }
    void handle_event(const Event& event, widget::EventContext& cx, widget::NodeId) override {
        const auto* k = std::get_if<KeyEvent>(&event);
        // Only a pressed "k" character key writes. Releases, other keys and text events are
        // ignored.
        if (k == nullptr || k->released || k->kind != KeyEvent::Kind::Character || k->text != "k") return;
        automerge::Document& doc = *cx.state.document;
        // Counts from 1. The test expects exactly one write, from the one "k" it types.
        const int n = m_g.writes.fetch_add(1) + 1;
        // Commits only when the put succeeded. The stored value is the count as text.
        if (doc.put(automerge::ObjId::root(), "typed", automerge::Value::str(std::to_string(n)))) doc.commit();
    }
    std::string_view type_name() const override { return "WritingRoot"; }
    void mark_drawn() override { m_g.draws.fetch_add(1); }

private:
    Gate& m_g;
};

// Input and the window's close request that reach the loop in one batch: what the
// input changed in the shared document is saved before the loop ends.
TEST(Launch, AQuitInTheSameBatchAsAnEditStillSavesIt) {
    vorn_test::XvfbDisplay display("1024x768x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    // Named by process id, so separate runs do not share a directory. It is removed both before
    // and after the test.
    const auto dir = std::filesystem::temp_directory_path() / ("vorn-quit-save-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const auto file = dir / "shared.automerge";
    WritingRoot::Gate gate;
    std::string note;
    // Set by the main thread once run has returned. The driver uses it to tell whether the close
    // request ended the loop.
    std::atomic<bool> loop_done{false};

    std::thread driver([&] {
        vorn_test::XClient x;
        std::optional<unsigned long> win;
        if (!x.ok() || !wait_until([&] { return gate.draws.load() >= 1; }) ||
            !wait_until([&] { return (win = x.find_window("vorn quit test")).has_value(); }, 5s)) {
            note = "no window";
            launch::request_quit();
            return;
        }
        {
            // Holding starts before the wake, so the sync the wake causes is the one that blocks.
            std::unique_lock lock(gate.mu);
            gate.hold = true;
        }
        wake::wake_loop();
        {
            std::unique_lock lock(gate.mu);
            // Waits until the loop is really blocked in sync before queuing input behind it.
            if (!gate.cv.wait_for(lock, 5s, [&] { return gate.holding; })) note = "the loop never synced";
        }
        // While the loop is held, the key and the close request queue up behind it.
        if (!x.key(vorn_test::XClient::Key::K)) note = "no key for k";
        x.close(*win);
        // Gives the X server time to deliver the key and the close request while the loop is held,
        // so they reach the loop in one batch.
        std::this_thread::sleep_for(300ms);
        {
            std::unique_lock lock(gate.mu);
            gate.hold = false;
        }
        gate.cv.notify_all();
        if (!wait_until([&] { return gate.writes.load() > 0; }, 5s)) note = "the key never arrived";
        // Should the close request not end the loop, do not hang the test.
        if (!wait_until([&] { return loop_done.load(); }, 5s)) {
            note = "the close request did not end the loop";
            launch::request_quit();
        }
    });

    launch::LaunchSpec spec;
    spec.application_id = "org.vorn.QuitSaveTest";
    spec.window_title = "vorn quit test";
    spec.arguments = std::vector<std::string>{"test"};
    spec.build_root = [&] { return std::make_unique<WritingRoot>(gate); };
    spec.window_size = [](const launch::LaunchArgs&) { return std::pair<std::uint32_t, std::uint32_t>{200, 150}; };
    // The store name given by the runtime is ignored. The document always goes to the temporary
    // file.
    spec.open_store = [&](std::string_view) -> std::expected<persist::DocumentStore, persist::PersistError> {
        return persist::DocumentStore::open_at(file);
    };
    auto result = launch::run(std::move(spec));
    loop_done = true;
    driver.join();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_TRUE(note.empty()) << note;
    // Exactly one write, from the single "k" typed.
    ASSERT_EQ(gate.writes.load(), 1);

    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as bytes. If the file was never written, the stream is empty and load
    // is expected to fail.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto doc = automerge::Document::load(bytes);
    ASSERT_TRUE(doc.has_value()) << "no saved document";
    auto typed = doc->get(automerge::ObjId::root(), "typed");
    // Both the lookup and the value inside it must be present for the edit to count as saved.
    ASSERT_TRUE(typed.has_value() && typed->has_value()) << "the edit was not saved";
    std::filesystem::remove_all(dir);
}

// A root that writes a value larger than the file-size limit into the shared
// document on its first frame, and notes what the runtime says of the save.
class OversizeRoot : public widget::Widget {
public:
    // Written by sync on the loop's thread and read by the driver and the test, always under mu.
    struct Seen {
        std::mutex mu;
        std::optional<std::string> save_error;
    };
    explicit OversizeRoot(Seen& seen) : m_seen(seen) {}
    // Writes once, on the first sync that has a document. The save error is copied on every sync
    // that reports one, so the last one reported is kept.
    void sync(widget::RuntimeState& state) override {
        if (!m_written && state.document != nullptr) {
            m_written = true;
            m_dispatched = true;
            // Text that does not compress: the saved file is larger than the limit.
            std::string noise(8192, ' ');
            std::uint32_t bits = 2463534242u;
            for (char& c : noise) {
                bits ^= bits << 13;
                bits ^= bits >> 17;
                bits ^= bits << 5;
                c = static_cast<char>('!' + bits % 90);
            }
            if (state.document->put(automerge::ObjId::root(), "big", automerge::Value::str(noise))) {
                state.document->commit();
            }
        }
        std::lock_guard lock(m_seen.mu);
        if (state.document_save_error) m_seen.save_error = state.document_save_error;
    }
    std::optional<widget::DispatchState> take_dispatch_state() override {
        // Returns a default DispatchState once, right after the write, and nothing on later calls.
        if (!std::exchange(m_dispatched, false)) return std::nullopt;
        return widget::DispatchState{};
    }
    widget::NodeId build_layout(widget::LayoutContext& cx) override { return window_leaf(cx, *this); }
    void apply_layout(const layout::LayoutTree&, widget::NodeId, Point) override {}
    void draw(Scene&, const Affine&, widget::DrawContext&) override {}
    Rect bounds() const override { return {}; }
    std::string_view type_name() const override { return "OversizeRoot"; }

private:
    Seen& m_seen;
    bool m_written = false;
    bool m_dispatched = false;
};

// A save past the user's file-size limit fails, is said to the root and
// ends the run with an error, instead of the limit's signal ending the
// process with the change it held.
TEST(SaidWhereActed, ASaveOverTheFileSizeLimitIsSaidInsteadOfEndingTheProgram) {
    vorn_test::XvfbDisplay display("640x480x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    const auto dir = std::filesystem::temp_directory_path() / ("vorn-file-size-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    OversizeRoot::Seen seen;
    std::thread driver([&] {
        // The result is ignored. Quit is requested either way after up to 10 s, so run returns and
        // the test reports what it saw.
        const bool said = wait_until([&] {
            std::lock_guard lock(seen.mu);
            return seen.save_error.has_value();
        }, 10s);
        (void)said;
        launch::request_quit();
    });

    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered, to 1024 bytes. The hard limit is kept, so the old limit can
    // be set back. By default, a write past RLIMIT_FSIZE raises SIGXFSZ, which would end the
    // process.
    struct rlimit small = before;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    launch::LaunchSpec spec;
    spec.application_id = "org.vorn.FileSizeTest";
    spec.window_title = "vorn file size test";
    spec.arguments = std::vector<std::string>{"test"};
    spec.build_root = [&] { return std::make_unique<OversizeRoot>(seen); };
    spec.window_size = [](const launch::LaunchArgs&) { return std::pair<std::uint32_t, std::uint32_t>{200, 150}; };
    spec.open_store = [&](std::string_view) -> std::expected<persist::DocumentStore, persist::PersistError> {
        return persist::DocumentStore::open_at(dir / "shared.automerge");
    };
    // The old limit is set back right after run, before the join and assertions, so no later step
    // writes under the small limit.
    auto result = launch::run(std::move(spec));
    ::setrlimit(RLIMIT_FSIZE, &before);
    driver.join();

    {
        std::lock_guard lock(seen.mu);
        ASSERT_TRUE(seen.save_error.has_value()) << "the failed save was never said";
        // The error text must contain the system message for EFBIG, the error a write past the
        // file-size limit gives.
        EXPECT_NE(seen.save_error->find(std::error_code(EFBIG, std::generic_category()).message()), std::string::npos)
            << *seen.save_error;
    }
    ASSERT_FALSE(result.has_value()) << "an end that could not save must say so";
    ASSERT_EQ(result.error().unsaved.size(), 1u) << result.error().text();
    EXPECT_EQ(result.error().unsaved[0].what, launch::kSharedDocumentWhat);
    EXPECT_EQ(result.error().unsaved[0].path, (dir / "shared.automerge").string());
    // An empty message means the run itself ended as asked. The failure is carried only in
    // unsaved.
    EXPECT_TRUE(result.error().message.empty()) << "the run itself ended as asked: " << result.error().message;
    EXPECT_FALSE(std::filesystem::exists(dir / "shared.automerge")) << "no half-written file";
    std::filesystem::remove_all(dir);
}

// A tall list of rows (stripes, circles, text), each row drawn only while visible.
class Rows : public widget::Widget {
public:
    // 2400 pixels high, which is 60 rows of 40. flex_shrink 0 keeps it at that height inside a
    // shorter scroll container.
    widget::NodeId build_layout(widget::LayoutContext& cx) override {
        layout::Style style;
        style.size = {layout::Dimension::percent(1.0f), layout::Dimension::length(2400)};
        style.flex_shrink = 0;
        const auto node = cx.tree.new_leaf(style);
        cx.registry.register_node(node, this);
        return node;
    }
    void apply_layout(const layout::LayoutTree& tree, widget::NodeId node, Point origin) override {
        auto l = tree.layout(node);
        if (l) m_bounds = {origin.x + l->x, origin.y + l->y, origin.x + l->x + l->width, origin.y + l->y + l->height};
    }
    void draw(Scene& scene, const Affine& t, widget::DrawContext& cx) override { draw_with_presence(scene, t, cx, {}); }
    void draw_with_presence(Scene& scene, const Affine& t, widget::DrawContext& cx,
                            const widget::PresenceContext& presence) override {
        for (int i = 0; i < 60; ++i) {
            // Row i starts at y0 + 40·i and is 36 high, leaving a 4-pixel gap. Row 59 covers 2360
            // to 2396.
            const Rect row{m_bounds.x0, m_bounds.y0 + i * 40, m_bounds.x1, m_bounds.y0 + i * 40 + 36};
            // Rows the presence context marks as clipped out are skipped, so only visible rows are
            // drawn.
            if (widget::is_clipped_out(row, presence)) continue;
            scene.fill(FillRule::NonZero, t, i % 2 ? Color::rgba8(40, 60, 90) : Color::rgba8(70, 40, 60),
                       RoundedRect{row, 8});
            // Circle centred 20 pixels in from the row's left edge and halfway down the row, with
            // radius 11.
            scene.stroke(Stroke::with_width(2), t, Color::white(), Circle{{row.x0 + 20, row.center().y}, 11});
            cx.text.draw_text(scene, t, "Row " + std::to_string(i), 14, Color::white(), Point{row.x0 + 40, row.y0 + 9});
        }
    }
    std::string_view type_name() const override { return "Rows"; }
    Rect bounds() const override { return m_bounds; }

private:
    Rect m_bounds;
};

// A header, the rows in a scroll container below it, and a badge drawn over them.
class ScrollRoot : public widget::Widget {
public:
    // draws and drawn_at may be null. The offscreen reference root in the test passes null for
    // both.
    ScrollRoot(widget::scrollable::SharedScrollOffset offset, std::atomic<int>* draws, std::atomic<float>* drawn_at)
        : m_draws(draws), m_drawn_at(drawn_at), m_offset(offset) {
        m_scroll.push_back(std::make_unique<widget::Scrollable>(
            widget::Scrollable::with_child(Rows{}).with_persisted_offset(std::move(offset))));
    }
    widget::NodeId build_layout(widget::LayoutContext& cx) override {
        layout::Style style;
        style.flex_direction = layout::FlexDirection::Column;
        style.size = {layout::Dimension::percent(1.0f), layout::Dimension::percent(1.0f)};
        // The 40-pixel top padding places the scroll container just below the header, which is
        // drawn up to y = 40.
        style.padding.top = layout::Dimension::length(40);
        widget::NodeId kids[] = {m_scroll[0]->build_layout(cx)};
        const auto node = *cx.tree.new_with_children(style, kids);
        cx.registry.register_node(node, this);
        return node;
    }
    void apply_layout(const layout::LayoutTree& tree, widget::NodeId node, Point origin) override {
        auto l = tree.layout(node);
        if (l) m_bounds = {origin.x + l->x, origin.y + l->y, origin.x + l->x + l->width, origin.y + l->y + l->height};
        // Assumes the node has a child. build_layout always gives it one.
        m_scroll[0]->apply_layout(tree, (*tree.children(node))[0], m_bounds.origin());
    }
    void draw(Scene& scene, const Affine& t, widget::DrawContext& cx) override { draw_with_presence(scene, t, cx, {}); }
    void draw_with_presence(Scene& scene, const Affine& t, widget::DrawContext& cx,
                            const widget::PresenceContext& presence) override {
        // The header is drawn over a fixed band from y0 to 40, before the rows, which are then
        // drawn below it.
        scene.fill(FillRule::NonZero, t, Color::rgba8(30, 30, 40), Rect{m_bounds.x0, m_bounds.y0, m_bounds.x1, 40});
        cx.text.draw_text(scene, t, "Header", 16, Color::white(), Point{10, 10});
        m_scroll[0]->draw_with_presence(scene, t, cx, presence);
        // Badge 140 wide and 30 high, 20 to 50 pixels above the bottom. It is drawn after the
        // rows, so it covers them.
        const Rect badge{20, m_bounds.y1 - 50, 160, m_bounds.y1 - 20};
        scene.fill(FillRule::NonZero, t, Color::rgba8(200, 40, 40, 200), RoundedRect{badge, 8});
        cx.text.draw_text(scene, t, "Over the rows", 13, Color::white(), Point{badge.x0 + 10, badge.y0 + 7});
    }
    void handle_event(const Event& event, widget::EventContext& cx, widget::NodeId node) override {
        auto kids = cx.tree.children(node);  // none before the first frame's layout
        if (kids && !kids->empty()) m_scroll[0]->handle_event(event, cx, (*kids)[0]);
    }
    std::span<const std::unique_ptr<widget::Widget>> children() const override { return m_scroll; }
    std::span<std::unique_ptr<widget::Widget>> children_mut() override { return m_scroll; }
    std::string_view type_name() const override { return "ScrollRoot"; }
    Rect bounds() const override { return m_bounds; }
    bool needs_redraw() const override { return m_scroll[0]->needs_redraw(); }
    void mark_drawn() override {
        m_scroll[0]->mark_drawn();
        // The scroll offset of the frame just drawn is stored before draws is incremented, so a
        // driver that sees the new count reads this frame's offset.
        if (m_drawn_at) m_drawn_at->store(m_offset->y);
        if (m_draws) m_draws->fetch_add(1);
    }

private:
    std::atomic<int>* m_draws;
    std::atomic<float>* m_drawn_at;
    widget::scrollable::SharedScrollOffset m_offset;
    std::vector<widget::WidgetPtr> m_scroll;
    Rect m_bounds;
};

TEST(Launch, ScrolledFramesShowWhatAWholeDrawingShows) {
    // Wheel notches scroll the rows by whole pixels: the loop moves the last
    // picture and draws the strip that came into view. Every frame shown must
    // equal the whole scene drawn afresh.
    vorn_test::XvfbDisplay display("1024x768x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    // draws counts frames marked as drawn. drawn_at holds the scroll offset of the last one.
    std::atomic<int> draws{0};
    std::atomic<float> drawn_at{0};
    struct Shot {
        float offset;
        vorn_test::XClient::Shot pixels;
    };
    std::vector<Shot> shots;
    std::string note;

    std::thread driver([&] {
        vorn_test::XClient x;
        std::optional<unsigned long> win;
        if (!x.ok() || !wait_until([&] { return draws.load() >= 1 && (win = x.find_window(kTitle)).has_value(); })) {
            note = "no window";
            launch::request_quit();
            return;
        }
        auto settle_and_shoot = [&] {
            // The frame for the last notch is drawn once no more frames come.
            for (int last = -1; last != draws.load();) {
                last = draws.load();
                std::this_thread::sleep_for(150ms);
            }
            if (auto s = x.screenshot(*win)) shots.push_back({drawn_at.load(), std::move(*s)});
        };
        settle_and_shoot();
        // Eight notches: three down, one up, two down, two up. Together with the first shot this
        // gives nine screenshots.
        for (bool down : {true, true, true, false, true, true, false, false}) {
            const int before = draws.load();
            x.wheel(*win, 200, 150, down);
            // Every notch must produce at least one frame. Otherwise the shot after it would show
            // an older picture.
            if (!wait_until([&] { return draws.load() > before; }, 5s)) note = "a notch drew no frame";
            settle_and_shoot();
        }
        launch::request_quit();
    });

    launch::LaunchSpec spec;
    spec.application_id = "org.vorn.ScrollTest";
    spec.window_title = kTitle;
    spec.arguments = std::vector<std::string>{"test"};
    spec.build_root = [&] {
        return std::make_unique<ScrollRoot>(std::make_shared<widget::scrollable::ScrollOffset>(), &draws, &drawn_at);
    };
    spec.window_size = [](const launch::LaunchArgs&) { return std::pair<std::uint32_t, std::uint32_t>{400, 300}; };
    auto result = launch::run(std::move(spec));
    driver.join();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_TRUE(note.empty()) << note;
    // One shot at start plus one per notch.
    ASSERT_EQ(shots.size(), 9u);

    std::set<float> offsets;
    for (const Shot& shot : shots) {
        offsets.insert(shot.offset);
        // Each offset is drawn afresh offscreen with a new root at that scroll position, giving
        // the picture the on-screen frame must equal.
        auto offset = std::make_shared<widget::scrollable::ScrollOffset>();
        offset->y = shot.offset;
        ScrollRoot root(offset, nullptr, nullptr);
        auto want = offscreen::render_widget(root, 400, 300, Theme::dark());
        ASSERT_TRUE(want.has_value());
        ASSERT_EQ(shot.pixels.w, 400);
        ASSERT_EQ(shot.pixels.h, 300);
        int differ = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) {
                const std::uint32_t rgba = want->rgba_at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                // Shot pixels are 0xRRGGBB. Shifting the RGBA value right by 8 drops the alpha
                // byte, so the two can be compared directly.
                if (shot.pixels.at(x, y) != rgba >> 8) ++differ;
            }
        }
        EXPECT_EQ(differ, 0) << "at offset " << shot.offset;
    }
    // The offsets run 0, 48, 96, 144, back to 96, then 144, 192, back to 144, and finally 96,
    // which is five distinct values.
    EXPECT_EQ(offsets.size(), 5u);  // 0, 48, 96, 144 and 192 were shown
}

// A root that notes input reaching it before it was ever laid out.
class FirstInputRoot : public widget::Widget {
public:
    struct Seen {
        std::atomic<int> early{0};
        std::atomic<int> events{0};
        std::atomic<int> draws{0};
    };
    explicit FirstInputRoot(Seen& s) : m_s(s) {}
    widget::NodeId build_layout(widget::LayoutContext& cx) override {
        const auto node = window_leaf(cx, *this);
        // Set only after the leaf is built and registered. Events before that count as early.
        m_built = true;
        return node;
    }
    void apply_layout(const layout::LayoutTree&, widget::NodeId, Point) override {}
    void draw(Scene&, const Affine&, widget::DrawContext&) override {}
    Rect bounds() const override { return {}; }
    // An event counts as early if it comes before build_layout or while its node has no layout
    // yet.
    void handle_event(const Event&, widget::EventContext& cx, widget::NodeId node) override {
        m_s.events.fetch_add(1);
        if (!m_built || !cx.tree.layout(node)) m_s.early.fetch_add(1);
    }
    std::string_view type_name() const override { return "FirstInputRoot"; }
    void mark_drawn() override { m_s.draws.fetch_add(1); }

private:
    Seen& m_s;
    bool m_built = false;
};

// Input already queued when the window opens (the pointer is over it) reaches a
// root that has been laid out.
TEST(Launch, InputWaitsForTheFirstLayout) {
    vorn_test::XvfbDisplay display("1024x768x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    FirstInputRoot::Seen seen;
    std::thread driver([&] {
        vorn_test::XClient x;
        std::optional<unsigned long> win;
        if (x.ok() && wait_until([&] { return (win = x.find_window("vorn first input")).has_value(); }, 5s)) {
            // Five clicks from x = 100 to 140 at y = 100, sent as soon as the window exists,
            // possibly before its first layout.
            for (int i = 0; i < 5; ++i) x.click(*win, 100 + 10 * i, 100);
        }
        // Waits up to 5 s for the clicks and a frame, and quits either way so run returns.
        wait_until([&] { return seen.events.load() >= 5 && seen.draws.load() >= 1; }, 5s);
        launch::request_quit();
    });
    launch::LaunchSpec spec;
    spec.application_id = "org.vorn.FirstInputTest";
    spec.window_title = "vorn first input";
    spec.arguments = std::vector<std::string>{"test"};
    spec.build_root = [&] { return std::make_unique<FirstInputRoot>(seen); };
    // The same size as the Xvfb screen, so the window covers the whole screen from the start.
    spec.window_size = [](const launch::LaunchArgs&) { return std::pair<std::uint32_t, std::uint32_t>{1024, 768}; };
    auto result = launch::run(std::move(spec));
    driver.join();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_GT(seen.events.load(), 0);
    // Events must have arrived, and none of them before the root was laid out.
    EXPECT_EQ(seen.early.load(), 0) << "input reached the root before its first layout";
}

}  // namespace
