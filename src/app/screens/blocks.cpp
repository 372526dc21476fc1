/*
 * Builds the reusable widget pieces that the screens put together: text labels, icons, spacers and
 * boxes, page headers and empty states, buttons, settings rows, video cards, rows and grids,
 * loading placeholders, playlist cards, avatars and player settings. Each builder returns a
 * finished Flex, Thumbnail or similar value, built by chaining with_ calls on a moved value, so
 * callers nest the results as children. Colours and radii come from the passed Theme, and one
 * check, is_large_scale, switches headers, grids and pictures to a single-column layout when the
 * theme's scale is 1.5 or more. Clickable pieces attach a ControlIntent to the given IntentQueue
 * and carry a label.
 */
#include "sarn/app/screens/blocks.h"

#include <algorithm>

#include <fmt/format.h>

#include "sarn/app/action_tree.h"
#include "sarn/app/format.h"
#include "sarn/app/widgets/large_video_meta.h"
#include "sarn/model/text.h"
#include "vorn_ui/format.h"
#include "vorn_ui/widget/icon_widget.h"

namespace sarn::screens {

using vorn_ui::Color;
using vorn_ui::Theme;
using vorn_ui::widget::IconWidget;
using widgets::Background;
using widgets::ChannelAvatar;
using widgets::FlexAlign;
using widgets::LargeVideoMeta;
using widgets::Thumbnail;

namespace {

// A theme scale at or above this switches to the large-scale layout, so 1.5 is large and 1.25 is
// not.
constexpr float kLargeScale = 1.5f;
// Height of a card's picture in the normal grid; skeleton_grid uses the same 169 as a literal, so
// placeholders line up with real cards.
constexpr float kCardThumbnailHeight = 169.0f;
// Row pictures sit in a 160-pixel-wide column, so 90 high keeps them close to 16:9 (160 / 90 ≈
// 1.78).
constexpr float kRowThumbnailHeight = 90.0f;
// A fixed progress fraction, shown only on the card of the video at the front of the history.
constexpr float kWatchedProgress = 0.35f;
// One card per line (the large-scale grid) would stretch a fixed-height
// picture into a strip as wide as the page: there pictures keep their shape.
constexpr float kPictureAspect = 16.0f / 9.0f;

// Crowd-sourced titles are used only when both the dearrow setting and its titles setting are on.
bool crowd_titles(const Library& library) {
    return library.settings.dearrow && library.settings.dearrow_titles;
}

// The picture of a video as the cards show it: its seed, duration and live
// flag, and the (possibly crowd-sourced) thumbnail address.
Thumbnail video_thumbnail(const Library& library, const ImageStoreHandle& store, const Video& video, float height) {
    // The duration goes to the thumbnail, and the image address comes from library.thumbnail_for,
    // which takes the crowd settings into account.
    return Thumbnail(video.seed, video.duration)
        .with_height(height)
        .with_live(video.live)
        .with_image(store, library.thumbnail_for(video));
}

// Selected controls take `selection` and its contrast colour for their contents.
Color selection_text(const Theme& theme) { return contrast_text_color(theme.selection); }

}  // namespace

// A value at exactly kLargeScale counts as large.
bool is_large_scale(const Theme& theme) { return theme.scale >= kLargeScale; }

// ---- text labels ----

Text label_text(std::string content, float size) { return Text(std::move(content)).with_size(size); }
// The string_view and const char* overloads copy into a std::string and reuse the owning overload;
// without the const char* one, a literal would be ambiguous between the std::string and
// std::string_view overloads.
Text label_text(std::string_view content, float size) { return label_text(std::string(content), size); }
Text label_text(const char* content, float size) { return label_text(std::string(content), size); }

// Same as label_text but with an explicit colour; the other two overloads forward after copying
// into a std::string.
Text colored_label_text(std::string content, float size, Color color) {
    return Text(std::move(content)).with_size(size).with_color(color);
}
Text colored_label_text(std::string_view content, float size, Color color) {
    return colored_label_text(std::string(content), size, color);
}
Text colored_label_text(const char* content, float size, Color color) {
    return colored_label_text(std::string(content), size, color);
}

// ---- icons ----

IconWidget icon(std::uint16_t number, float size, Color color) { return IconWidget::make(number, size, 1.5f, color); }

// ---- spacing ----

Flex flex_spacer() { return Flex::row().with_grow(1); }

// Used as a fixed gap as well as a box, for example sized_box(1, 38) as the vertical space under a
// large-scale page header.
Flex sized_box(float width, float height) {
    return Flex::row().with_width(FlexSize::px(width)).with_height(FlexSize::px(height));
}

// A full-width, fixed-height empty row for vertical spacing.
Flex spacer_row(float height) { return Flex::row().with_width(FlexSize::fill()).with_height(FlexSize::px(height)); }

// A box filled with the control colour; skeleton_grid builds its placeholder picture, avatar and
// text bars from these.
Flex filled_box(FlexSize width, float height, double radius, const Theme& theme) {
    return Flex::row()
        .with_width(width)
        .with_height(FlexSize::px(height))
        .with_background(Background::filled(theme.control, radius));
}

// A one-pixel full-width line in the border colour; settings_section puts one between its rows.
Flex divider(const Theme& theme) {
    return Flex::row()
        .with_width(FlexSize::fill())
        .with_height(FlexSize::px(1))
        .with_background(Background::filled(theme.border));
}

// A 4-pixel warning-coloured bar with a radius of 2. With no height given, no height is set, so
// its size is left to the parent; warning_row gives it a Fill cross alignment.
Flex warning_mark(const Theme& theme, std::optional<float> height) {
    Flex mark = Flex::column().with_width(FlexSize::px(4)).with_background(Background::filled(theme.warning, 2));
    if (height) mark = std::move(mark).with_height(FlexSize::px(*height));
    return mark;
}

// The content is set to grow and shrink, so it takes the row's width left after the mark and the
// 10-pixel gap.
Flex warning_row(const Theme& theme, std::string id, Flex content) {
    return Flex::row()
        .with_id(std::move(id))
        .with_width(FlexSize::fill())
        .with_gap(10)
        .with_cross_align(FlexAlign::Fill)
        .child(warning_mark(theme))
        .child(std::move(content).with_grow(1).with_shrink(1));
}

// ---- headers and states ----

Flex page_header(const Theme& theme, std::uint16_t icon_number, std::string_view title, std::string_view subtitle) {
    // The icon and title always come first, and the scale decides what follows.
    Flex row = Flex::row()
                   .with_width(FlexSize::fill())
                   .with_gap(10)
                   .with_cross_align(FlexAlign::Center)
                   .child(icon(icon_number, 22, theme.accent))
                   .child(label_text(title, 21));
    // At normal scale the subtitle is pushed to the right edge by a growing spacer. At large scale
    // the subtitle is not shown at all, and a 38-pixel gap follows the row instead.
    if (!is_large_scale(theme)) {
        return std::move(row).child(flex_spacer()).child(colored_label_text(subtitle, 13, theme.text_muted));
    }
    return Flex::column().with_width(FlexSize::fill()).child(std::move(row)).child(sized_box(1, 38));
}

// Centred on both axes, with 48 pixels of padding around an empty-state icon, a title and a muted
// body.
Flex empty_state(const Theme& theme, std::string_view title, std::string_view body) {
    return Flex::column()
        .with_width(FlexSize::fill())
        .with_gap(8)
        .with_padding(48)
        .with_cross_align(FlexAlign::Center)
        .with_main_align(FlexAlign::Center)
        .child(icon(kIconEmpty, 40, theme.text_muted))
        .child(label_text(title, 18))
        .child(colored_label_text(body, 13, theme.text_muted));
}

// ---- buttons ----

Flex icon_intent_button(const Theme& theme, const IntentQueue& queue, std::uint16_t icon_number, ControlIntent intent,
                        std::string id) {
    // A 40-by-40 square with the icon centred, and a hover colour from the theme's control_hover.
    return Flex::row()
        .with_width(FlexSize::px(40))
        .with_height(FlexSize::px(40))
        .with_cross_align(FlexAlign::Center)
        .with_main_align(FlexAlign::Center)
        .with_background(Background::filled(theme.control, theme.radius_control))
        .with_hover_background(Background::filled(theme.control_hover, theme.radius_control))
        .with_id(std::move(id))
        .with_intent(queue, std::move(intent))
        .child(icon(icon_number, 20, theme.text));
}

// A rounded button with optional icon and text. active picks the selected look.
Flex pill_button(const Theme& theme, const IntentQueue& queue, std::optional<std::uint16_t> icon_number,
                 std::string_view text, ControlIntent intent, bool active) {
    Flex pill = Flex::row().with_gap(8).with_padding_xy(16, 9).with_cross_align(FlexAlign::Center);
    Color content = theme.text;
    // When active, the background and hover both use the selection colour, so hovering does not
    // change it, and the contents switch to its contrast colour.
    if (active) {
        content = selection_text(theme);
        pill = std::move(pill)
                   .with_background(Background::filled(theme.selection, theme.radius_control))
                   .with_hover_background(Background::filled(theme.selection, theme.radius_control));
    } else {
        pill = std::move(pill)
                   .with_background(Background::filled(theme.control, theme.radius_control).with_border(1, theme.border))
                   .with_hover_background(
                       Background::filled(theme.control_hover, theme.radius_control).with_border(1, theme.border));
    }
    // The icon, if any, is added before the text, in the same colour as the text.
    if (icon_number) pill = std::move(pill).child(icon(*icon_number, 16, content));
    // The accessible label repeats the visible text.
    return std::move(pill)
        .child(colored_label_text(text, 14, content))
        .with_intent(queue, std::move(intent))
        .with_label(std::string(text));
}

Flex settings_button(const Theme& theme, const IntentQueue& queue, std::string id, std::string_view text,
                     ControlIntent intent, bool danger) {
    // danger swaps both the border and the text colour to theme.danger. The hover background has
    // no border, so the border does not show while hovered.
    const Color accent = danger ? theme.danger : theme.border;
    return Flex::row()
        .with_id(std::move(id))
        .with_padding_xy(13, 8)
        .with_cross_align(FlexAlign::Center)
        .with_main_align(FlexAlign::Center)
        .with_background(Background::filled(theme.control, theme.radius_control).with_border(1, accent))
        .with_hover_background(Background::filled(theme.control_hover, theme.radius_control))
        .with_intent(queue, std::move(intent))
        .with_label(std::string(text))
        .child(colored_label_text(text, 12.5f, danger ? theme.danger : theme.text));
}

// Finds the binding with queue_binding and passes it on to the full overload.
Flex queue_toggle_button(const Library& library, const Theme& theme, std::string_view video_id) {
    return queue_toggle_button(library, theme, video_id, queue_binding(library, video_id));
}

Flex queue_toggle_button(const Library& library, const Theme& theme, std::string_view video_id,
                         std::optional<vorn_actions::resource::ActionBinding> binding) {
    // The queued state picks the text and the colours. For a video that is not queued, the label
    // reads "Add to queue: shared watch queue".
    const bool queued = library.is_queued(video_id);
    const std::string_view text = queued ? "In queue" : "Add to queue";
    Color content = theme.text;
    Flex button = Flex::row()
                      .with_id(fmt::format("queue_btn_{}", video_id))
                      .with_gap(6)
                      .with_padding_xy(12, 8)
                      .with_cross_align(FlexAlign::Center)
                      .with_label(fmt::format("{}: shared watch queue", text));
    // Queued buttons use the selection colours, including selection_hover, and unqueued ones use
    // the bordered control look.
    if (queued) {
        content = selection_text(theme);
        button = std::move(button)
                     .with_background(Background::filled(theme.selection, theme.radius_control))
                     .with_hover_background(Background::filled(theme.selection_hover, theme.radius_control));
    } else {
        button =
            std::move(button)
                .with_background(Background::filled(theme.control, theme.radius_control).with_border(1, theme.border))
                .with_hover_background(
                    Background::filled(theme.control_hover, theme.radius_control).with_border(1, theme.border));
    }
    button = std::move(button).child(icon(kIconQueue, 15, content)).child(colored_label_text(text, 12.5f, content));
    // The binding is optional, and without one the button has no binding attached.
    if (binding) button = std::move(button).with_binding(std::move(*binding));
    return button;
}

// ---- settings ----

Flex settings_section(const Theme& theme, std::string_view title, std::vector<Flex> rows) {
    // The title is followed by an 8-pixel gap and then the rows, inside a raised, bordered panel.
    Flex section = Flex::column()
                       .with_width(FlexSize::fill())
                       .with_gap(2)
                       .with_padding_xy(20, 16)
                       .with_background(Background::filled(theme.raised, theme.radius).with_border(1, theme.border))
                       .child(label_text(title, 16.5f))
                       .child(sized_box(1, 8));
    // A divider goes only between rows, so three rows get two dividers, and an empty list leaves
    // just the title and gap.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) section = std::move(section).child(divider(theme));
        section = std::move(section).child(std::move(rows[i]));
    }
    return section;
}

// The text column grows, which pushes the trailing widget to the right edge. dimmed mutes only the
// title, since the description is always muted.
Flex settings_row(const Theme& theme, std::string_view title, std::string_view description,
                  vorn_ui::widget::WidgetPtr trailing, bool dimmed) {
    return Flex::row()
        .with_width(FlexSize::fill())
        .with_padding_xy(0, 10)
        .with_gap(16)
        .with_cross_align(FlexAlign::Center)
        .child(Flex::column()
                   .with_grow(1)
                   .with_gap(3)
                   .child(colored_label_text(title, 14.5f, dimmed ? theme.text_muted : theme.text))
                   .child(colored_label_text(description, 12.5f, theme.text_muted)))
        .child(std::move(trailing));
}

// Passes the Switch on as the trailing widget of settings_row.
Flex settings_switch_row(const Theme& theme, std::string_view title, std::string_view description,
                         widgets::Switch toggle, bool dimmed) {
    return settings_row(theme, title, description, std::move(toggle), dimmed);
}

// Same as the overload above, with dimmed set to false.
Flex settings_switch_row(const Theme& theme, std::string_view title, std::string_view description,
                         widgets::Switch toggle) {
    return settings_switch_row(theme, title, description, std::move(toggle), false);
}

// ---- videos ----

std::string video_meta_line(std::uint64_t views, std::string_view published, bool live) {
    // Up to two parts are joined with " • ".
    std::vector<std::string> parts;
    // A zero view count is left out, and a live video shows a watching count instead of a view
    // count.
    if (views != 0) parts.push_back(live ? watching_count_text(views) : view_count_text(views));
    // The published text is trimmed, and if it is blank afterwards it is dropped. With zero views
    // and a blank date, the result is an empty string.
    if (const std::string_view date = trim_white_space(published); !date.empty()) parts.emplace_back(date);
    return fmt::format("{}", fmt::join(parts, " • "));
}

Flex video_card(const Library& library, const Theme& theme, const IntentQueue& queue, const ImageStoreHandle& store,
                const Video& video) {
    // The title shown is the crowd-sourced one when crowd_titles allows it.
    const std::string& title = Library::display_title(video, crowd_titles(library));
    // Only the most recent history entry gets the progress bar. An empty history gives no bar on
    // any card.
    const bool watched_last = !library.history.empty() && library.history.front() == video.id;
    Thumbnail thumbnail = video_thumbnail(library, store, video, kCardThumbnailHeight)
                              .with_progress(watched_last ? std::optional<float>(kWatchedProgress) : std::nullopt);
    // At large scale a card spans the page, so the picture keeps its 16:9 shape instead of the
    // fixed height.
    if (is_large_scale(theme)) thumbnail = std::move(thumbnail).with_aspect_ratio(kPictureAspect);
    std::string meta = video_meta_line(video.views, video.published, video.live);
    const bool has_meta = !meta.empty();

    Flex details = Flex::column();
    // The large-scale layout shows title, channel and meta through LargeVideoMeta, with no avatar
    // or verified mark.
    if (is_large_scale(theme)) {
        details = Flex::column()
                      .with_width(FlexSize::fill())
                      .child(LargeVideoMeta(title, video.channel_name, std::move(meta)));
    } else {
        // An unknown channel gives null, and then the verified mark is left off.
        const Channel* channel = library.find_channel(video.channel_id);
        const bool verified = channel && channel->verified;
        // Full width, so that the growing name row has the text block's room.
        Flex channel_line = Flex::row()
                                .with_width(FlexSize::fill())
                                .with_gap(5)
                                .with_cross_align(FlexAlign::Center)
                                .child(Flex::row().with_grow(1).child(
                                    colored_label_text(video.channel_name, 12.5f, theme.text_muted)))
                                .child_if(verified, icon(kIconVerified, 12, theme.text_muted));
        // The avatar is 36 pixels wide, next to a growing column of title, channel line and
        // optional meta.
        details = Flex::row()
                      .with_width(FlexSize::fill())
                      .with_gap(10)
                      .with_cross_align(FlexAlign::Start)
                      .child(channel_avatar_for(library, store, video.channel_id, video.channel_name, 36))
                      .child(Flex::column()
                                 .with_grow(1)
                                 .with_gap(3)
                                 .child(label_text(title, 14.5f))
                                 .child(std::move(channel_line))
                                 .child_if(has_meta, colored_label_text(std::move(meta), 12.5f, theme.text_muted)));
    }
    // The whole card opens the video through OpenVideo, and its id is "video_card_" followed by
    // the video id.
    return Flex::column()
        .with_id(fmt::format("video_card_{}", video.id))
        .with_width(FlexSize::fill())
        .with_gap(9)
        .with_padding(6)
        .with_hover_background(Background::filled(theme.control_hover, theme.radius))
        .with_intent(queue, intent::OpenVideo{video.id})
        .with_label(fmt::format("Open video: {}", title))
        .child(std::move(thumbnail))
        .child(std::move(details));
}

// Every pointer in the span is dereferenced, so each must be non-null. The playlist overload skips
// null pointers instead.
std::vector<Flex> video_card(const Library& library, const Theme& theme, const IntentQueue& queue,
                             const ImageStoreHandle& store, std::span<const Video* const> videos) {
    std::vector<Flex> cards;
    cards.reserve(videos.size());
    for (const Video* video : videos) cards.push_back(video_card(library, theme, queue, store, *video));
    return cards;
}

// A compact one-line layout with a 160-pixel picture column and smaller text than the card. It has
// no avatar and no progress bar.
Flex video_row(const Library& library, const Theme& theme, const IntentQueue& queue, const ImageStoreHandle& store,
               const Video& video) {
    const std::string& title = Library::display_title(video, crowd_titles(library));
    std::string meta = video_meta_line(video.views, video.published, video.live);
    const bool has_meta = !meta.empty();
    return Flex::row()
        .with_id(fmt::format("video_row_{}", video.id))
        .with_width(FlexSize::fill())
        .with_gap(10)
        .with_padding(6)
        .with_cross_align(FlexAlign::Start)
        .with_hover_background(Background::filled(theme.control_hover, theme.radius_input))
        .with_intent(queue, intent::OpenVideo{video.id})
        .with_label(fmt::format("Open video: {}", title))
        .child(Flex::column()
                   .with_width(FlexSize::px(160))
                   .child(video_thumbnail(library, store, video, kRowThumbnailHeight)))
        .child(Flex::column()
                   .with_grow(1)
                   .with_gap(4)
                   .child(label_text(title, 13))
                   .child(colored_label_text(video.channel_name, 12, theme.text_muted))
                   .child_if(has_meta, colored_label_text(std::move(meta), 11.5f, theme.text_muted)));
}

// At large scale the cards stack in one column with a 24-pixel gap. Otherwise they go in a row
// with a minimum track of 300 and an 18-pixel gap.
Flex video_grid(const Theme& theme, std::string id, std::vector<Flex> cards) {
    if (is_large_scale(theme)) {
        return Flex::column()
            .with_id(std::move(id))
            .with_width(FlexSize::fill())
            .with_gap(24)
            .children_from(std::move(cards));
    }
    return Flex::row()
        .with_id(std::move(id))
        .with_width(FlexSize::fill())
        .with_min_track(300)
        .with_gap(18)
        .with_cross_align(FlexAlign::Start)
        .children_from(std::move(cards));
}

// Uses "video_grid" as the id.
Flex video_grid(const Theme& theme, std::vector<Flex> cards) { return video_grid(theme, "video_grid", std::move(cards)); }

// Builds count placeholder cards shaped like video_card. Each has a 169-high picture, a 36-pixel
// avatar box with radius 18, and three bars at 92%, 60% and 40% of the column width. Like
// video_card, it switches the picture to 16:9 at large scale.
Flex skeleton_grid(const Theme& theme, std::size_t count) {
    std::vector<Flex> cards;
    cards.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        cards.push_back(Flex::column()
                            .with_width(FlexSize::fill())
                            .with_gap(9)
                            .with_padding(6)
                            .child(is_large_scale(theme)
                                       ? filled_box(FlexSize::fill(), 169, theme.radius, theme)
                                             .with_height(FlexSize::automatic())
                                             .with_aspect_ratio(kPictureAspect)
                                       : filled_box(FlexSize::fill(), 169, theme.radius, theme))
                            .child(Flex::row()
                                       // Full width, so that the growing column of bars has room.
                                       .with_width(FlexSize::fill())
                                       .with_gap(10)
                                       .child(filled_box(FlexSize::px(36), 36, 18, theme))
                                       .child(Flex::column()
                                                  .with_grow(1)
                                                  .with_gap(7)
                                                  .child(filled_box(FlexSize::percent(0.92f), 12, 4, theme))
                                                  .child(filled_box(FlexSize::percent(0.60f), 11, 4, theme))
                                                  .child(filled_box(FlexSize::percent(0.40f), 11, 4, theme)))));
    }
    // Goes through video_grid, so placeholders follow the same large-scale layout as real cards.
    return video_grid(theme, std::move(cards));
}

// ---- playlists ----

Flex playlist_card(const Theme& theme, const IntentQueue& queue, const ImageStoreHandle& store,
                   const Playlist& playlist) {
    // A count the source did not give is left out: no badge, no count line.
    const std::optional<std::string> count = video_count_text(playlist.video_count);
    // A playlist has no duration of its own: its cover shows no time badge.
    Thumbnail picture =
        Thumbnail(playlist.seed, std::nullopt).with_height(kCardThumbnailHeight).with_image(store, playlist.thumbnail_url);
    // At large scale the aspect ratio sets the picture's shape, as in video_card.
    if (is_large_scale(theme)) picture = std::move(picture).with_aspect_ratio(kPictureAspect);
    // The cover is fixed at 169 pixels at normal scale. At large scale it is automatic, so the
    // picture's aspect ratio sets its height.
    Flex cover = Flex::column()
                     .with_width(FlexSize::fill())
                     .with_height(is_large_scale(theme) ? FlexSize::automatic() : FlexSize::px(kCardThumbnailHeight))
                     .child(std::move(picture));
    // The count badge is laid over the cover's bottom-right corner with 8 pixels of padding, on a
    // black background with alpha 200 out of 255.
    if (count) {
        const Color white = Color::white();
        cover = std::move(cover).child(Flex::column()
                                           .with_overlay(true)
                                           .with_width(FlexSize::fill())
                                           .with_height(FlexSize::fill())
                                           .with_cross_align(FlexAlign::End)
                                           .with_main_align(FlexAlign::End)
                                           .with_padding(8)
                                           .child(Flex::row()
                                                      .with_gap(5)
                                                      .with_padding_xy(8, 4)
                                                      .with_background(Background::filled(Color::rgba8(0, 0, 0, 200), 6))
                                                      .child(icon(kIconQueue, 12, white))
                                                      .child(colored_label_text(*count, 11, white))));
    }
    // The icon stands where a video card's avatar would be. The count line appears only when the
    // count is known, and value_or only feeds child_if a value.
    Flex details = Flex::row()
                       // Full width, so that the growing text column wraps at the card's width.
                       .with_width(FlexSize::fill())
                       .with_gap(10)
                       .child(icon(kIconQueue, 22, theme.accent))
                       .child(Flex::column()
                                  .with_grow(1)
                                  .with_gap(3)
                                  .child(label_text(playlist.title, 14.5f))
                                  .child(colored_label_text(fmt::format("{} • Playlist", playlist.channel_name), 12.5f,
                                                            theme.text_muted))
                                  .child_if(count.has_value(),
                                            colored_label_text(count.value_or(std::string()), 12.5f, theme.text_muted)));
    // Full width: in a start-aligned column (the large-scale grid) an
    // automatic width would shrink the card to its content.
    return Flex::column()
        .with_id(fmt::format("playlist_card_{}", playlist.id))
        .with_width(FlexSize::fill())
        .with_gap(9)
        .with_padding(6)
        .with_hover_background(Background::filled(theme.control_hover, theme.radius))
        .with_intent(queue, intent::OpenPlaylist{playlist.id})
        .with_label(fmt::format("Open playlist: {}", playlist.title))
        .child(std::move(cover))
        .child(std::move(details));
}

// Null entries are skipped, so the result can have fewer cards than the span.
std::vector<Flex> playlist_card(const Theme& theme, const IntentQueue& queue, const ImageStoreHandle& store,
                                std::span<const Playlist* const> playlists) {
    std::vector<Flex> cards;
    cards.reserve(playlists.size());
    for (const Playlist* p : playlists)
        if (p) cards.push_back(playlist_card(theme, queue, store, *p));
    return cards;
}

// ---- avatars ----

ChannelAvatar channel_avatar_for(const Library& library, const ImageStoreHandle& store, std::string_view channel_id,
                                 std::string_view channel_name, float size) {
    // An image is used only when the channel is found and its avatar address is not empty.
    const Channel* channel = library.find_channel(channel_id);
    if (channel && !channel->avatar_url.empty()) return ChannelAvatar(store, channel->avatar_url, channel_name, size);
    // Otherwise the avatar is built with no store and an empty address, from the name alone.
    return ChannelAvatar(std::nullopt, std::string(), channel_name, size);
}

// A 36-pixel avatar with no image, built from the name alone.
ChannelAvatar small_avatar(std::string_view name) { return ChannelAvatar(std::nullopt, std::string(), name, 36); }

// ---- the player ----

vorn_ui::widget::video_player::PlayerSetting player_setting(std::string id, std::uint32_t kind, std::string label,
                                                            std::int64_t value, std::vector<std::string> options,
                                                            std::size_t selected) {
    // The selected index is clamped into range, so three options with selected 7 give 2. With no
    // options the index is 0.
    const std::size_t index = options.empty() ? 0 : std::min(selected, options.size() - 1);
    return {std::move(id), kind, std::move(label), value, std::move(options), index};
}

}  // namespace sarn::screens
