// The X selections on their own connection, on a private X server, against
// other X clients that hold CLIPBOARD or PRIMARY and answer in each way a
// program may: at once, never, with a refusal, only in ISO 8859-1, in parts
// (promptly or trickling), or too late. A read never takes the selection from
// its holder, and gives up within its limit; a copy is the program's to hand to
// others until another program takes the selection.
#include "x_selection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "x_client.h"
#include "xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using vorn_test::SelectionOwner;
using vorn_ui::PasteFailure;
using vorn_ui::Selection;
using vorn_ui::launch::detail::XSelections;

constexpr auto kLimit = 300ms;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The selections with a wake-up that counts, as the window's loop would get it.
class Selections {
public:
    explicit Selections(std::chrono::milliseconds limit = kLimit)
        : m_selections([this] {
              std::lock_guard lock(m_mu);
              ++m_wakes;
              m_woken.notify_all();
          }, limit) {}
    XSelections& operator*() { return m_selections; }
    XSelections* operator->() { return &m_selections; }

    // The answer to a read, waited for as the loop waits: woken, then taken.
    std::optional<XSelections::Answer> read(Selection which, std::chrono::milliseconds limit = 5s) {
        const std::uint64_t ticket = m_selections.ask(which);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(m_mu);
        for (;;) {
            lock.unlock();
            for (auto& answer : m_selections.take_answers()) {
                if (answer.ticket == ticket) return answer;
            }
            lock.lock();
            if (m_woken.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }

private:
    std::mutex m_mu;
    std::condition_variable m_woken;
    int m_wakes = 0;
    XSelections m_selections;
};

std::string long_text(std::size_t bytes) {
    // Two-byte characters after one one-byte one: the paste limit falls inside one.
    std::string text = "a";
    while (text.size() < bytes) text += "\xC3\xA9";
    return text;
}

TEST(HonestWindow, ReadsEachHolderWithinItsLimitAndNeverTakesTheSelection) {
    vorn_test::XvfbDisplay display("640x480x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    vorn_test::XClient x;
    ASSERT_TRUE(x.ok());
    const std::string big = long_text(150000);

    struct Case {
        const char* name;
        const char* selection;
        SelectionOwner::Answer answer;
        std::string held;
        std::optional<PasteFailure> failure;
        std::string read;  // what comes (cut to the paste limit)
        int asked;          // requests the holder saw
    };
    const Case cases[] = {
        {"text at once", "CLIPBOARD", SelectionOwner::Answer::Text, "copied \xC3\xBC text", {}, "copied \xC3\xBC text", 1},
        {"primary at once", "PRIMARY", SelectionOwner::Answer::Text, "selected", {}, "selected", 1},
        {"never", "CLIPBOARD", SelectionOwner::Answer::Never, "unseen", PasteFailure::NoAnswer, "", 1},
        {"never, primary", "PRIMARY", SelectionOwner::Answer::Never, "unseen", PasteFailure::NoAnswer, "", 1},
        {"refused both forms", "CLIPBOARD", SelectionOwner::Answer::Refuse, "unseen", PasteFailure::Refused, "", 2},
        {"latin-1 only", "CLIPBOARD", SelectionOwner::Answer::Latin1, "caf\xE9", {}, "caf\xC3\xA9", 2},
        {"in parts", "CLIPBOARD", SelectionOwner::Answer::InParts, long_text(20001), {}, long_text(20001), 1},
        // Each part within the limit, the whole never: given up all the same.
        {"parts trickling in", "CLIPBOARD", SelectionOwner::Answer::Trickle, long_text(20001), PasteFailure::NoAnswer,
         "", 1},
        {"longer than a paste, at once", "CLIPBOARD", SelectionOwner::Answer::Text, big, {},
         std::string(vorn_ui::cut_to_paste_limit(big)), 1},
        {"longer than a paste, in parts", "CLIPBOARD", SelectionOwner::Answer::InParts, big, {},
         std::string(vorn_ui::cut_to_paste_limit(big)), 1},
    };
    Selections selections;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionOwner holder(c.selection, c.held, c.answer);
        ASSERT_TRUE(holder.owns());
        const unsigned long holder_window = x.selection_owner(c.selection);
        ASSERT_NE(holder_window, 0u);
        const auto started = std::chrono::steady_clock::now();
        const auto answer = selections.read(std::string_view(c.selection) == "PRIMARY" ? Selection::Primary
                                                                                      : Selection::Clipboard);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(answer.has_value()) << "no answer at all";
        EXPECT_EQ(answer->failure, c.failure);
        EXPECT_EQ(std::string(vorn_ui::cut_to_paste_limit(answer->text)), c.read);
        EXPECT_LE(answer->text.size(), vorn_ui::kPasteLimit + 4);
        EXPECT_EQ(holder.asked(), c.asked);
        if (c.failure == PasteFailure::NoAnswer) {
            EXPECT_GE(took, kLimit);
            EXPECT_LT(took, kLimit + 1s);
        }
        // The holder still holds it, and the program holds nothing.
        EXPECT_TRUE(holder.owns());
        EXPECT_EQ(x.selection_owner(c.selection), holder_window);
        EXPECT_FALSE(selections->own_text(Selection::Clipboard).has_value());
    }

    // Nobody holds it: an empty answer, no failure.
    const auto nobody = selections.read(Selection::Clipboard);
    ASSERT_TRUE(nobody.has_value());
    EXPECT_EQ(nobody->failure, std::nullopt);
    EXPECT_EQ(nobody->text, "");
    EXPECT_EQ(x.selection_owner("CLIPBOARD"), 0u);
}

TEST(HonestWindow, AnAnswerTooLateIsNotTakenForTheNextRead) {
    vorn_test::XvfbDisplay display("640x480x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Selections selections;
    {
        // Each answer comes 450 ms after its request: the first read has given
        // up by then, and the second is under way when the first's answer comes.
        SelectionOwner slow("CLIPBOARD", "too late", SelectionOwner::Answer::Late);
        for (int read = 0; read < 2; ++read) {
            const auto answer = selections.read(Selection::Clipboard);
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->failure, PasteFailure::NoAnswer) << "read " << read << " got: " << answer->text;
        }
        EXPECT_TRUE(wait_until([&] { return slow.served() > 0; })) << "the slow holder never answered";
    }
    SelectionOwner prompt("CLIPBOARD", "on time");
    const auto next = selections.read(Selection::Clipboard);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->failure, std::nullopt);
    EXPECT_EQ(next->text, "on time");
}

TEST(HonestWindow, ACopyIsHandedToOtherProgramsUntilOneTakesTheSelection) {
    vorn_test::XvfbDisplay display("640x480x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    vorn_test::XClient x;
    ASSERT_TRUE(x.ok());
    Selections selections;

    for (const auto& [which, name] : {std::pair{Selection::Clipboard, "CLIPBOARD"}, std::pair{Selection::Primary, "PRIMARY"}}) {
        SCOPED_TRACE(name);
        const std::string copied = std::string("copied from the field \xE2\x80\x94 ") + name;
        ASSERT_TRUE(selections->offer(which, copied));
        // At hand at once, before the server has heard of it.
        EXPECT_EQ(selections->own_text(which), copied);
        EXPECT_TRUE(wait_until([&] { return x.selection_owner(name) != 0; }));
        EXPECT_EQ(x.read_selection(name), copied);
        // The program's own read of it needs no other program.
        const auto own = selections.read(which);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(own->text, copied);

        // Another program takes it: the program's text is no longer the selection's.
        SelectionOwner other(name, "theirs");
        ASSERT_TRUE(other.owns());
        EXPECT_TRUE(wait_until([&] { return !selections->own_text(which).has_value(); }))
            << "the program still answers with its old copy";
        const auto theirs = selections.read(which);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(theirs->text, "theirs");
    }
}

// What became of a copy: the program holds the selection, or it could not
// reach the server, also when the connection failed after the offer was made.
std::optional<XSelections::CopyOutcome> outcome_of(Selections& selections, std::uint64_t copy,
                                                   std::chrono::milliseconds limit = 5s) {
    std::optional<XSelections::CopyOutcome> found;
    (void)wait_until([&] {
        for (const auto& outcome : selections->take_copy_outcomes()) {
            if (outcome.copy == copy) found = outcome;
        }
        return found.has_value();
    }, limit);
    return found;
}

TEST(SaidWhereActed, ACopySaysWhetherItReachedTheSelection) {
    vorn_test::XvfbDisplay display("640x480x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    vorn_test::XClient x;
    ASSERT_TRUE(x.ok());
    {
        Selections selections;
        ASSERT_TRUE(selections->offer(Selection::Clipboard, "landed", 7));
        const auto outcome = outcome_of(selections, 7);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->failure, std::nullopt);
        EXPECT_EQ(x.read_selection("CLIPBOARD"), "landed");
    }
    // The server has closed that connection (its selection went with it), so
    // the slot it took is free before the server is filled below, not after.
    ASSERT_TRUE(wait_until([&] { return x.selection_owner("CLIPBOARD") == 0; }));
    // A server that takes no more clients: the copy offered while the
    // connection was still being made fails as unreachable, and so does
    // every later one, at once.
    vorn_test::XServerFull full;
    ASSERT_TRUE(full.ok()) << "the server took " << full.held() << " clients and more";
    Selections selections;
    if (selections->offer(Selection::Clipboard, "lost", 8)) {
        const auto outcome = outcome_of(selections, 8);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->failure, vorn_ui::CopyFailure::Unreachable);
    }
    EXPECT_TRUE(wait_until([&] { return selections->broken(); }));
    EXPECT_FALSE(selections->offer(Selection::Clipboard, "lost again", 9));
    EXPECT_FALSE(selections->own_text(Selection::Clipboard).has_value());
}

TEST(HonestWindow, WithoutAnXServerEveryReadFailsAsUnreachable) {
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old != nullptr ? old : "";
    setenv("DISPLAY", ":9998", 1);
    {
        Selections selections;
        const auto answer = selections.read(Selection::Clipboard);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->failure, PasteFailure::Unreachable);
        EXPECT_TRUE(wait_until([&] { return !selections->offer(Selection::Clipboard, "x"); }));
        EXPECT_FALSE(selections->own_text(Selection::Clipboard).has_value());
    }
    if (old != nullptr) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace

namespace {

// Ends the selections on a thread of their own and says whether that took
// less than `limit`; when it did not, `release` is called (so that the end
// can come at all) before waiting for it.
bool ends_within(std::unique_ptr<Selections> selections, std::chrono::milliseconds limit,
                 const std::function<void()>& release) {
    std::mutex mu;
    std::condition_variable ended_cv;
    bool ended = false;
    std::thread ender([&] {
        selections.reset();
        std::lock_guard lock(mu);
        ended = true;
        ended_cv.notify_all();
    });
    bool in_time = false;
    {
        std::unique_lock lock(mu);
        in_time = ended_cv.wait_for(lock, limit, [&] { return ended; });
    }
    if (!in_time) release();
    ender.join();
    return in_time;
}

// Another client takes the whole server (XGrabServer) and keeps it: the
// server answers nobody else meanwhile, not even a new connection's greeting.
// A copy offered then still has its outcome said (unreachable) within the
// answer limit, or the connection's limit while it is being made; a read still
// ends within them; the selections end without waiting for the server; once
// the grab is over, copies reach the selection again.
TEST(NothingLeftBehind, AServerThatStopsAnsweringHoldsUpNoCopyNoReadAndNoEnd) {
    vorn_test::XvfbDisplay display("640x480x24");
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    vorn_test::XClient x;
    ASSERT_TRUE(x.ok());
    vorn_test::XClient grabber;
    ASSERT_TRUE(grabber.ok());
    bool grabbed = false;
    const auto grab = [&] {
        grabber.grab_server();
        grabbed = true;
    };
    const auto ungrab = [&] {
        if (grabbed) grabber.ungrab_server();
        grabbed = false;
    };

    struct Case {
        const char* name;
        bool grab_before_start;  // the grab comes before the connection is made
    };
    for (const Case c : {Case{"grab while connected", false}, Case{"grab before the connection", true}}) {
        SCOPED_TRACE(c.name);
        if (c.grab_before_start) grab();
        auto selections = std::make_unique<Selections>();
        if (!c.grab_before_start) {
            ASSERT_TRUE((*selections)->offer(Selection::Clipboard, "before", 1));
            const auto before = outcome_of(*selections, 1);
            ASSERT_TRUE(before.has_value());
            ASSERT_EQ(before->failure, std::nullopt);
            grab();
        }
        ASSERT_TRUE((*selections)->offer(Selection::Clipboard, "during", 2));
        const auto during = outcome_of(*selections, 2, XSelections::kConnectLimit + kLimit + 2s);
        EXPECT_TRUE(during.has_value()) << "the copy's outcome never came";
        if (during) {
            EXPECT_EQ(during->failure, vorn_ui::CopyFailure::Unreachable);
        }
        const auto read = selections->read(Selection::Primary, XSelections::kConnectLimit + kLimit + 2s);
        EXPECT_TRUE(read.has_value()) << "the read never ended";
        if (read) {
            // Before the connection was made the server could not be asked at all.
            EXPECT_EQ(read->failure, c.grab_before_start ? PasteFailure::Unreachable : PasteFailure::NoAnswer);
        }

        if (c.grab_before_start) {
            EXPECT_TRUE((*selections)->broken());
            EXPECT_TRUE(ends_within(std::move(selections), 2s, ungrab)) << "the end waited for the server";
            ungrab();
            continue;
        }
        // The grab ends: the answers held back come, and are no copy's outcome.
        ungrab();
        ASSERT_TRUE((*selections)->offer(Selection::Clipboard, "after", 3));
        const auto after = outcome_of(*selections, 3);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->failure, std::nullopt);
        EXPECT_EQ(x.read_selection("CLIPBOARD"), "after");
        EXPECT_EQ((*selections)->own_text(Selection::Clipboard), "after");
        grab();
        EXPECT_TRUE(ends_within(std::move(selections), 2s, ungrab)) << "the end waited for the server";
        ungrab();
    }
}

}  // namespace
