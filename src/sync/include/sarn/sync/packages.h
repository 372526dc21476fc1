#pragma once
// The JSON packages of the sync protocol: the 150 state exchange we send, the
// 202 subscriptions package both ways and the 203 history we read. Compact JSON
// with exact field names and order. Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarn/sync/error.h"
#include "sarn/sync/messages.h"
#include "sarn/sync/packet.h"

namespace sarn {

// {"publicKey":..,"lastHistory":-1,"lastSubscription":-1}
std::expected<std::string, DeviceSyncError> encode_state_exchange(std::string_view public_key);

// A peer's clock may run ahead of ours by this much; a time further ahead is
// not believed (a phone that once took milliseconds for seconds keeps such
// times) and counts as unknown.
inline constexpr std::int64_t kPeerClockAllowanceSeconds = 86'400;

// One pushed subscription: url, urlAlternatives, id.value and name from the
// channel, the other fields as a phone expects them empty, and the
// creationTime given (seconds).
nlohmann::ordered_json peer_subscription_record(const PeerChannel& channel, std::int64_t creation_time);

// {"subscriptions":[...],"subscriptionRemovals":{url: removal time, ...}}: each
// subscription with its own creationTime, every time in seconds between 0 and
// `now_s` (a later one, from a clock that ran ahead or a time in
// milliseconds, goes out as `now_s`).
std::expected<std::string, DeviceSyncError> encode_subscriptions_package(const std::vector<PeerChannel>& channels,
                                                                         const std::vector<PeerRemoval>& removals,
                                                                         std::int64_t now_s);

struct SubscriptionsPackage {
    std::vector<std::string> urls;        // each readable entry's channel.url, in order
    std::vector<PulledRemoval> removals;  // subscriptionRemovals, in key order
    std::vector<PulledChannel> channels;  // each readable entry's channel, in order
    // Entries of `subscriptions` that did not decode and were left out.
    std::size_t unreadable_subscriptions = 0;
    // Removals whose time did not decode (kept, marked `time_unreadable`).
    std::size_t unreadable_removals = 0;
};

// The package read entry by entry: an entry of `subscriptions` that does not
// decode is left out and counted, and so is a removal time. Fails, saying
// why, only when the package as a whole does not read: not JSON, not an
// object, `subscriptions` missing or not an array, `subscriptionRemovals`
// not an object. Times are read as seconds; a negative one, or one later
// than `now_s` by more than the allowance above, becomes 0.
std::expected<SubscriptionsPackage, std::string> decode_subscriptions_package(SyncByteView payload,
                                                                              std::int64_t now_s);

// Each entry with a video.url in order, with the entry's watch time ("date":
// seconds or milliseconds since the epoch, or an ISO 8601 text) and what it
// says of the video. An entry without a video or a url adds nothing; one of
// the wrong shape (not an object, a video or url of the wrong type) is left
// out and counted in `unreadable`. Fails, saying why, when the payload is
// not a JSON array. Members of the wrong type beside the url are ignored,
// names are cut to 256 bytes and thumbnails that are no http(s) address
// dropped.
std::expected<std::vector<PulledHistoryEntry>, std::string> decode_history_entries(SyncByteView payload,
                                                                                 std::size_t* unreadable = nullptr);

// What one pull could not read of the peer's lists.
struct LeftOut {
    std::size_t subscriptions = 0;       // entries of its subscriptions left out
    std::size_t subscriptions_sent = 0;  // entries it sent, readable or not
    std::size_t removals = 0;            // removals whose time did not read
    std::size_t removals_sent = 0;
    std::size_t history = 0;  // entries of its watch history left out
    std::size_t history_sent = 0;
    std::optional<std::string> history_list;  // why its watch history did not read at all
};

// What the device's line says of it, each list in a clause of its own
// ("2 of the peer's 5 subscriptions could not be read");
// none when everything read.
std::optional<std::string> left_out_note(const LeftOut& left_out);

// A text a peer sent, as it is shown: control characters (U+0000-U+001F,
// U+007F-U+009F) become spaces, the ends are trimmed of spaces, and at most
// `longest` bytes are kept without splitting a UTF-8 sequence (the text is
// valid UTF-8).
std::string peer_display_text(std::string_view text, std::size_t longest);

// The urls of decode_history_entries.
std::expected<std::vector<std::string>, std::string> decode_history_package(SyncByteView payload);

// Milliseconds since the epoch of "YYYY-MM-DDTHH:MM:SS[.fff][Z|±HH:MM|±HHMM]"
// (a space may stand for the "T"); nothing for any other text.
std::optional<std::int64_t> parse_iso8601_ms(std::string_view text);

}  // namespace sarn
