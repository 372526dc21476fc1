/*
 * Builds MainError values from the error kinds main meets and turns one into the text written to
 * standard error. Debug forms mimic a struct printout with quoted, escaped messages, and a launch
 * that left files unsaved also gets a plain sentence.
 */
#include "sarn/main/error.h"

#include <fmt/format.h>

#include "json_reader/text.h"

namespace sarn::entry {

MainError MainError::from_text(std::string_view text) { return MainError{json_reader::debug_quoted(text)}; }

namespace {

// The shared document is the user's library.
std::string_view what_was_lost(const vorn_ui::widget::UnsavedFile& lost) {
    if (lost.what == vorn_ui::launch::kSharedDocumentWhat) {
        return "your library (likes, queue, subscriptions and settings)";
    }
    return lost.what;
}

// Joins every lost file after the fixed opening, separated by "; " and ended by a period. Two
// entries give "…: A could not be written to p (w); B could not be written to its file (w2)."
std::string unsaved_sentence(const std::vector<vorn_ui::widget::UnsavedFile>& unsaved) {
    std::string said = "Vorn Sarn closed before everything was saved: ";
    for (std::size_t i = 0; i < unsaved.size(); ++i) {
        const auto& lost = unsaved[i];
        said += fmt::format("{}{} could not be written to {} ({})", i == 0 ? "" : "; ", what_was_lost(lost),
                            lost.path.empty() ? std::string("its file") : lost.path, lost.why);
    }
    return said + ".";
}

}  // namespace

MainError MainError::from_launch(const vorn_ui::launch::LaunchError& error) {
    MainError made{"LaunchError { message: " + json_reader::debug_quoted(error.message) + " }", {}};
    if (!error.unsaved.empty()) made.sentence = unsaved_sentence(error.unsaved);
    // The run ended as asked: the sentence is all there is to say.
    if (!error.unsaved.empty() && error.message.empty()) made.debug.clear();
    return made;
}

MainError MainError::from_layout(const vorn_ui::layout::LayoutError& error) {
    const std::string_view kind =
        error.kind == vorn_ui::layout::LayoutError::Kind::InvalidNode ? "InvalidNode" : "ChildIsAncestor";
    return MainError{"LayoutError { kind: " + std::string(kind) +
                     ", message: " + json_reader::debug_quoted(error.message) + " }"};
}

std::string error_line(const MainError& error) {
    std::string line;
    if (!error.sentence.empty()) line = error.sentence + "\n";
    // The debug line is written when there is a debug form or no sentence, so an error with
    // neither still prints "Error: ".
    if (!error.debug.empty() || error.sentence.empty()) line += "Error: " + error.debug + "\n";
    return line;
}

}  // namespace sarn::entry
