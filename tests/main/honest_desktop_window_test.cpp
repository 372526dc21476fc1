// The real program in a real window with other programs that hold the
// clipboard or the selected text: one that never answers holds up nothing and
// keeps what it holds, and the window says that nothing was pasted; a copy
// from the search field reaches other programs and their text comes in. And
// the program's end when SIGTERM and the end of the X server come at once: it
// ends within 2 s every time with the video it opened and the like it was
// given on disk.
#include <signal.h>

#include "program_window.h"

namespace sarn::entry {
namespace {

using namespace window;
using vorn_test::SelectionOwner;

vorn_ui::Rect rect_of(Twin& twin, std::string_view id) {
    const auto row = twin.find(id);
    EXPECT_TRUE(row.has_value()) << "no widget " << id;
    return row ? row->rect : vorn_ui::Rect{};
}

class HonestWindow : public ProgramWindow {
protected:
    // Whether the window's rectangle shows `want` there, looked at as fast as
    // the server gives pictures, until `deadline`.
    bool area_shows(const Running& running, const vorn_ui::offscreen::RenderedImage& want, vorn_ui::Rect r,
                    std::chrono::steady_clock::time_point deadline) {
        const int x0 = static_cast<int>(r.x0), y0 = static_cast<int>(r.y0);
        const int w = static_cast<int>(r.x1) - x0, h = static_cast<int>(r.y1) - y0;
        do {
            const auto s = m_x.screenshot_area(running.window, x0, y0, w, h);
            if (!s) return false;
            long differ = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const std::uint32_t expected = want.rgba_at(static_cast<std::uint32_t>(x0 + x),
                                                                static_cast<std::uint32_t>(y0 + y)) >> 8;
                    if (!near(s->at(x, y), expected, 24)) ++differ;
                }
            }
            if (differ <= w * h / 500) return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
};

TEST_F(HonestWindow, HolderThatNeverAnswersHoldsUpNothingAndKeepsWhatItHolds) {
    const struct {
        const char* selection;
        bool middle_click;  // else a click, then Ctrl+V
        const char* theme;
        vorn_ui::Theme twin_theme;
        bool narrow;
        std::string_view notice;
    } cases[] = {
        {"CLIPBOARD", false, "", vorn_ui::Theme::dark(), false, kPasteNoAnswerText},
        {"PRIMARY", true, "light", vorn_ui::Theme::light(), true, kPastePrimaryNoAnswerText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        SelectionOwner holder(c.selection, "never sent", SelectionOwner::Answer::Never);
        ASSERT_TRUE(holder.owns());
        const unsigned long holder_window = m_x.selection_owner(c.selection);
        const Args args = c.narrow ? Args{"--narrow"} : Args{"--route", "home"};
        const double width = c.narrow ? 560 : 1280;
        auto running = launch(args, {{"VORN_UI_THEME", c.theme}});
        ASSERT_TRUE(running.has_value());
        Twin twin(args, c.twin_theme, width, 800);
        const vorn_ui::Rect window{0, 0, width, 800};
        ASSERT_TRUE(shows(*running, twin, window));

        // Into the search field with the paste, then a letter at once.
        const vorn_ui::Point field = twin.centre_of("search_input");
        const vorn_ui::Rect field_box = rect_of(twin, "search_input");
        if (c.middle_click) {
            m_x.click_button(running->window, static_cast<int>(field.x), static_cast<int>(field.y), 2);
            twin.harness().send(vorn_ui::PointerButtonEvent{vorn_ui::PointerButton::Middle, true, field});
            twin.harness().send(vorn_ui::PointerButtonEvent{vorn_ui::PointerButton::Middle, false, field});
        } else {
            click(*running, field);
            twin.harness().send(vorn_ui::PointerButtonEvent{vorn_ui::PointerButton::Primary, true, field});
            twin.harness().send(vorn_ui::PointerButtonEvent{vorn_ui::PointerButton::Primary, false, field});
            twin.harness().frame();
            ASSERT_TRUE(shows(*running, twin, field_box, 0.002)) << "the field did not take the click";
            ASSERT_TRUE(m_x.key(XClient::Key::V, XClient::Ctrl));
        }
        m_x.park_pointer();
        // The field with the letter, drawn before the letter is typed, so
        // that the 100 ms are the window's alone.
        twin.harness().character("q");
        twin.harness().send(vorn_ui::TextInputEvent{"q"});
        twin.harness().frame();
        ASSERT_EQ(twin.harness().focused_id(), "search_input");
        const auto with_letter = twin.picture();
        ASSERT_TRUE(m_x.type("q"));
        const auto typed = std::chrono::steady_clock::now();
        EXPECT_TRUE(area_shows(*running, with_letter, field_box, typed + 100ms))
            << "the letter typed after the paste did not show within 100 ms";
        const auto shown = std::chrono::steady_clock::now() - typed;
        EXPECT_TRUE(area_shows(*running, with_letter, field_box, typed + 3s)) << "the letter never showed";
        RecordProperty(std::string("letter_after_paste_ms_") + c.selection,
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(shown).count()));

        // Once the holder had its time: the line says so, the field holds
        // the letter only, and the holder still holds its text.
        twin.harness().fail_pastes({{c.middle_click ? vorn_ui::Selection::Primary : vorn_ui::Selection::Clipboard,
                                     vorn_ui::PasteFailure::NoAnswer}});
        twin.harness().frame();
        ASSERT_EQ(twin.harness().app().clipboard_notice(), c.notice);
        EXPECT_TRUE(shows(*running, twin, window, 0.002)) << "the window does not say that nothing was pasted";
        EXPECT_GE(holder.asked(), 1) << "the holder was never asked";
        EXPECT_TRUE(holder.owns()) << "the program took the selection";
        EXPECT_EQ(m_x.selection_owner(c.selection), holder_window);
        EXPECT_EQ(m_x.selection_owner(c.selection == std::string_view("PRIMARY") ? "CLIPBOARD" : "PRIMARY"), 0u)
            << "the program took the other selection";
        close_and_expect_clean_exit(*running);
    }
}

TEST_F(HonestWindow, TextOfAnotherProgramComesInAndACopyReachesOtherPrograms) {
    SelectionOwner holder("CLIPBOARD", "pasted words");
    ASSERT_TRUE(holder.owns());
    auto running = launch({"--route", "home"});
    ASSERT_TRUE(running.has_value());
    Twin twin({"--route", "home"});
    ASSERT_TRUE(shows(*running, twin, {0, 0, 1280, 800}));
    const vorn_ui::Point field = twin.centre_of("search_input");
    const vorn_ui::Rect field_box = rect_of(twin, "search_input");
    auto& h = twin.harness();
    const vorn_ui::Modifiers ctrl{vorn_ui::Modifiers::kControl};

    // Their text comes in at the caret.
    click(*running, field);
    h.send(vorn_ui::PointerButtonEvent{vorn_ui::PointerButton::Primary, true, field});
    h.send(vorn_ui::PointerButtonEvent{vorn_ui::PointerButton::Primary, false, field});
    ASSERT_TRUE(m_x.type("ab"));
    ASSERT_TRUE(m_x.key(XClient::Key::Left));
    ASSERT_TRUE(m_x.key(XClient::Key::V, XClient::Ctrl));
    for (const char* letter : {"a", "b"}) {
        h.character(letter);
        h.send(vorn_ui::TextInputEvent{letter});
    }
    h.key(vorn_ui::NamedKey::ArrowLeft);
    h.clipboard().set_text(vorn_ui::Selection::Clipboard, "pasted words");
    h.character("v", ctrl);
    h.frame();
    EXPECT_TRUE(shows(*running, twin, field_box, 0.002)) << "the other program's text did not come in";
    EXPECT_EQ(holder.served(), 1);

    // Ctrl+A and Ctrl+C: the field's whole text is the clipboard's and the
    // selected text's for every other program.
    ASSERT_TRUE(m_x.key(XClient::Key::Home));
    ASSERT_TRUE(m_x.key(XClient::Key::End, XClient::Shift));
    h.key(vorn_ui::NamedKey::Home);
    h.key(vorn_ui::NamedKey::End, vorn_ui::Modifiers{vorn_ui::Modifiers::kShift});
    XClient other;
    ASSERT_TRUE(other.ok());
    const std::string whole = "apasted wordsb";
    EXPECT_TRUE(wait_until([&] { return other.read_selection("PRIMARY") == whole; }))
        << "a selection in the field is not the selected text for others";
    h.clipboard().set_text(vorn_ui::Selection::Clipboard, whole);
    ASSERT_TRUE(m_x.key(XClient::Key::C, XClient::Ctrl));
    EXPECT_TRUE(wait_until([&] { return !holder.owns(); })) << "the copy did not take the clipboard";
    EXPECT_EQ(other.read_selection("CLIPBOARD"), whole);

    // The program's own copy pastes again without asking anybody.
    ASSERT_TRUE(m_x.key(XClient::Key::End));
    ASSERT_TRUE(m_x.key(XClient::Key::V, XClient::Ctrl));
    h.key(vorn_ui::NamedKey::End);
    h.character("v", ctrl);
    h.frame();
    EXPECT_TRUE(shows(*running, twin, field_box, 0.002)) << "the program's own copy did not paste";
    close_and_expect_clean_exit(*running);
}

TEST_F(HonestWindow, TextThatComesAfterTheFieldLetGoIsDropped) {
    SelectionOwner holder("CLIPBOARD", "too late for the field", SelectionOwner::Answer::Late);
    ASSERT_TRUE(holder.owns());
    auto running = launch({"--route", "home"});
    ASSERT_TRUE(running.has_value());
    Twin twin({"--route", "home"});
    ASSERT_TRUE(shows(*running, twin, {0, 0, 1280, 800}));
    const vorn_ui::Point field = twin.centre_of("search_input");
    const vorn_ui::Rect field_box = rect_of(twin, "search_input");
    auto& h = twin.harness();
    click(*running, field);
    h.send(vorn_ui::PointerButtonEvent{vorn_ui::PointerButton::Primary, true, field});
    h.send(vorn_ui::PointerButtonEvent{vorn_ui::PointerButton::Primary, false, field});
    h.frame();
    ASSERT_TRUE(shows(*running, twin, field_box, 0.002));

    // Ctrl+V, then Ctrl+K before the holder answers: the action search's
    // field has the keyboard when the text comes, and the text goes nowhere.
    ASSERT_TRUE(m_x.key(XClient::Key::V, XClient::Ctrl));
    ASSERT_TRUE(m_x.key(XClient::Key::K, XClient::Ctrl));
    h.character("k", vorn_ui::Modifiers{vorn_ui::Modifiers::kControl});
    h.frame();
    ASSERT_EQ(h.focused_id(), "palette_input");
    ASSERT_TRUE(wait_until([&] { return holder.served() > 0; })) << "the holder never answered";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(shows(*running, twin, {0, 0, 1280, 800}, 0.002)) << "the late text went into another field";
    close_and_expect_clean_exit(*running);
}

// ---- the end with the display ----

TEST_F(HonestWindow, SigtermAndTheEndOfTheXServerTogetherEndTheProgramWithTheLikeOnDisk) {
    // Each round: Home, a card opened (the history's writer), its like (the
    // shared document's), then the end.
    const Args args{"--route", "home"};
    Twin twin(args);
    const auto home_page = twin.picture();
    const auto cards = screens::test::with_id_prefix(screens::test::dump_tree(twin.harness().app()), "video_card_");
    ASSERT_FALSE(cards.empty());
    const vorn_ui::Point card = twin.centre_of(cards.front().id);
    const std::string video_id = cards.front().id.substr(std::string_view("video_card_").size());
    twin.run({intent::OpenVideo{video_id}});
    const vorn_ui::Point like = twin.centre_of("like_btn");
    const vorn_ui::Rect like_box = twin.find("like_btn")->rect;
    const auto watch_page = twin.picture();
    const bool liked = !Library::sample().is_liked(video_id);
    twin.harness().apply_shared(action::SetVideoLiked{video_id, liked});
    twin.harness().frame();
    const auto liked_page = twin.picture();
    const auto window_shows = [&](XClient& x, unsigned long window, const vorn_ui::offscreen::RenderedImage& want,
                                  vorn_ui::Rect region) {
        return wait_until([&] {
            const auto s = x.screenshot(window);
            return s && differing_share(*s, want, region) <= 0.002;
        });
    };

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        const vorn_test::ProgramHome home;
        std::optional<vorn_test::XvfbDisplay> display;
        display.emplace("1280x900x24");
        ASSERT_TRUE(display->ok());
        std::optional<XClient> x;
        x.emplace();
        ASSERT_TRUE(x->ok());
        auto env = home.environment();
        env["DISPLAY"] = display->name();
        env["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
        Args argv{vorn_test::program_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto process = vorn_test::ProgramProcess::start(argv, env, home.root());
        ASSERT_TRUE(process.has_value());
        std::optional<unsigned long> window;
        ASSERT_TRUE(wait_until([&] { return !process->running() || (window = x->find_window(kWindowTitle)); }));
        ASSERT_TRUE(window.has_value()) << process->standard_error();

        x->park_pointer();
        ASSERT_TRUE(window_shows(*x, *window, home_page, {0, 66, 1280, 800})) << "the window does not show Home";
        x->click(*window, static_cast<int>(card.x), static_cast<int>(card.y));
        x->park_pointer();
        ASSERT_TRUE(window_shows(*x, *window, watch_page, like_box)) << "the card did not open its watch page";
        x->click(*window, static_cast<int>(like.x), static_cast<int>(like.y));
        x->park_pointer();
        ASSERT_TRUE(window_shows(*x, *window, liked_page, like_box)) << "the window does not show the like";

        // The session ends: SIGTERM and the server's end at the same moment.
        x.reset();
        ASSERT_EQ(::kill(process->pid(), SIGTERM), 0);
        display.reset();
        const auto status = process->wait(2s);
        ASSERT_TRUE(status.has_value()) << "the program did not end within 2 s; stderr:\n" << process->standard_error();
        EXPECT_EQ(*status, 0) << process->standard_error();
        EXPECT_EQ(shared_library_in(home).is_liked(video_id), liked) << "the like is not on disk";
        const auto history = history_in(home);
        EXPECT_NE(std::find(history.begin(), history.end(), video_id), history.end()) << "the watched video is not on disk";
    }
}

}  // namespace
}  // namespace sarn::entry
