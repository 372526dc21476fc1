// What a paired device said of the channels and videos it pulled in, kept as
// kept records of the Library: the Subscriptions and History pages (and the
// pages they open) show them, while Home, the search and the other catalogue
// lists never do, since nobody searched or browsed for them here. A record the
// Library lacks is added from the peer's description, one it holds only has
// its empty name and picture filled. Channels still without a name are asked
// of the fetch worker a few at a time, as every list's missing records are.
#include <algorithm>

#include "sarn/app/sarn_app.h"
#include "sarn/backend/platform.h"
#include "sarn/model/platform_url.h"

namespace sarn {

namespace {

// Pulled channels whose details one message may ask for.
constexpr std::size_t kPulledChannelDetailsPerMessage = kChannelDetailsPerSearch;

// The handle a pulled channel's record keeps. Its address is how the
// subscription entry finds the record, so the handle says what the id does
// not: the "@handle" the address is, else the id itself (an unknown handle)
// when the address names the channel by it, else the address. No page shows
// an id or an address as a handle.
std::string pulled_handle(const std::string& address, const std::string& id) {
    const auto handle = handle_in_address(address);
    if (const auto canonical = normalize_watch_url(address); handle && canonical) {
        std::string_view path = std::string_view(*canonical).substr(kPlatformBareOrigin.size());
        while (path.ends_with('/')) path.remove_suffix(1);
        if (path == *handle) return *handle;
    }
    if (id == address || channel_id_in_address(address) == std::optional<std::string>(id)) return id;
    return address;
}

}  // namespace

const PulledHistoryEntry* SarnApp::pulled_history_entry(const PullResult& pulled, std::string_view url) {
    auto found = std::find_if(pulled.history.begin(), pulled.history.end(),
                              [&](const PulledHistoryEntry& e) { return e.url == url; });
    return found == pulled.history.end() ? nullptr : &*found;
}

std::string SarnApp::remember_pulled_channel(const std::string& address, const PulledChannel& described,
                                             bool& changed) {
    // The platform's channel id when the peer gave one (or the address holds
    // one), so that fetched details land on the same record; else the address.
    std::string id = is_channel_id(described.id) ? described.id : channel_id_in_address(address).value_or(address);
    if (Channel* known = m_library.find_channel(id)) {
        if (known->name.empty() && !described.name.empty()) {
            known->name = described.name;
            changed = true;
        }
        if (known->avatar_url.empty() && !described.thumbnail.empty()) {
            known->avatar_url = described.thumbnail;
            changed = true;
        }
        return id;
    }
    Channel channel;
    channel.id = id;
    channel.name = described.name;
    channel.handle = pulled_handle(address, id);
    channel.seed = id;
    channel.avatar_url = described.thumbnail;
    m_library.kept_channels.push_back(std::move(channel));
    changed = true;
    return id;
}

void SarnApp::remember_pulled_video(const std::string& video_id, bool id_from_address,
                                    const PulledHistoryEntry& described, bool& changed) {
    // The platform's own picture of a video whose id is known.
    const std::string thumbnail =
        !described.thumbnail.empty() ? described.thumbnail : id_from_address ? thumbnail_url(video_id) : std::string();
    if (Video* known = m_library.find_video(video_id)) {
        if (known->title.empty() && !described.title.empty()) {
            known->title = described.title;
            changed = true;
        }
        if (known->thumbnail_url.empty() && !thumbnail.empty()) {
            known->thumbnail_url = thumbnail;
            changed = true;
        }
        return;
    }
    if (described.title.empty()) return;  // nothing to show it by
    Video video;
    video.id = video_id;
    video.title = described.title;
    video.channel_id = described.channel_id;
    video.channel_name = described.channel_name;
    video.channel_seed = described.channel_id;
    video.channel_avatar_url = described.channel_thumbnail;
    video.views = described.views;
    // A phone sends 0 for a length it does not know.
    if (described.duration != 0) video.duration = described.duration;
    video.seed = video_id;
    video.thumbnail_url = thumbnail;
    // Its channel's picture fills a known record's; no record is made for
    // the channel, which the video row names by itself.
    m_library.fill_channel_avatars(video.channel_id, video.channel_name, video.channel_avatar_url);
    m_library.kept_videos.push_back(std::move(video));
    changed = true;
}

}  // namespace sarn
