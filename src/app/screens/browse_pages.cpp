// The creator, playlist and search result pages. Each shows what the Library
// holds for its route payload at the moment of the build; the fetches behind
// them were started when the route was entered.
#include "sarn/app/screens/browse_pages.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sarn/app/failure_text.h"
#include "sarn/app/format.h"
#include "sarn/app/screens/blocks.h"
#include "sarn/app/screens/shell.h"
#include "sarn/app/widgets/image_box.h"
#include "vorn_ui/format.h"

namespace sarn::screens {

using vorn_ui::Color;
using vorn_ui::Theme;
using vorn_ui::widget::scrollable::Scrollable;
using widgets::Background;
using widgets::FlexAlign;
using widgets::ImageBox;
using widgets::Thumbnail;

namespace {

// Marks the Subscribed state of the channel page's subscribe button; the Play icon below marks the
// playlist page's Play all button.
constexpr std::uint16_t kIconCheck = vorn_ui::icons::code(vorn_ui::icons::Icon::Check);  // 73
constexpr std::uint16_t kIconPlay = vorn_ui::icons::code(vorn_ui::icons::Icon::Play);    // 74

// Placeholder cards that fill the search body while the search is loading.
constexpr std::size_t kSearchSkeletonCards = 8;
// Height of the channel banner. The cover sizes below set the playlist page's thumbnail, and the
// sparse width caps the single card shown when the search has exactly one result.
constexpr float kBannerHeight = 160.0f;
constexpr float kCoverWidth = 240.0f;
constexpr float kCoverHeight = 135.0f;
constexpr float kSparseResultWidth = 440.0f;

// The page of a route whose record the Library lacks, with why when its
// load said.
Scrollable missing_record_page(const Theme& theme, std::string_view title, std::string_view body = {}) {
    // The body defaults to empty, so a page that was simply not found gives a title with no cause.
    return scroll_page(
        Flex::column().with_width(FlexSize::fill()).with_padding(24).child(empty_state(theme, title, body)));
}

// A name with its verified mark; the row spans its column so that a long
// name wraps at the column's width.
Flex name_row(const Theme& theme, const Channel& channel, float name_size, float mark_size, float gap) {
    // Creator cards call this with sizes 16/14 and gap 6, the channel header with 26/18 and gap 8.
    // The mark is added only for verified channels.
    return Flex::row()
        .with_width(FlexSize::fill())
        .with_gap(gap)
        .with_cross_align(FlexAlign::Center)
        .child(label_text(channel.name, name_size))
        .child_if(channel.verified, icon(kIconVerified, mark_size, theme.text_muted));
}

// ---- search ----

struct TypeChip {
    // The shown text, which also yields the chip's id and accessible label.
    std::string_view label;
    // The type the chip's ToggleResultType intent names.
    intent::ResultType type;
    // Mirrors the search filter's flag for this type, and picks the selection or control colours.
    bool selected;
};

Flex type_chip(const PageContext& cx, const TypeChip& chip) {
    const Theme& theme = cx.theme();
    // The id is the lowercased label; for example, "Playlist" gives "type_chip_playlist". Each
    // char goes through unsigned char first, because tolower on a negative char value is
    // undefined.
    std::string id = "type_chip_";
    for (char c : chip.label) id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Text on a selected chip takes a colour that contrasts with the selection fill rather than
    // the theme's plain text colour.
    const Color text = chip.selected ? contrast_text_color(theme.selection) : theme.text;
    return Flex::row()
        .with_id(std::move(id))
        .with_padding_xy(14, 7)
        .with_cross_align(FlexAlign::Center)
        .with_background(Background::filled(chip.selected ? theme.selection : theme.control, theme.radius_control))
        .with_hover_background(
            Background::filled(chip.selected ? theme.selection_hover : theme.control_hover, theme.radius_control))
        .with_intent(cx.intents, intent::ToggleResultType{chip.type})
        .with_label(std::string(chip.label))
        .child(colored_label_text(chip.label, 13, text));
}

Flex creator_card(const PageContext& cx, const Channel& channel) {
    const Theme& theme = cx.theme();
    // An empty handle means none is shown, so it drops out of the meta line below.
    const std::string handle = Library::shown_handle(channel);
    const bool show_handle = !handle.empty();
    const std::optional<std::string> subscribers = subscriber_count_text(channel.subscribers);
    std::string meta;
    // With both parts the line reads "handle • subscribers"; with one part it is that part alone.
    // With neither, meta stays empty and the second line is not added.
    if (show_handle && subscribers) {
        meta = fmt::format("{} • {}", handle, *subscribers);
    } else if (show_handle) {
        meta = handle;
    } else if (subscribers) {
        meta = *subscribers;
    }
    const bool has_meta = !meta.empty();
    // Ids carry the channel id, so several cards on one page stay distinct. The whole row and its
    // View button both send OpenCreator for the same channel.
    return Flex::row()
        .with_id(fmt::format("creator_card_{}", channel.id))
        .with_width(FlexSize::fill())
        .with_gap(14)
        .with_padding(8)
        .with_cross_align(FlexAlign::Center)
        .with_hover_background(Background::filled(theme.control_hover, theme.radius_input))
        .with_intent(cx.intents, intent::OpenCreator{channel.id})
        .with_label(fmt::format("Open creator: {}", channel.name))
        .child(channel_avatar_for(cx.library, cx.images, channel.id, channel.name, 56))
        .child(Flex::column()
                   .with_grow(1)
                   .with_gap(3)
                   .child(name_row(theme, channel, 16, 14, 6))
                   .child_if(has_meta, colored_label_text(std::move(meta), 12.5f, theme.text_muted)))
        .child(pill_button(theme, cx.intents, std::nullopt, "View", intent::OpenCreator{channel.id}, false)
                   .with_id(fmt::format("creator_view_{}", channel.id)));
}

// Why a page could not be loaded, in the words Home and Search use for
// theirs: the title, then the cause, beside the warning mark.
Flex load_failure(const Theme& theme, std::string id, std::string_view title, std::string_view why) {
    // The caller's id lets each page find its own failure row ("channel_failure",
    // "playlist_failure").
    return warning_row(theme, std::move(id),
                       Flex::column()
                           .with_gap(4)
                           .child(label_text(title, 16))
                           .child(colored_label_text(why, 13, theme.text_muted)));
}

// A channel the Library holds no record of, as its videos name it (the id
// when none does).
Channel channel_from_videos(const Library& library, std::string_view channel_id) {
    // Handle and seed both take the id, so the avatar and banner still get a seed and the header
    // line still has something to show.
    Channel channel;
    channel.id = std::string(channel_id);
    channel.handle = channel.id;
    channel.seed = channel.id;
    // The first upload with a non-empty channel name supplies the name; later uploads are not
    // consulted.
    for (const Video* video : library.videos_of_channel(channel_id)) {
        if (!video->channel_name.empty()) {
            channel.name = video->channel_name;
            break;
        }
    }
    // With no uploads, or none naming the channel, the id is shown as the name.
    if (channel.name.empty()) channel.name = channel.id;
    return channel;
}

}  // namespace

// The failure lookup comes before the record lookup, because a failed load decides whether a page
// is built from the channel's uploads when the record is gone.
Scrollable channel_page(const PageContext& cx, std::string_view channel_id) {
    const Library& library = cx.library;
    const Theme& theme = cx.theme();
    // channel_errors is keyed by channel id, and its value is the cause text shown in the failure
    // row.
    const auto failure = library.channel_errors.find(channel_id);
    const bool failed = failure != library.channel_errors.end();
    const Channel* channel = library.find_channel(channel_id);
    // A page that could not load keeps its header, and with it the control
    // that subscribes, also once the channel's record went with its
    // subscription.
    std::optional<Channel> stand_in;
    // The Channel lives in the optional, which outlives every use of the pointer in this function.
    // Without a failed load, a missing record ends at "Channel not found".
    if (!channel && failed) channel = &stand_in.emplace(channel_from_videos(library, channel_id));
    if (!channel) return missing_record_page(theme, "Channel not found");

    // Either part may be missing: the subscriber text is optional and the shown handle may be
    // empty.
    const std::optional<std::string> subscribers = subscriber_count_text(channel->subscribers);
    const std::string handle = Library::shown_handle(*channel);
    // Both parts give "handle  •  subscribers", with two spaces either side of the dot. Otherwise
    // the line holds whichever part exists, and it may be empty, in which case the header omits
    // it.
    std::string line = subscribers && !handle.empty() ? fmt::format("{}  •  {}", handle, *subscribers)
                       : subscribers                  ? *subscribers
                                                      : handle;

    // Subscription is checked by the record's id, which for a page built from uploads is the
    // route's id. Both buttons send the same ToggleSubscription; only the icon, label and final
    // flag follow the current state.
    const bool subscribed = library.is_subscribed(channel->id);
    Flex subscribe =
        subscribed
            ? pill_button(theme, cx.intents, kIconCheck, "Subscribed", intent::ToggleSubscription{channel->id}, false)
            : pill_button(theme, cx.intents, std::nullopt, "Subscribe", intent::ToggleSubscription{channel->id}, true);

    // The name column grows, which pushes the subscribe button to the row's far end.
    Flex header = Flex::row()
                      .with_width(FlexSize::fill())
                      .with_gap(18)
                      .with_cross_align(FlexAlign::Center)
                      .child(channel_avatar_for(library, cx.images, channel->id, channel->name, 86))
                      .child(Flex::column()
                                 .with_grow(1)
                                 .with_gap(5)
                                 .child(name_row(theme, *channel, 26, 18, 8))
                                 .child_if(!line.empty(), colored_label_text(line, 13.5f, theme.text_muted))
                                 .child(colored_label_text(channel->description, 13, theme.text_muted)))
                      .child(std::move(subscribe).with_id("subscribe_btn"));

    // Uploads come from the Library as it stands now, and the list may be empty; video_grid gets
    // one card per upload.
    const std::vector<const Video*> uploads = library.videos_of_channel(channel->id);
    Flex page = Flex::column().with_width(FlexSize::fill()).with_padding(24).with_gap(18);
    // Above what is known of the channel.
    if (failed) {
        // The failure row is the page's first child, above the banner and header, so what is still
        // known shows under it.
        page = std::move(page).child(load_failure(theme, "channel_failure", kChannelFailedTitle, failure->second));
    }
    // The banner has a seed and an optional image address; a channel built from uploads has only
    // the seed.
    return scroll_page(
        std::move(page)
            .child(ImageBox(channel->seed, std::nullopt, kBannerHeight, theme.radius)
                       .with_image(cx.images, channel->banner_url))
            .child(std::move(header))
            .child(divider(theme))
            .child(label_text("Videos", 16))
            .child(video_grid(theme, "video_grid", video_card(library, theme, cx.intents, cx.images, uploads))));
}

// A playlist's errors and records are looked up by the route's id, just as on the channel page.
Scrollable playlist_page(const PageContext& cx, std::string_view playlist_id) {
    const Library& library = cx.library;
    const Theme& theme = cx.theme();
    const auto failure = library.playlist_errors.find(playlist_id);
    const bool failed = failure != library.playlist_errors.end();
    const Playlist* playlist = library.find_playlist(playlist_id);
    if (!playlist) {
        // Without a record, a failed load shows the failure title and its cause; otherwise the
        // page shows only "Playlist unavailable".
        return failed ? missing_record_page(theme, kPlaylistFailedTitle, failure->second)
                      : missing_record_page(theme, "Playlist unavailable");
    }

    // Only ids with a Library record are kept, in the playlist's order. Ids not yet fetched are
    // skipped here without any count line.
    std::vector<const Video*> resolved;
    for (const std::string& id : playlist->video_ids) {
        if (const Video* video = library.find_video(id)) resolved.push_back(video);
    }

    // A playlist has no duration of its own: its cover shows no time badge.
    Flex cover = Flex::column()
                     .with_width(FlexSize::px(kCoverWidth))
                     .child(Thumbnail(playlist->seed, std::nullopt)
                                .with_height(kCoverHeight)
                                .with_image(cx.images, playlist->thumbnail_url));
    // The count the source reports (not the number of videos listed here);
    // a count it did not give is left out.
    const std::optional<std::string> count = video_count_text(playlist->video_count);
    // Cross-aligned to Start, so the Play all button keeps its own width instead of stretching
    // across the column.
    Flex info = Flex::column()
                    .with_grow(1)
                    .with_gap(8)
                    .with_cross_align(FlexAlign::Start)
                    .child(label_text(playlist->title, 26))
                    .child(colored_label_text(count ? fmt::format("{}  •  {}", playlist->channel_name, *count)
                                                    : playlist->channel_name,
                                              13.5f, theme.text_muted));
    // Play all appears only when some video resolved, and it opens the first resolved video. That
    // may not be the playlist's first id if earlier ones lack records.
    if (!resolved.empty()) {
        info = std::move(info).child(
            pill_button(theme, cx.intents, kIconPlay, "Play all", intent::OpenVideo{resolved.front()->id}, true)
                .with_id("playlist_play"));
    }

    // A load that failed says why where the videos go, under what is known of
    // the playlist; the videos known from before stay under that line.
    Flex list = Flex::column().with_width(FlexSize::fill()).with_gap(8);
    // Only one message is shown, in this order: the failure, then a playlist the source says is
    // empty, then loading. For example, no listed ids but a reported count of 12 shows "Loading
    // playlist…".
    if (failed) {
        list = std::move(list).child(load_failure(theme, "playlist_failure", kPlaylistFailedTitle, failure->second));
    } else if (resolved.empty() && playlist->video_ids.empty() && playlist->video_count == 0u) {
        // The source says it holds none: nothing is on its way.
        list = std::move(list).child(empty_state(theme, "No videos", "This playlist holds no videos."));
    } else if (resolved.empty()) {
        // This case also covers listed ids that none of the Library's records match yet.
        list = std::move(list).child(empty_state(theme, "Loading playlist…", "Fetching the playlist's videos."));
    }
    // Rows are added after any message, so a failure line sits above the videos already known.
    for (const Video* video : resolved) {
        list = std::move(list).child(video_row(library, theme, cx.intents, cx.images, *video));
    }

    return scroll_page(Flex::column()
                           .with_id("playlist_page")
                           .with_width(FlexSize::fill())
                           .with_padding(24)
                           .with_gap(18)
                           .child(Flex::row()
                                      .with_width(FlexSize::fill())
                                      .with_gap(18)
                                      .with_cross_align(FlexAlign::Start)
                                      .child(std::move(cover))
                                      .child(std::move(info)))
                           .child(divider(theme))
                           .child(label_text("Videos", 16))
                           .child(std::move(list)));
}

// Results are read from the Library for this query; the fetch itself is not started here.
Scrollable search_page(const PageContext& cx, std::string_view query) {
    const Library& library = cx.library;
    const Theme& theme = cx.theme();
    const SearchTypeFilter& filter = library.search_filter;

    std::vector<const Video*> videos;
    std::vector<const Playlist*> playlists;
    std::vector<const Channel*> creators;
    // A type turned off in the filter contributes an empty list, so it adds nothing to the total
    // or the sections.
    if (filter.video) videos = library.search_results(query);
    if (filter.playlist) playlists = library.search_result_playlist_records(query);
    if (filter.creator) creators = library.search_result_channel_records(query);
    // Counts across all three types; for example, 2 videos, 1 playlist and 0 creators give 3.
    const std::size_t total = videos.size() + playlists.size() + creators.size();

    Flex chips = Flex::row().with_id("search_type_chips").with_width(FlexSize::fill()).with_gap(8).with_wrap(true);
    // The chips always appear in the order Video, Playlist, Creator, whatever their selection.
    for (const TypeChip& chip : {TypeChip{"Video", intent::ResultType::Videos, filter.video},
                                 TypeChip{"Playlist", intent::ResultType::Playlists, filter.playlist},
                                 TypeChip{"Creator", intent::ResultType::Creators, filter.creator}}) {
        chips = std::move(chips).child(type_chip(cx, chip));
    }

    // A blank query is checked after the loading and error states, so a running search still shows
    // its skeleton.
    const bool blank = lowercase(query).empty();
    Flex body = Flex::column();
    // Precedence is loading, error, blank query, not run with no results, no results, then
    // results. A search that did not run but has results from this device falls through to the
    // results.
    if (library.search_loading) {
        body = skeleton_grid(theme, kSearchSkeletonCards);
    } else if (library.search_error) {
        body = empty_state(theme, "Search delayed", *library.search_error);
    } else if (blank) {
        body = empty_state(theme, "Search Sarn", "Type a query above to find videos, playlists and creators.");
    } else if (total == 0 && library.search_not_run) {
        body = empty_state(theme, "Search delayed", *library.search_not_run);
    } else if (total == 0) {
        body = empty_state(theme, "No results", "Nothing matched that search — try different words or filters.");
    } else {
        // Sections stack as creators, then playlists, then videos; an empty type adds no section.
        body = Flex::column().with_width(FlexSize::fill()).with_gap(18);
        if (!creators.empty()) {
            Flex column = Flex::column().with_id("creator_results").with_width(FlexSize::fill()).with_gap(8);
            for (const Channel* channel : creators) column = std::move(column).child(creator_card(cx, *channel));
            body = std::move(body).child(std::move(column));
        }
        if (!playlists.empty()) {
            body = std::move(body).child(
                video_grid(theme, "playlist_grid", playlist_card(theme, cx.intents, cx.images, playlists)));
        }
        if (!videos.empty()) {
            // A total of 1 here means this video is the only result. It is shown as one centred
            // card, up to 440 wide, instead of a grid holding a lone card.
            if (total == 1) {
                body = std::move(body).child(
                    Flex::row()
                        .with_id("sparse_video_result")
                        .with_width(FlexSize::fill())
                        .with_main_align(FlexAlign::Center)
                        // Narrower where the page has less room (a window of 480 at
                        // scale 1.5 and more), rather than reaching past its edge.
                        .child(Flex::column()
                                   .with_width(FlexSize::px(kSparseResultWidth))
                                   .with_shrink(1)
                                   .child(video_card(library, theme, cx.intents, cx.images, *videos.front()))));
            } else {
                // The grid gets one card per video, in the order the search results gave.
                body = std::move(body).child(
                    video_grid(theme, "video_grid", video_card(library, theme, cx.intents, cx.images, videos)));
            }
        }
    }

    // These conditions match exactly the branch above that builds results, so the summary never
    // sits over an empty state.
    const bool summary = !library.search_loading && !library.search_error && !blank && total > 0;
    // The chips head the page in every state, so the filter can be changed while the search is
    // loading or has failed.
    Flex page = Flex::column().with_width(FlexSize::fill()).with_padding(24).with_gap(18).child(std::move(chips));
    if (summary) {
        Flex lines = Flex::column()
                         .with_id("search_results_summary")
                         .with_gap(3)
                         .child(label_text("Search results", 20))
                         .child(colored_label_text(fmt::format("{} {} shown", total, total == 1 ? "result" : "results"),
                                                   13, theme.text_muted));
        // Only what this device already knew: the search itself did not run.
        if (library.search_not_run) {
            // The reason the search did not run is shown under the count, since the results are
            // only what the device already held.
            lines = std::move(lines).child(colored_label_text(
                fmt::format("Search delayed — {}", *library.search_not_run), 13, theme.text_muted));
        }
        page = std::move(page).child(std::move(lines));
    }
    // The body goes below the chips and any summary.
    return scroll_page(std::move(page).child(std::move(body)));
}

}  // namespace sarn::screens
