/*
 * Turns single items of the innertube answers into Video, Channel and Playlist records, and walks
 * browse trees to gather videos. video_item, channel_item and playlist_item each look for one of
 * several item keys, hand the found object to a reader for either the older renderer layout or the
 * newer lockup view-model layout, drop items without an id, and then normalise what is left.
 * finish_video is the last step for every video that video_item returns; it sets fields that
 * callers later compare against, such as the "Unknown" channel name. collect_videos walks nested
 * containers with a depth bound and appends each video item it meets, in document order.
 */
#include "items.h"

#include <array>

#include "sarn/innertube/display_text.h"
#include "sarn/innertube/parse.h"

namespace sarn::innertube::detail {
namespace {

// Substring test used for all label matching here; an empty part always matches.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Matches any style text that contains VERIFIED, not one exact value.
bool is_verified_badge(Element badge) {
    std::string_view style = str(badge["metadataBadgeRenderer"]["style"]);
    return contains(style, "VERIFIED");
}

bool any_verified(const Node& badges) {
    bool verified = false;
    // ORs over all badges; once one is verified, the short-circuit skips the badge test for the
    // rest.
    for_each(badges, [&](Element badge) { verified = verified || is_verified_badge(badge); });
    return verified;
}

// Older layouts: videoRenderer, compactVideoRenderer, gridVideoRenderer,
// playlistVideoRenderer share most member names.
Video renderer_video(Element r) {
    Video v;
    v.id = std::string(str(r["videoId"]));
    v.title = text(r["title"]);
    // headline is read only when title gives no text.
    if (v.title.empty()) v.title = text(r["headline"]);

    // The three bylines are tried in order. A byline with a channel id wins and stops the search;
    // a name-only byline is kept only while no name is set. Example: ownerText gives name A with
    // no id and longBylineText gives A with id UC1, so the first sets the name, and the second
    // sets name and id and ends the loop.
    for (const char* key : {"ownerText", "longBylineText", "shortBylineText"}) {
        Byline owner = byline(r[key]);
        if (!owner.id.empty() || (!owner.name.empty() && v.channel_name.empty())) {
            v.channel_name = owner.name;
            v.channel_id = owner.id;
        }
        if (!owner.id.empty()) break;
    }
    // Avatar sources in order: the search layout's renderer, then the grid layout's
    // channelThumbnail, then the view-model avatar, which is read whenever the first two are
    // absent.
    if (auto avatar = r["channelThumbnailSupportedRenderers"]["channelThumbnailWithLinkRenderer"]["thumbnail"];
        present(avatar)) {
        v.channel_avatar_url = best_image(avatar);
    } else if (auto grid_avatar = r["channelThumbnail"]; present(grid_avatar)) {
        v.channel_avatar_url = best_image(grid_avatar);
    } else {
        v.channel_avatar_url = best_image(r["avatar"]["decoratedAvatarViewModel"]["avatar"]["avatarViewModel"]["image"]);
    }

    // These plain text members are the defaults; videoInfo runs (playlist items) overwrite them
    // when a run looks like a view count or a date.
    std::string views = text(r["viewCountText"]);
    std::string published = text(r["publishedTimeText"]);
    if (auto info = r["videoInfo"]; present(info)) {
        // playlistVideoRenderer: "2.6m views", " • ", "11 years ago"
        for_each(info["runs"], [&](Element run) {
            std::string_view part = str(run["text"]);
            // Runs are sorted by their words, so the separator run matches neither test and is
            // ignored.
            if (contains(part, "view") || contains(part, "watching")) views = std::string(part);
            else if (contains(part, "ago") || part.starts_with("Streamed") || part.starts_with("Premiere")) published = std::string(part);
        });
    }
    // An absent or unreadable count becomes 0 rather than dropping the item.
    v.views = parse_count(views).value_or(0);
    v.published = std::move(published);

    // Duration sources by priority: numeric lengthSeconds, then lengthText, then the first
    // time-status overlay that parses. Each source is tried only while no earlier one has parsed.
    std::optional<std::uint32_t> duration;
    if (auto seconds = str(r["lengthSeconds"]); !seconds.empty()) duration = parse_duration(seconds);
    if (!duration) duration = parse_duration(text(r["lengthText"]));
    for_each(r["thumbnailOverlays"], [&](Element overlay) {
        auto status = overlay["thumbnailOverlayTimeStatusRenderer"];
        if (!present(status)) return;
        if (!duration) duration = parse_duration(text(status["text"]));
        // The overlay loop still marks live streams after a duration has been found.
        if (str(status["style"]) == "LIVE") v.live = true;
    });
    v.duration = duration;

    // When the first detailed snippet has no snippetText, descriptionSnippet is used instead.
    if (auto snippet = r["detailedMetadataSnippets"].at(0)["snippetText"]; present(snippet)) {
        v.description = text(snippet);
    } else {
        v.description = text(r["descriptionSnippet"]);
    }
    for_each(r["badges"], [&](Element badge) {
        if (str(badge["metadataBadgeRenderer"]["style"]) == "BADGE_STYLE_TYPE_LIVE_NOW") v.live = true;
    });
    // A view text with "watching" is a live viewer count and also marks the item live; live is
    // only ever set here, never cleared.
    if (contains(views, "watching")) v.live = true;
    return v;
}

// Views are tested by suffix, so "12K views" and "1 view" match; "watching" may appear anywhere,
// as in "1.2K watching".
bool looks_like_views(std::string_view part) {
    return part.ends_with("views") || part.ends_with("view") || contains(part, "watching");
}

// Date parts are relative ("3 days ago") or begin with one of these words. A part that matches
// neither this nor looks_like_views may become the channel name.
bool looks_like_date(std::string_view part) {
    return contains(part, " ago") || part.starts_with("Streamed") || part.starts_with("Premiere") ||
           part.starts_with("Scheduled") || part.starts_with("Updated");
}

// Newer layout: lockupViewModel with contentType LOCKUP_CONTENT_TYPE_VIDEO.
std::optional<Video> lockup_video(Element l) {
    Video v;
    v.id = std::string(str(l["contentId"]));
    auto meta = l["metadata"]["lockupMetadataViewModel"];
    v.title = text(meta["title"]);

    // When the metadata image holds an avatar, its command context also yields the channel id, and
    // any part that is neither views nor a date is accepted as the channel name.
    auto avatar = meta["image"]["decoratedAvatarViewModel"];
    bool has_avatar = present(avatar);
    if (has_avatar) {
        v.channel_avatar_url = best_image(avatar["avatar"]["avatarViewModel"]["image"]);
        v.channel_id = std::string(browse_id(avatar["rendererContext"]["commandContext"]));
    }

    // Only the first qualifying part becomes the channel; later plain parts are ignored.
    bool channel_taken = false;
    for_each(meta["metadata"]["contentMetadataViewModel"]["metadataRows"], [&](Element row) {
        for_each(row["metadataParts"], [&](Element part) {
            auto part_text = part["text"];
            std::string content(str(part_text["content"]));
            if (content.empty()) return;
            // Parts are classified in this order, so a part that reads like both a view count and
            // a date counts as views.
            if (looks_like_views(content)) {
                v.views = parse_count(content).value_or(0);
                if (contains(content, "watching")) v.live = true;
            } else if (looks_like_date(content)) {
                v.published = content;
            } else if (!channel_taken) {
                std::string_view id;
                for_each(part_text["commandRuns"], [&](Element run) {
                    // The first command run with a browse id supplies the channel id, which
                    // replaces the one taken from the avatar.
                    if (id.empty()) id = browse_id(wrap(run));
                });
                // Without an avatar, a part that links to no channel is not taken as the channel
                // name, so unlinked text stays out of channel_name.
                if (has_avatar || !id.empty()) {
                    v.channel_name = content;
                    if (!id.empty()) v.channel_id = std::string(id);
                    channel_taken = true;
                }
            }
        });
    });

    // Both overlay kinds are read. Each label that parses as a duration overwrites the previous
    // one, and a LIVE label or a badge style containing LIVE marks the video live.
    auto badges_of = [&](const Node& overlay_list) {
        for_each(overlay_list, [&](Element overlay) {
            auto visit = [&](Element badge) {
                auto model = badge["thumbnailBadgeViewModel"];
                std::string_view label = str(model["text"]);
                if (auto seconds = parse_duration(label)) v.duration = *seconds;
                if (label == "LIVE" || contains(str(model["badgeStyle"]), "LIVE")) v.live = true;
            };
            for_each(overlay["thumbnailBottomOverlayViewModel"]["badges"], visit);
            for_each(overlay["thumbnailOverlayBadgeViewModel"]["thumbnailBadges"], visit);
        });
    };
    badges_of(l["contentImage"]["thumbnailViewModel"]["overlays"]);
    return v;
}

Playlist renderer_playlist(Element r) {
    Playlist p;
    p.id = std::string(str(r["playlistId"]));
    p.title = text(r["title"]);
    Byline owner = byline(r["longBylineText"]);
    // shortBylineText replaces longBylineText only when the long one carries no channel id, even
    // if the long one had a name.
    if (owner.id.empty()) owner = byline(r["shortBylineText"]);
    p.channel_id = owner.id;
    p.channel_name = owner.name;
    // Stacked layouts carry a list of thumbnail sets, and the first set is used; otherwise the
    // single thumbnail is used.
    if (auto first = r["thumbnails"].at(0); present(first)) p.thumbnail_url = best_image(first);
    else p.thumbnail_url = best_image(r["thumbnail"]);
    // videoCount is the bare number and videoCountText the label fallback. An unparsable count
    // leaves video_count empty rather than 0.
    std::string count(str(r["videoCount"]));
    if (count.empty()) count = text(r["videoCountText"]);
    p.video_count = parse_count(count);
    return p;
}

Playlist lockup_playlist(Element l) {
    Playlist p;
    p.id = std::string(str(l["contentId"]));
    auto meta = l["metadata"]["lockupMetadataViewModel"];
    p.title = text(meta["title"]);
    // The owner is the first metadata part with a command run that has a browse id; the part's
    // whole text becomes the name.
    bool owner_found = false;
    for_each(meta["metadata"]["contentMetadataViewModel"]["metadataRows"], [&](Element row) {
        for_each(row["metadataParts"], [&](Element part) {
            if (owner_found) return;
            for_each(part["text"]["commandRuns"], [&](Element run) {
                if (owner_found) return;
                std::string_view id = browse_id(wrap(run));
                if (!id.empty()) {
                    p.channel_id = std::string(id);
                    p.channel_name = std::string(str(part["text"]["content"]));
                    owner_found = true;
                }
            });
        });
    });
    // Collection lockups wrap the image in a primary thumbnail, while single-thumbnail lockups use
    // thumbnailViewModel directly.
    auto image = l["contentImage"]["collectionThumbnailViewModel"]["primaryThumbnail"]["thumbnailViewModel"];
    if (!present(image)) image = l["contentImage"]["thumbnailViewModel"];
    p.thumbnail_url = best_image(image["image"]);
    for_each(image["overlays"], [&](Element overlay) {
        auto visit = [&](Element badge) {
            std::string_view label = str(badge["thumbnailBadgeViewModel"]["text"]);
            // Only badges that mention videos or episodes, such as "25 videos", are read as
            // counts; a later such badge overwrites an earlier one.
            if (contains(label, "video") || contains(label, "episode")) {
                if (auto count = parse_count(label)) p.video_count = count;
            }
        };
        for_each(overlay["thumbnailOverlayBadgeViewModel"]["thumbnailBadges"], visit);
        for_each(overlay["thumbnailBottomOverlayViewModel"]["badges"], visit);
    });
    return p;
}

}  // namespace

// Fills the fields that list items never carry. Order matters: the avatar is cleared while the
// name is still empty, before "Unknown" is written, so an item with no channel loses its avatar.
// parse_channel and parse_playlist detect ownerless videos by an empty channel_id together with
// the name "Unknown", so that text must stay in step with them.
void finish_video(Video& video) {
    video.seed = video.id;
    video.thumbnail_url = video_thumbnail_url(video.id);
    video.category = "Search";
    video.dearrow_title.reset();
    video.dearrow_thumb = false;
    video.likes.reset();  // a list item gives no like count
    if (video.channel_id.empty() && video.channel_name.empty()) video.channel_avatar_url.clear();
    if (video.channel_name.empty()) video.channel_name = "Unknown";
    video.channel_seed = video.channel_id;
}

// Keys are tried in this order and the first present one decides; a lockup of any other content
// type yields nothing.
std::optional<Video> video_item(Element item) {
    std::optional<Video> out;
    if (auto r = item["videoRenderer"]; present(r)) out = renderer_video(r.value_unsafe());
    else if (auto c = item["compactVideoRenderer"]; present(c)) out = renderer_video(c.value_unsafe());
    else if (auto g = item["gridVideoRenderer"]; present(g)) out = renderer_video(g.value_unsafe());
    else if (auto p = item["playlistVideoRenderer"]; present(p)) out = renderer_video(p.value_unsafe());
    else if (auto l = item["lockupViewModel"]; present(l) && str(l["contentType"]) == "LOCKUP_CONTENT_TYPE_VIDEO") {
        out = lockup_video(l.value_unsafe());
    }
    // Items without a video id are dropped, so every returned video has a non-empty id and seed.
    if (!out || out->id.empty()) return std::nullopt;
    finish_video(*out);
    return out;
}

std::optional<Channel> channel_item(Element item) {
    auto r = item["channelRenderer"];
    if (!present(r)) return std::nullopt;
    Channel c;
    c.id = std::string(str(r["channelId"]));
    // A channel without an id is dropped.
    if (c.id.empty()) return std::nullopt;
    c.name = text(r["title"]);
    // The subscriber count and the handle swap places between layouts: the
    // newer answers put the handle in subscriberCountText.
    std::string subscribers_text = text(r["subscriberCountText"]);
    std::string video_count_text = text(r["videoCountText"]);
    // Each text is sorted by its content, not by its member name. Example: subscriberCountText
    // "@news" and videoCountText "1.2M subscribers" give handle "@news" and the count from the
    // second text. The first handle and the first nonzero count win.
    for (const std::string& candidate : {subscribers_text, video_count_text}) {
        if (candidate.starts_with("@") && c.handle.empty()) c.handle = candidate;
        else if (contains(candidate, "subscriber") && c.subscribers == 0) c.subscribers = parse_count(candidate).value_or(0);
    }
    // The fallback handle comes from the canonical URL, where "/@news" gives "@news". The id is
    // the last resort, so the handle is never empty.
    if (c.handle.empty()) {
        std::string_view base = str(r["navigationEndpoint"]["browseEndpoint"]["canonicalBaseUrl"]);
        if (base.starts_with("/@")) c.handle = std::string(base.substr(1));
    }
    if (c.handle.empty()) c.handle = c.id;
    c.description = text(r["descriptionSnippet"]);
    c.seed = c.id;
    c.avatar_url = best_image(r["thumbnail"]);
    c.verified = any_verified(r["ownerBadges"]);
    return c;
}

std::optional<Playlist> playlist_item(Element item) {
    std::optional<Playlist> out;
    // playlistRenderer comes first, else a lockup whose content type is a playlist or podcast;
    // other lockups are left to video_item.
    if (auto r = item["playlistRenderer"]; present(r)) out = renderer_playlist(r.value_unsafe());
    else if (auto l = item["lockupViewModel"]; present(l)) {
        std::string_view type = str(l["contentType"]);
        if (type == "LOCKUP_CONTENT_TYPE_PLAYLIST" || type == "LOCKUP_CONTENT_TYPE_PODCAST") {
            out = lockup_playlist(l.value_unsafe());
        }
    }
    if (!out || out->id.empty()) return std::nullopt;
    // A playlist without an owner name also loses any owner id, so "Unknown" never carries an id.
    if (out->channel_name.empty()) {
        out->channel_id.clear();
        out->channel_name = "Unknown";
    }
    out->seed = out->id;
    return out;
}

namespace {

// Containers that hold feed items. Anything else (shorts shelves, ads,
// chips, headers) is not entered.
constexpr std::array<std::string_view, 20> kFeedContainers{
    "contents", "content", "items", "tabs", "tabRenderer", "richGridRenderer", "richItemRenderer",
    "sectionListRenderer", "itemSectionRenderer", "shelfRenderer", "gridRenderer",
    "expandedShelfContentsRenderer", "horizontalListRenderer", "verticalListRenderer",
    "playlistVideoListRenderer", "continuationItems", "onResponseReceivedActions",
    "appendContinuationItemsAction", "reloadContinuationItemsCommand", "twoColumnBrowseResultsRenderer",
};

// A fixed bound on how far containers nest keeps hostile answers cheap.
constexpr int kMaxFeedDepth = 24;

// Depth-first walk. Arrays are entered element by element; an object that is a video item is taken
// whole and not entered; any other object is entered only through members named in
// kFeedContainers, in the object's member order. Arrays and objects each add one level to depth,
// and past the bound a subtree is skipped silently.
void walk_feed(Element at, int depth, std::vector<Video>& out) {
    if (depth > kMaxFeedDepth) return;
    simdjson::dom::array array;
    if (at.get_array().get(array) == simdjson::SUCCESS) {
        for (Element entry : array) walk_feed(entry, depth + 1, out);
        return;
    }
    simdjson::dom::object object;
    // Scalars end the walk for this branch.
    if (at.get_object().get(object) != simdjson::SUCCESS) return;
    if (auto video = video_item(at)) {
        out.push_back(std::move(*video));
        return;
    }
    for (auto field : object) {
        // Linear scan of the container names; the break stops once a key has matched its one name.
        for (std::string_view name : kFeedContainers) {
            if (field.key == name) {
                walk_feed(field.value, depth + 1, out);
                break;
            }
        }
    }
}

}  // namespace

// Starts at depth 0 and only appends, so `out` may already hold items.
void collect_videos(Element node, std::vector<Video>& out) { walk_feed(node, 0, out); }

}  // namespace sarn::innertube::detail
