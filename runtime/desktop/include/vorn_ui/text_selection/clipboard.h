// The desktop clipboard. While a window is open the text goes to the desktop's
// clipboard; without one (developer modes, tests) it is kept in the process.
// Neither call ever waits for another program. Interface thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn_ui::text_selection {

// Places the text on the clipboard; false when the desktop refused it.
bool clipboard_copy(std::string_view text);
// The text the program placed on the clipboard, while the clipboard still holds
// it (another program's text is not asked for here: widgets paste through
// vorn_ui::Clipboard).
std::optional<std::string> clipboard_text();

}  // namespace vorn_ui::text_selection
