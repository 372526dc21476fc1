/*
 * Builds the user-facing texts for failed fetches. An offline failure gets its page's fixed
 * reconnect text, and any other failure gets a cause sentence followed by the backend's reason
 * when one is given.
 */
#include "sarn/app/failure_text.h"

#include <fmt/format.h>

namespace sarn {

namespace {

// The cause, then the technical text when there is one.
std::string with_details(std::string_view cause, std::string_view reason) {
    if (reason.empty()) return std::string(cause);
    // For example, cause "X." with reason "timeout" gives "X. Details: timeout".
    return fmt::format("{} Details: {}", cause, reason);
}

// A page whose load failed: reconnect when the network was out, else the
// cause and the details.
std::string page_failure_text(const FetchFailure& failure, std::string_view offline, std::string_view cause) {
    if (failure.offline) return std::string(offline);
    return with_details(cause, failure.reason);
}

}  // namespace

std::string search_failure_text(const FetchFailure& failure) {
    if (failure.offline) return std::string(kOfflineSearchText);
    return with_details("The search couldn't be run right now. Try again in a moment.", failure.reason);
}

std::string comments_failure_text(const FetchFailure& failure) {
    if (failure.offline) return std::string(kOfflineCommentsText);
    return with_details("Try opening the video again later.", failure.reason);
}

std::string channel_failure_text(const FetchFailure& failure) {
    return page_failure_text(failure, kOfflineChannelText,
                             "The channel's page couldn't be fetched right now. Try opening it again later.");
}

std::string playlist_failure_text(const FetchFailure& failure) {
    return page_failure_text(failure, kOfflinePlaylistText,
                             "The playlist couldn't be fetched right now. Try opening it again later.");
}

std::string stream_failure_text(std::string_view reason) {
    // There is no offline branch: the stream text always names the cause, with the reason appended
    // when it is not empty.
    return with_details("This video can't be played right now.", reason);
}

}  // namespace sarn
