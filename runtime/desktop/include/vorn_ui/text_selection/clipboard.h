// The desktop clipboard. While a window is open the text goes to the desktop's
// clipboard; without one (developer modes, tests) it is kept in the process.
// No call ever waits for another program. Interface thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_ui/clipboard.h"

namespace vorn_ui::text_selection {

// Places the text on the clipboard, and answers the ticket of its outcome.
// Without a window, or on another window system than X, the outcome is known
// at once; with X, once the X server has answered (the loop is woken then).
std::uint64_t clipboard_copy(std::string_view text);
// The outcome of the copy with this ticket, once it is known: the clipboard
// holds the text, or why it does not. None while it is not known yet, and
// after it was given once (only the latest few are kept).
std::optional<std::expected<void, CopyFailure>> copy_outcome(std::uint64_t ticket);
// The text the program placed on the clipboard, while the clipboard still holds
// it (another program's text is not asked for here: widgets paste through
// vorn_ui::Clipboard).
std::optional<std::string> clipboard_text();

}  // namespace vorn_ui::text_selection
