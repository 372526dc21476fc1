// The desktop's two selections as the widgets see them: the clipboard (Ctrl+C,
// Ctrl+V) and the primary selection (the last selected text, pasted with the
// middle button). The window backend provides one; headless drivers may hand a
// stand-in, or none. Interface thread only.
//
// A paste never waits for the program that holds the selection. What the
// clipboard has at hand (its own copy, a stand-in's text) comes at once; any
// other text is asked of its holder, and the driver hands it to the field that
// asked, as text input, once it comes: only while that field still has the
// focus. A holder that does not answer in time, or refuses, brings nothing; the
// driver then lists the failure in RuntimeState::failed_pastes for the root to
// tell the user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_ui {

enum class Selection : unsigned char { Clipboard, Primary };

// The most a paste brings; a longer text is cut at the last whole character
// that fits.
inline constexpr std::size_t kPasteLimit = 65536;

// The longest start of `text` of at most `limit` bytes that ends between two
// UTF-8 characters.
inline std::string_view cut_to_paste_limit(std::string_view text, std::size_t limit = kPasteLimit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// What a paste asked of the clipboard gives.
struct PasteText {
  // The text at hand; none when the selection holds none, or while pending.
  std::optional<std::string> text;
  // Asked of the selection's holder: it comes later, or a failure does.
  bool pending = false;
};

// Why a paste brought nothing from the selection's holder.
enum class PasteFailure : unsigned char {
  NoAnswer,     // it did not answer in time
  Refused,      // it answered without a text
  Unreachable,  // the window system could not be asked
};

// Why a copy did not reach the selection.
enum class CopyFailure : unsigned char {
  Unreachable,  // the window system could not be asked
  Refused,      // the window system did not make the program the selection's holder
};

struct FailedPaste {
  Selection selection = Selection::Clipboard;
  PasteFailure reason = PasteFailure::NoAnswer;
  friend bool operator==(const FailedPaste&, const FailedPaste&) = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The selection's text for a paste (see above).
  virtual PasteText paste_text(Selection which) = 0;
  // Offers the text as the selection; false when the desktop refused it.
  virtual bool set_text(Selection which, std::string_view text) = 0;
};

// A clipboard that lives in the process: what tests and headless drivers use.
// It always has its text at hand.
class MemoryClipboard final : public Clipboard {
 public:
  PasteText paste_text(Selection which) override { return {text(which), false}; }
  bool set_text(Selection which, std::string_view text) override {
    (which == Selection::Clipboard ? m_clipboard : m_primary) = std::string(text);
    return true;
  }
  std::optional<std::string> text(Selection which) const {
    return which == Selection::Clipboard ? m_clipboard : m_primary;
  }

 private:
  std::optional<std::string> m_clipboard;
  std::optional<std::string> m_primary;
};

}  // namespace vorn_ui
