// A paste that brought nothing, as the window reports it to the root: a line
// at the top of every page that says why, in a user's words, which goes by
// itself a while later (the root asks to be woken for that) and is also what
// the window announces to assistive technology.
#include <gtest/gtest.h>

#include "page_test_support.h"
#include "root_harness.h"

namespace sarn {
namespace {

using test::quiet_options;
using test::RootHarness;
using vorn_ui::FailedPaste;
using vorn_ui::PasteFailure;
using vorn_ui::Selection;

// The text of the line at the top of the page, when it shows and holds the
// root's text.
std::optional<std::string> notice_in(RootHarness& h) {
    const vorn_ui::widget::Widget* row = screens::test::find_id(h.app(), "paste_notice");
    if (row == nullptr) return std::nullopt;
    const auto text = h.app().clipboard_notice();
    if (!text || screens::test::find_text(*row, *text) == nullptr) return std::string("(another text)");
    return std::string(*text);
}

TEST(HonestWindow, APasteThatBroughtNothingIsSaidAtTheTopOfThePageForAWhile) {
    const struct {
        FailedPaste failed;
        std::string_view text;
    } cases[] = {
        {{Selection::Clipboard, PasteFailure::NoAnswer}, kPasteNoAnswerText},
        {{Selection::Clipboard, PasteFailure::Refused}, kPasteRefusedText},
        {{Selection::Primary, PasteFailure::NoAnswer}, kPastePrimaryNoAnswerText},
        {{Selection::Primary, PasteFailure::Refused}, kPastePrimaryRefusedText},
        {{Selection::Primary, PasteFailure::Unreachable}, kPasteUnreachableText},
    };
    for (const Route& route : {Route::home(), Route::search("cats"), Route::settings()}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.text));
            RootHarness h(SarnApp::create(quiet_options()).with_route(route));
            h.frame();
            EXPECT_EQ(notice_in(h), std::nullopt);
            const auto before = std::chrono::steady_clock::now();
            h.fail_pastes({c.failed});
            EXPECT_TRUE(h.frame()) << "the page is not built again with the line";
            EXPECT_EQ(notice_in(h), std::string(c.text));
            EXPECT_EQ(h.app().accessibility()->announcement, std::string(c.text));

            // The root asks to be woken when it goes, and then it goes.
            const auto deadline = h.app().next_wake_deadline();
            ASSERT_TRUE(deadline.has_value());
            EXPECT_GE(*deadline, before + kPasteNoticeTime);
            EXPECT_LE(*deadline, std::chrono::steady_clock::now() + kPasteNoticeTime);
            vorn_ui::widget::RuntimeState early;
            early.document = &h.document();
            early.frame.now = *deadline - std::chrono::milliseconds(1);
            h.app().sync(early);
            EXPECT_FALSE(h.app().take_structure_dirty());
            vorn_ui::widget::RuntimeState due = std::move(early);
            due.frame.now = *deadline;
            h.app().sync(due);
            EXPECT_EQ(h.app().clipboard_notice(), std::nullopt);
            EXPECT_TRUE(h.frame()) << "the page is not built again without the line";
            EXPECT_EQ(notice_in(h), std::nullopt);
        }
    }

    // Two in one frame: the last is said.
    RootHarness h(SarnApp::create(quiet_options()));
    h.frame();
    h.fail_pastes({{Selection::Clipboard, PasteFailure::Refused}, {Selection::Clipboard, PasteFailure::NoAnswer}});
    h.frame();
    EXPECT_EQ(notice_in(h), std::string(kPasteNoAnswerText));
}

}  // namespace
}  // namespace sarn
