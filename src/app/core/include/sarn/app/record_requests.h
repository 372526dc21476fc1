#pragma once
// Which records to ask the fetch worker for when a list names ids the
// Library holds no record of (a page of the queue, the history or the
// subscriptions shown after a restart, the ids device sync pulled): a few at
// a time, so that a long list neither fills the worker's request queue nor
// holds up what the user asks for meanwhile.
//
// At most kInFlight requests are outstanding. A request counts as answered
// once the Library holds the record (a channel's with a name), once the
// worker answered the channel's page (loaded or not), or after kPatience
// without it (the worker failed, or the platform has no such video); each id
// is asked for once per run.
//
// The Subscriptions page asks for more than records: the uploads of every
// subscribed channel whose videos the catalogue lacks (after a restart, all
// of them), through the same Channel request and the same few places. A
// channel whose uploads did not come (its page failed, the worker did not
// answer in time) is asked for again when the page is opened again.
//
// Interface thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sarn/backend/fetch_worker.h"
#include "sarn/model/library.h"

namespace sarn {

class RecordRequests {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kInFlight = 3;
    static constexpr std::chrono::seconds kPatience{20};

    // The requests to send now: Video for a video id, Channel for a
    // subscription entry (an id, a handle or an address), in list order,
    // videos first.
    std::vector<FetchRequest> next(const Library& library, std::span<const std::string> video_ids,
                                   std::span<const std::string> channel_entries, Clock::time_point now);

    // The Channel requests to send now for the subscription entries whose
    // channel is unknown or has no uploads in the catalogue, in list order,
    // sharing the places above. A request names the channel id when the
    // entry gives one, else the entry.
    std::vector<FetchRequest> next_uploads(const Library& library, std::span<const std::string> entries,
                                           Clock::time_point now);
    // The page was opened again: the entries asked for whose uploads did not
    // come, and whose channel was not answered as holding none, may be asked
    // for again.
    void forget_missing_uploads(const Library& library, std::span<const std::string> entries);
    // The worker answered the page of the channel `channel_id` (the id its
    // request named, or the channel's own), with `uploads` videos or failed.
    void channel_answered(std::string_view channel_id, bool failed, std::size_t uploads);
    // Uploads are asked for and not answered yet, or wait for a place.
    bool uploads_loading() const { return m_uploads_waiting || m_uploads_in_flight > 0; }

    std::size_t in_flight() const { return m_pending.size(); }

private:
    enum class Kind : std::uint8_t { Video, Channel, Uploads };
    struct Pending {
        Kind kind = Kind::Video;
        std::string id;       // the list entry
        std::string request;  // the text of the request sent
        Clock::time_point asked;
    };
    bool answered(const Library& library, const Pending& pending, Clock::time_point now) const;
    void retire(const Library& library, Clock::time_point now);
    // The entry's channel lacks a record or uploads (channel_ids: the
    // channels that have videos in the catalogue).
    bool lacks_uploads(const Library& library, std::string_view entry,
                       const std::set<std::string_view, std::less<>>& channel_ids) const;

    std::vector<Pending> m_pending;
    std::set<std::string, std::less<>> m_asked_videos;
    std::set<std::string, std::less<>> m_asked_channels;
    // The channel ids whose pages the worker answered since they were last
    // asked for, and those answered as holding no uploads.
    std::set<std::string, std::less<>> m_answered_channels;
    std::set<std::string, std::less<>> m_without_uploads;
    std::size_t m_uploads_in_flight = 0;
    bool m_uploads_waiting = false;
};

}  // namespace sarn
