// The interface thread's frames while a paste waits for a program that holds
// the clipboard and never answers: the program's root in the runtime's real
// window on a private X server, typed into through XTest, in three rounds of
// typing without a paste and typing right after a Ctrl+V until the line that
// nothing was pasted has been drawn. A frame is timed
// from the first input or sync that starts it to the end of its drawing, so
// that an event that holds the thread counts in the frame it delays; a
// stretch that draws nothing ends where the thread went back to waiting (no
// call on the root for more than 3 ms). Printed for each round and as the
// median of the rounds: the longest frame without and with the paste, the
// frame of the Ctrl+V and the one that drew the line, the ratio of the
// longest frames, and whether the paste's frames stay within the 20 ms goal
// (judged on the median round: other work on the machine lengthens single
// frames of either kind).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "sarn/main/launch.h"
#include "vorn_ui/launch.h"
#include "x_client.h"
#include "xvfb_display.h"

// SDL asks the session bus for extras it can do without; none is named here.
[[maybe_unused]] const bool g_no_session_bus = [] {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-bench-bus", 1);
    return true;
}();

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vorn_ui::widget::Widget;

constexpr double kGoalMs = 20.0;

constexpr int kRounds = 3;

enum class Phase : int { Settling, Plain, Paste, Done };

// One round's frames.
struct Round {
    std::vector<double> plain_ms, paste_ms;
    double ctrl_v_frame_ms = 0;  // the frame of the Ctrl+V
    double notice_frame_ms = 0;  // the frame that drew the line about it
    double notice_after_ms = 0;  // from the Ctrl+V to that frame's end
};

// What the driver thread and the interface thread share.
struct Shared {
    std::atomic<Phase> phase{Phase::Settling};
    std::atomic<int> round{0};
    std::atomic<int> frames{0};
    std::atomic<bool> notice_drawn{false};  // in this round
    std::atomic<double> field_x{0}, field_y{0};
    std::mutex mu;
    std::array<Round, kRounds> rounds;  // guarded by mu
    Clock::time_point pasted;           // guarded by mu
};

// The program's root, wrapped: every operation the window's loop asks of the
// root goes to it, and the loop's frames are timed.
class TimedRoot final : public Widget {
public:
    TimedRoot(vorn_ui::widget::WidgetPtr inner, Shared& shared) : m_inner(std::move(inner)), m_s(shared) {
        m_app = dynamic_cast<sarn::SarnApp*>(m_inner.get());
    }

    const vorn_ui::widget::PlayerHostAccess* as_player_host() const override { return m_inner->as_player_host(); }
    vorn_ui::widget::PlayerHostAccess* as_player_host_mut() override { return m_inner->as_player_host_mut(); }
    void sync(vorn_ui::widget::RuntimeState& state) override {
        open();
        if (!state.failed_pastes.empty()) m_failure_in_frame = true;
        m_inner->sync(state);
        m_last = Clock::now();
    }
    vorn_ui::widget::NodeId build_layout(vorn_ui::widget::LayoutContext& cx) override {
        auto node = m_inner->build_layout(cx);
        m_last = Clock::now();
        return node;
    }
    vorn_ui::layout::SizeF measure(const vorn_ui::layout::MeasureInput& input, vorn_ui::TextRenderer& text) override {
        return m_inner->measure(input, text);
    }
    void apply_layout(const vorn_ui::layout::LayoutTree& tree, vorn_ui::widget::NodeId node, vorn_ui::Point origin) override {
        m_inner->apply_layout(tree, node, origin);
        m_last = Clock::now();
    }
    void draw(vorn_ui::Scene& scene, const vorn_ui::Affine& t, vorn_ui::widget::DrawContext& cx) override {
        m_inner->draw(scene, t, cx);
    }
    void draw_with_presence(vorn_ui::Scene& scene, const vorn_ui::Affine& t, vorn_ui::widget::DrawContext& cx,
                            const vorn_ui::widget::PresenceContext& presence) override {
        m_inner->draw_with_presence(scene, t, cx, presence);
    }
    void handle_event(const vorn_ui::Event& event, vorn_ui::widget::EventContext& cx, vorn_ui::widget::NodeId node) override {
        open();
        m_inner->handle_event(event, cx, node);
        m_last = Clock::now();
        if (const auto* key = std::get_if<vorn_ui::KeyEvent>(&event);
            key != nullptr && !key->released && key->modifiers.control() && (key->text == "v" || key->text == "V")) {
            m_in_ctrl_v_frame = true;
        }
    }
    std::span<const std::unique_ptr<Widget>> children() const override { return {&m_inner, 1}; }
    std::span<std::unique_ptr<Widget>> children_mut() override { return {&m_inner, 1}; }
    std::vector<std::string> operation_kinds() const override { return m_inner->operation_kinds(); }
    std::string_view type_name() const override { return "TimedRoot"; }
    vorn_ui::Rect bounds() const override { return m_inner->bounds(); }
    std::optional<vorn_ui::CursorShape> cursor_shape(vorn_ui::Point point) const override {
        return m_inner->cursor_shape(point);
    }
    std::optional<vorn_ui::AccessNode> accessibility() const override { return m_inner->accessibility(); }
    std::optional<vorn_ui::ControlInvocation> take_control_invocation() override {
        return m_inner->take_control_invocation();
    }
    std::vector<vorn_ui::ControlBindingMetadata> control_action_bindings() const override {
        return m_inner->control_action_bindings();
    }
    void refresh_control_action_availability(const vorn_ui::AvailableActions& available) override {
        m_inner->refresh_control_action_availability(available);
    }
    bool needs_idle_sync() const override { return m_inner->needs_idle_sync(); }
    vorn_ui::widget::ActionResources action_resources() const override { return m_inner->action_resources(); }
    vorn_ui::widget::SearchProviders search_providers() const override { return m_inner->search_providers(); }
    std::optional<vorn_ui::widget::DispatchState> take_dispatch_state() override { return m_inner->take_dispatch_state(); }
    vorn_ui::OperationResult perform_operation(const vorn_ui::OperationRequest& request) override {
        return m_inner->perform_operation(request);
    }
    bool wants_pointer_capture() const override { return m_inner->wants_pointer_capture(); }
    bool needs_animation_frame() const override { return m_inner->needs_animation_frame(); }
    std::optional<Clock::time_point> next_wake_deadline() const override { return m_inner->next_wake_deadline(); }
    bool take_structure_dirty() override { return m_inner->take_structure_dirty(); }
    bool needs_redraw() const override { return m_inner->needs_redraw(); }
    bool is_layout_dirty() const override { return m_inner->is_layout_dirty(); }
    bool layout_needs_measure() const override { return m_inner->layout_needs_measure(); }
    void mark_drawn() override {
        m_inner->mark_drawn();
        const auto end = Clock::now();
        const double ms = close(end);
        {
            std::lock_guard lock(m_s.mu);
            Round& round = m_s.rounds[static_cast<std::size_t>(std::min(m_s.round.load(), kRounds - 1))];
            if (std::exchange(m_in_ctrl_v_frame, false)) round.ctrl_v_frame_ms = ms;
            if (std::exchange(m_failure_in_frame, false) && m_app != nullptr && m_app->clipboard_notice()) {
                round.notice_frame_ms = ms;
                round.notice_after_ms = std::chrono::duration<double, std::milli>(end - m_s.pasted).count();
                m_s.notice_drawn = true;
            }
        }
        m_s.frames.fetch_add(1);
        if (const Widget* field = find(*m_inner, "search_input")) {
            m_s.field_x = field->bounds().center().x;
            m_s.field_y = field->bounds().center().y;
        }
    }

private:
    static const Widget* find(const Widget& w, std::string_view id) {
        if (w.widget_id() == id) return &w;
        for (const auto& child : w.children()) {
            if (child == nullptr) continue;
            if (const Widget* found = find(*child, id)) return found;
        }
        return nullptr;
    }

    void open() {
        const auto now = Clock::now();
        if (m_open && now - m_last > kWaited) close(m_last);
        if (!m_open) m_open = now;
    }
    double close(Clock::time_point end) {
        if (!m_open) return 0;
        const double ms = std::chrono::duration<double, std::milli>(end - *m_open).count();
        m_open.reset();
        std::lock_guard lock(m_s.mu);
        Round& round = m_s.rounds[static_cast<std::size_t>(std::min(m_s.round.load(), kRounds - 1))];
        if (m_s.phase == Phase::Plain) round.plain_ms.push_back(ms);
        if (m_s.phase == Phase::Paste) round.paste_ms.push_back(ms);
        return ms;
    }

    vorn_ui::widget::WidgetPtr m_inner;
    sarn::SarnApp* m_app = nullptr;
    Shared& m_s;
    std::optional<Clock::time_point> m_open;
    Clock::time_point m_last;
    static constexpr auto kWaited = std::chrono::milliseconds(3);
    bool m_in_ctrl_v_frame = false;
    bool m_failure_in_frame = false;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Letters typed every 20 ms for the stretch.
void type_for(vorn_test::XClient& x, std::chrono::milliseconds stretch) {
    const auto end = Clock::now() + stretch;
    int i = 0;
    while (Clock::now() < end) {
        (void)x.type(std::string(1, static_cast<char>('a' + i++ % 26)));
        std::this_thread::sleep_for(20ms);
    }
}

double longest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

int main() {
    vorn_test::XvfbDisplay display("1280x900x24");
    if (!display.ok()) {
        fmt::print(stderr, "Xvfb did not start\n");
        return 1;
    }
    Shared shared;
    std::string problem;
    std::thread driver([&] {
        vorn_test::XClient x;
        vorn_test::SelectionOwner holder("CLIPBOARD", "never sent", vorn_test::SelectionOwner::Answer::Never);
        std::optional<unsigned long> window;
        if (!x.ok() || !holder.owns() ||
            !wait_until([&] { return shared.frames.load() > 0 && shared.field_x.load() > 0 &&
                                     (window = x.find_window("org.vorn.Sarn")).has_value(); },
                        20s)) {
            problem = "the window or the clipboard's holder did not come up";
            vorn_ui::launch::request_quit();
            return;
        }
        x.click(*window, static_cast<int>(shared.field_x.load()), static_cast<int>(shared.field_y.load()));
        x.park_pointer();
        std::this_thread::sleep_for(500ms);
        for (int round = 0; round < kRounds && problem.empty(); ++round) {
            shared.round = round;
            shared.phase = Phase::Plain;
            type_for(x, 1200ms);
            shared.phase = Phase::Settling;
            std::this_thread::sleep_for(300ms);

            shared.notice_drawn = false;
            {
                std::lock_guard lock(shared.mu);
                shared.pasted = Clock::now();
            }
            shared.phase = Phase::Paste;
            (void)x.key(vorn_test::XClient::Key::V, vorn_test::XClient::Ctrl);
            type_for(x, 1200ms);
            if (!wait_until([&] { return shared.notice_drawn.load(); }, 5s)) problem = "the line about the paste never showed";
            std::this_thread::sleep_for(100ms);
            shared.phase = Phase::Settling;
            std::this_thread::sleep_for(300ms);
        }
        shared.phase = Phase::Done;
        if (!holder.owns()) problem = "the program took the clipboard";
        vorn_ui::launch::request_quit();
    });

    vorn_ui::launch::LaunchSpec spec = sarn::entry::app_launch_spec([] { return sarn::bench::detached_options(); });
    auto from_args = spec.build_root_from_args;
    spec.build_root_from_args = [&](const vorn_ui::launch::LaunchArgs& args) {
        return std::make_unique<TimedRoot>(from_args(args), shared);
    };
    spec.open_store = nullptr;  // the document in memory: nothing of the user's
    spec.arguments = std::vector<std::string>{"vorn-sarn", "--route", "home"};
    auto result = vorn_ui::launch::run(std::move(spec));
    driver.join();
    if (!result) {
        fmt::print(stderr, "the window did not run: {}\n", result.error().message);
        return 1;
    }
    if (!problem.empty()) {
        fmt::print(stderr, "{}\n", problem);
        return 1;
    }
    std::lock_guard lock(shared.mu);
    std::vector<double> plains, pastes, ctrl_vs, notices, afters;
    double plain_max = 0, paste_max = 0;
    for (int r = 0; r < kRounds; ++r) {
        const Round& round = shared.rounds[static_cast<std::size_t>(r)];
        const double plain = longest(round.plain_ms), paste = longest(round.paste_ms);
        fmt::print("round {}: longest frame without a paste {:6.2f} ms ({} frames), with it {:6.2f} ms ({} frames); "
                   "Ctrl+V's frame {:5.2f} ms, the line's {:5.2f} ms, drawn {:.0f} ms after the Ctrl+V\n",
                   r + 1, plain, round.plain_ms.size(), paste, round.paste_ms.size(), round.ctrl_v_frame_ms,
                   round.notice_frame_ms, round.notice_after_ms);
        plains.push_back(plain);
        pastes.push_back(paste);
        ctrl_vs.push_back(round.ctrl_v_frame_ms);
        notices.push_back(round.notice_frame_ms);
        afters.push_back(round.notice_after_ms);
        plain_max = std::max(plain_max, plain);
        paste_max = std::max(paste_max, paste);
    }
    const double plain = sarn::bench::median_of(plains), paste = sarn::bench::median_of(pastes);
    fmt::print("median round: longest frame without a paste {:.2f} ms, during a paste from a holder that never "
               "answers {:.2f} ms (ratio {:.2f}); Ctrl+V's frame {:.2f} ms, the line's {:.2f} ms, drawn {:.0f} ms "
               "after the Ctrl+V\n",
               plain, paste, plain > 0 ? paste / plain : 0.0, sarn::bench::median_of(ctrl_vs),
               sarn::bench::median_of(notices), sarn::bench::median_of(afters));
    fmt::print("longest of all rounds: {:.2f} ms without a paste, {:.2f} ms with it\n", plain_max, paste_max);
    fmt::print("goal: no frame of the paste longer than {:.0f} ms (longest of all rounds): {}\n", kGoalMs,
               paste_max <= kGoalMs ? "met" : "NOT met");
    return 0;
}
