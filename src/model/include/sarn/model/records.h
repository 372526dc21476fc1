// Catalogue records delivered by the backends: videos, channels, playlists,
// comments and skip segments. Plain values; a missing text is empty and a
// missing number is 0, except a video's length and like count and a
// playlist's video count, which are absent when the source does not give
// them (a true 0 is shown, an unknown is left out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sarn/model/settings.h"

namespace sarn {

struct Segment {
    SponsorCategory category = SponsorCategory::Sponsor;
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds
    std::int64_t votes = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// A comment has no id of its own; actions address it by a comment key.
struct Comment {
    std::string author;
    std::string initials;
    std::string text;
    std::uint64_t likes = 0;
    std::string time_ago;
    bool pinned = false;
    bool hearted = false;
    std::uint32_t replies = 0;
    friend bool operator==(const Comment&, const Comment&) = default;
};

struct Video {
    std::string id;
    std::string title;
    std::optional<std::string> dearrow_title;
    std::string channel_id;
    std::string channel_name;
    std::string channel_seed;
    std::string channel_avatar_url;
    std::uint64_t views = 0;
    std::string published;
    std::optional<std::uint32_t> duration;  // seconds
    std::string description;
    std::optional<std::uint64_t> likes;
    std::string seed;
    std::string thumbnail_url;
    std::string category;
    bool dearrow_thumb = false;
    std::vector<Segment> sponsor;
    std::vector<Comment> comments;
    bool live = false;
    friend bool operator==(const Video&, const Video&) = default;
};

struct Channel {
    std::string id;
    std::string name;
    std::string handle;  // handle or address path; matches subscriptions
    std::uint64_t subscribers = 0;
    bool verified = false;
    std::string description;
    std::string seed;
    std::string avatar_url;
    std::string banner_url;
    friend bool operator==(const Channel&, const Channel&) = default;
};

struct Playlist {
    std::string id;
    std::string title;
    std::string channel_id;
    std::string channel_name;
    std::string thumbnail_url;
    std::string seed;
    std::vector<std::string> video_ids;  // in playlist order
    std::optional<std::uint64_t> video_count;  // as the source reports it
    friend bool operator==(const Playlist&, const Playlist&) = default;
};

// A later record of the same id often knows less than an earlier one (a
// feed gives no like count or date, a channel stub no handle). These fill
// what `fresh` lacks from `known`: an empty text, an absent crowd-sourced
// title, an empty list, an absent length or like count (a known 0 is kept),
// a view or subscriber count of 0 (what a source gives when it does not
// say), a handle that is empty or only the channel id. The flags (live,
// verified, dearrow_thumb) and every field `fresh` knows keep its value.
void fill_unknown_fields(Video& fresh, const Video& known);
void fill_unknown_fields(Channel& fresh, const Channel& known);

}  // namespace sarn
