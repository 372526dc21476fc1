/*
 * Tracks the few outstanding record and uploads requests. Each call to next or next_uploads first
 * retires the pending requests that are answered, and then fills the free places from the given
 * lists in order. A request is answered by a Library record, by a channel answer reported through
 * channel_answered, or by its age. The asked sets limit each entry to one request per run.
 * forget_missing_uploads reopens entries whose uploads never came, while m_without_uploads keeps
 * channels answered as empty from being asked again.
 */
#include "sarn/app/record_requests.h"

#include <algorithm>

namespace sarn {

namespace {

// A channel is known once its record can be shown by name (a stub made
// from an address alone cannot).
bool channel_known(const Channel* channel) { return channel != nullptr && !channel->name.empty(); }

// The channels that have videos in the catalogue.
std::set<std::string_view, std::less<>> channels_with_videos(const Library& library) {
    // The views point into the Library's video ids, so the set is used only inside the call that
    // builds it, before the Library changes.
    std::set<std::string_view, std::less<>> out;
    for (const Video& video : library.videos) {
        if (!video.channel_id.empty()) out.insert(video.channel_id);
    }
    return out;
}

}  // namespace

bool RecordRequests::answered(const Library& library, const Pending& pending, Clock::time_point now) const {
    // Age is checked first: after kPatience a request of any kind is retired, so a failed fetch
    // frees its place after twenty seconds.
    if (now - pending.asked >= kPatience) return true;
    if (pending.kind == Kind::Video) return library.find_video(pending.id) != nullptr;
    // The answer may be recorded under the text the request sent or under the id of the channel
    // the entry now resolves to; either one counts.
    const Channel* channel = library.subscription_channel(pending.id);
    const bool page_came = m_answered_channels.contains(pending.request) ||
                           (channel != nullptr && m_answered_channels.contains(channel->id));
    // Uploads need the page itself. A named channel record is not enough, because that record can
    // exist with no videos in the catalogue.
    if (pending.kind == Kind::Uploads) return page_came;
    return page_came || channel_known(channel);
}

void RecordRequests::retire(const Library& library, Clock::time_point now) {
    // Channel and Uploads requests both count as uploads in flight. They are recounted after each
    // retirement, so uploads_loading reflects only the requests still pending.
    std::erase_if(m_pending, [&](const Pending& pending) { return answered(library, pending, now); });
    m_uploads_in_flight = static_cast<std::size_t>(
        std::count_if(m_pending.begin(), m_pending.end(), [](const Pending& p) { return p.kind != Kind::Video; }));
}

std::vector<FetchRequest> RecordRequests::next(const Library& library, std::span<const std::string> video_ids,
                                               std::span<const std::string> channel_entries, Clock::time_point now) {
    retire(library, now);
    std::vector<FetchRequest> out;
    // Video and Channel requests share the kInFlight places with Uploads. With two requests
    // pending, only one new request goes out in this call, and the rest wait for a later call.
    auto room = [&] { return m_pending.size() < kInFlight; };
    for (const std::string& id : video_ids) {
        if (!room()) return out;
        // insert returns false for an id asked for earlier in the run, so a video that never came
        // is not asked for again.
        if (id.empty() || library.find_video(id) != nullptr || !m_asked_videos.insert(id).second) continue;
        m_pending.push_back(Pending{Kind::Video, id, id, now});
        out.push_back(FetchRequest::video(id));
    }
    for (const std::string& entry : channel_entries) {
        if (!room()) return out;
        if (entry.empty() || channel_known(library.subscription_channel(entry)) ||
            !m_asked_channels.insert(entry).second) {
            continue;
        }
        m_pending.push_back(Pending{Kind::Channel, entry, entry, now});
        // Counted at once, so uploads_loading is already true before retire next recounts.
        ++m_uploads_in_flight;
        out.push_back(FetchRequest::channel(entry));
    }
    return out;
}

bool RecordRequests::lacks_uploads(const Library& library, std::string_view entry,
                                   const std::set<std::string_view, std::less<>>& channel_ids) const {
    const Channel* channel = library.subscription_channel(entry);
    // An unknown channel always lacks uploads. A channel answered as holding none never does, so
    // its empty page is not fetched again.
    if (!channel_known(channel)) return true;
    if (m_without_uploads.contains(channel->id)) return false;
    return !channel_ids.contains(channel->id);
}

std::vector<FetchRequest> RecordRequests::next_uploads(const Library& library, std::span<const std::string> entries,
                                                       Clock::time_point now) {
    retire(library, now);
    const auto with_videos = channels_with_videos(library);
    std::vector<FetchRequest> out;
    // Cleared on each call and set only when an entry that needs uploads finds no free place.
    m_uploads_waiting = false;
    for (const std::string& entry : entries) {
        // m_asked_channels is shared with next, so an entry already asked for by a Channel request
        // is not asked for uploads until forget_missing_uploads removes it.
        if (entry.empty() || m_asked_channels.contains(entry) || !lacks_uploads(library, entry, with_videos)) continue;
        if (m_pending.size() >= kInFlight) {
            m_uploads_waiting = true;
            break;
        }
        // The request names the channel id when the entry resolves to one, and otherwise the text
        // of the entry itself.
        std::string request = library.channel_id_of(entry).value_or(entry);
        // What the last answer said is old once it is asked for again.
        m_answered_channels.erase(request);
        if (const Channel* channel = library.subscription_channel(entry)) m_answered_channels.erase(channel->id);
        m_asked_channels.insert(entry);
        m_pending.push_back(Pending{Kind::Uploads, entry, request, now});
        ++m_uploads_in_flight;
        out.push_back(FetchRequest::channel(std::move(request)));
    }
    return out;
}

void RecordRequests::forget_missing_uploads(const Library& library, std::span<const std::string> entries) {
    const auto with_videos = channels_with_videos(library);
    for (const std::string& entry : entries) {
        // Only entries asked for before and no longer pending are reopened, and only while their
        // channel still lacks uploads; a channel answered as empty stays closed.
        if (!m_asked_channels.contains(entry)) continue;
        const bool pending = std::any_of(m_pending.begin(), m_pending.end(),
                                         [&](const Pending& p) { return p.kind != Kind::Video && p.id == entry; });
        if (!pending && lacks_uploads(library, entry, with_videos)) m_asked_channels.erase(entry);
    }
}

void RecordRequests::channel_answered(std::string_view channel_id, bool failed, std::size_t uploads) {
    if (channel_id.empty()) return;
    m_answered_channels.emplace(channel_id);
    // A successful page with no videos marks the channel as empty. A failure, or a page with
    // videos, clears that mark, so a failed retry of an empty channel lets it be asked for again.
    if (!failed && uploads == 0) {
        m_without_uploads.emplace(channel_id);
    } else if (auto found = m_without_uploads.find(channel_id); found != m_without_uploads.end()) {
        m_without_uploads.erase(found);
    }
}

}  // namespace sarn
