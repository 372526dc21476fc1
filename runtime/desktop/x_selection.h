// The X selections CLIPBOARD and PRIMARY over a connection to the X server of
// their own, on a thread of their own, so that no other program can hold up
// the interface: a paste asks the selection's holder and gets its answer (or
// its silence) there, within a bounded time, and a copy makes this connection's
// window the holder, which then answers other programs there too.
//
// Nothing here ever makes the program the holder of a selection except
// `offer`: a read that fails or times out leaves the selection where it was.
//
// The answers come back through `take_answers`; the thread calls `wake` each
// time one is ready. All members: the interface thread (one thread); `wake` is
// called on the selections' thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorn_ui/clipboard.h"

namespace vorn_ui::launch::detail {

class XSelections {
public:
    // How long a selection's holder has to answer (each part of a long text too).
    static constexpr std::chrono::milliseconds kAnswerLimit{1000};
    // How long the X server has to take the connection; past it the
    // selections are broken (what waited for it fails as unreachable).
    static constexpr std::chrono::milliseconds kConnectLimit{3000};

    // Starts the thread, which connects to the display that DISPLAY names.
    explicit XSelections(std::function<void()> wake, std::chrono::milliseconds answer_limit = kAnswerLimit);
    ~XSelections();
    XSelections(const XSelections&) = delete;
    XSelections& operator=(const XSelections&) = delete;

    // Makes the program the selection's holder with this text; false when the
    // X server cannot be reached. A `copy` ticket other than 0 asks for the
    // offer's outcome (take_copy_outcomes) once the server has answered, or
    // failed to within the answer limit (kConnectLimit more while connecting).
    bool offer(Selection which, std::string text, std::uint64_t copy = 0);
    // The text the program offered as the selection, while it still holds it.
    std::optional<std::string> own_text(Selection which) const;

    // Asks the selection's holder for its text; the answer carries the ticket.
    std::uint64_t ask(Selection which);

    struct Answer {
        std::uint64_t ticket = 0;
        Selection selection = Selection::Clipboard;
        // Set when the holder did not answer in time, refused, or could not
        // be asked; otherwise `text` is what it holds (empty when no program
        // holds the selection). At most kPasteLimit bytes and a character more.
        std::optional<PasteFailure> failure;
        std::string text;
    };
    std::vector<Answer> take_answers();

    // What became of an offer with a copy ticket: the program holds the
    // selection now, or why not.
    struct CopyOutcome {
        std::uint64_t copy = 0;
        std::optional<CopyFailure> failure;
    };
    std::vector<CopyOutcome> take_copy_outcomes();

    // The connection failed or never came up: nothing offered or asked here
    // gets anywhere any more.
    bool broken() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace vorn_ui::launch::detail
