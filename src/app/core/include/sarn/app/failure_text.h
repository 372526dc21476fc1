#pragma once
// What the user is told of a fetch that could not be done: the cause in the
// user's words first, then the backend's own text, never that text alone.
// Pure functions; any thread.

#include <string>
#include <string_view>

#include "sarn/backend/fetch_worker.h"

namespace sarn {

inline constexpr std::string_view kOfflineSearchText = "You're offline. Reconnect, then search again.";
inline constexpr std::string_view kOfflineCommentsText = "You're offline. Reconnect, then open the video again.";
inline constexpr std::string_view kCommentsFailedTitle = "Comments couldn't be loaded";
inline constexpr std::string_view kOfflineChannelText = "You're offline. Reconnect, then open the channel again.";
inline constexpr std::string_view kChannelFailedTitle = "Channel couldn't be loaded";
inline constexpr std::string_view kOfflinePlaylistText = "You're offline. Reconnect, then open the playlist again.";
inline constexpr std::string_view kPlaylistFailedTitle = "Playlist couldn't be loaded";

// The body of the search page's "Search delayed".
std::string search_failure_text(const FetchFailure& failure);
// The line under kCommentsFailedTitle on the watch page.
std::string comments_failure_text(const FetchFailure& failure);
// The line under kChannelFailedTitle on the channel page.
std::string channel_failure_text(const FetchFailure& failure);
// The line under kPlaylistFailedTitle on the playlist page.
std::string playlist_failure_text(const FetchFailure& failure);
// The player's line when no stream came for a reason other than the network.
std::string stream_failure_text(std::string_view reason);

}  // namespace sarn
