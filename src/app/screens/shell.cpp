// The shell around every page: top bar, sidebar, action search overlay and
// the page scroll container.
#include "sarn/app/screens/shell.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "sarn/app/action_tree.h"
#include "sarn/app/format.h"
#include "sarn/app/palette_search.h"
#include "sarn/app/screens/blocks.h"
#include "vorn_ui/icons.h"
#include "vorn_ui/widget/text_input.h"

namespace sarn::screens {

namespace {

using vorn_ui::icons::Icon;
using vorn_ui::icons::code;
using vorn_ui::widget::TextInput;
using widgets::Background;
using widgets::FlexAlign;

constexpr float kTopBarHeight = 66.0f;
constexpr std::size_t kPaletteRows = 8;
// The top-bar search field and the palette input both carry this kind, so the two text inputs are
// tagged alike.
constexpr std::uint8_t kSearchInputKind = 2;

// A 40 × 40 box holding one icon, with the hover colour of a bar button.
Flex bar_button_box(const vorn_ui::Theme& theme, Icon which, std::string id) {
    // Only the look and the id are set here; each caller adds its own label, intent or binding, as
    // top_bar does for the menu toggle and the back button.
    return Flex::row()
        .with_id(std::move(id))
        .with_width(FlexSize::px(40))
        .with_height(FlexSize::px(40))
        .with_cross_align(FlexAlign::Center)
        .with_main_align(FlexAlign::Center)
        .with_hover_background(Background::filled(theme.control_hover, theme.radius_control))
        .child(icon(code(which), 20, theme.text));
}

// The text lives in the caller's TextState, so this function only lays out the field. The inner
// row with grow and shrink 1 gives the input whatever width the icon, the 10 px gap and the 16 px
// side padding leave.
Flex search_box(const vorn_ui::Theme& theme, const vorn_ui::local_state::TextState& search_text) {
    // The box takes the room before the spacer up to its 560: sharing it
    // evenly left a narrow window a field of a few letters beside empty space.
    return Flex::row()
        .with_grow(8)
        .with_shrink(1)
        .with_max_width(560)
        .with_height(FlexSize::px(42))
        .with_padding_xy(16, 0)
        .with_gap(10)
        .with_cross_align(FlexAlign::Center)
        .with_background(Background::filled(theme.control, theme.radius_control).with_border(1, theme.border))
        .child(icon(code(Icon::Search), 18, theme.text_muted))
        .child(Flex::row().with_grow(1).with_shrink(1).child(TextInput::from_state(search_text)
                                                                 .with_id("search_input")
                                                                 .with_kind(kSearchInputKind)
                                                                 .with_text_size(15)
                                                                 .with_placeholder("Search")));
}

// Always returns a row, empty when the library is live or the bar is compact, so top_bar can
// append it without a check. The pill appears only when the status is not live on a bar that is
// not compact.
Flex status_group(const PageContext& cx, bool compact) {
    const vorn_ui::Theme& theme = cx.theme();
    Flex group = Flex::row().with_gap(8).with_cross_align(FlexAlign::Center);
    if (cx.library.status.live || compact) return group;
    // The match is a case-sensitive substring test on the status text. A text such as "connecting
    // to server" gives the warning dot and "Connecting…", and a text without the lowercase
    // "connect" gives the muted dot and "Offline".
    const bool connecting = cx.library.status.text.find("connect") != std::string::npos;
    const vorn_ui::Color dot = connecting ? theme.warning : theme.text_muted;
    // The 8 × 8 box with a corner radius of 4 draws the status dot as a circle.
    return std::move(group).child(
        Flex::row()
            .with_gap(6)
            .with_padding_xy(10, 6)
            .with_cross_align(FlexAlign::Center)
            .with_background(Background::filled(theme.control, theme.radius_control))
            .child(Flex::row()
                       .with_width(FlexSize::px(8))
                       .with_height(FlexSize::px(8))
                       .with_background(Background::filled(dot, 4)))
            .child(colored_label_text(connecting ? "Connecting…" : "Offline", 12, theme.text_muted)));
}

// Lowercases byte by byte for the sidebar ids. Each byte goes through unsigned char first, because
// std::tolower needs a value that fits an unsigned char (or EOF).
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The key of a route that selects a sidebar entry; empty for the others.
std::string_view sidebar_key(const Route& route) {
    // No entry built in sidebar() has an empty key, so a route that returns "" (a watch page, for
    // one) highlights no sidebar item.
    switch (route.kind) {
        case Route::Kind::Home: return "home";
        case Route::Kind::Trending: return "trending";
        case Route::Kind::Subscriptions: return "subs";
        case Route::Kind::Queue: return "queue";
        case Route::Kind::History: return "history";
        case Route::Kind::Settings: return "settings";
        default: return "";
    }
}

// The row's id carries its position in the list, as in "palette_row_3", and a click queues
// OpenSearchResult with the entry's link. A channel's subtitle becomes "Channel · " plus its
// secondary text. A video with a duration gets the secondary text, a dot and the timecode; without
// one it gets the secondary text alone.
Flex palette_row(const vorn_ui::Theme& theme, const IntentQueue& queue, const PaletteEntry& entry, std::size_t index,
                 bool selected) {
    // Any kind other than the channel kind is treated as a video, both for the subtitle and for
    // the Play icon.
    const bool channel = entry.kind == kPaletteChannelKind;
    // A video's length that is not known is left out.
    const std::string subtitle = channel          ? fmt::format("Channel · {}", entry.secondary)
                                 : entry.duration ? fmt::format("{} · {}", entry.secondary,
                                                                timecode_from_secs(*entry.duration))
                                                  : entry.secondary;
    Flex row = Flex::row()
                   .with_id(fmt::format("palette_row_{}", index))
                   .with_width(FlexSize::fill())
                   .with_padding_xy(12, 9)
                   .with_gap(12)
                   .with_cross_align(FlexAlign::Center)
                   .with_hover_background(Background::filled(theme.control_hover, theme.radius_input));
    // The row the arrow keys picked: the hover colour, outlined so that it shows
    // in every theme.
    if (selected) {
        // The selected background is set after the hover background, so a selected row keeps its
        // outline while the same fill also serves as its hover colour.
        row = std::move(row).with_background(
            Background::filled(theme.control_hover, theme.radius_input).with_border(1, theme.focus_ring));
    }
    return std::move(row)
        .with_intent(queue, intent::OpenSearchResult{entry.link})
        .with_label(fmt::format("Open search result: {}", entry.title))
        .child(Flex::row()
                   .with_width(FlexSize::px(34))
                   .with_height(FlexSize::px(34))
                   .with_cross_align(FlexAlign::Center)
                   .with_main_align(FlexAlign::Center)
                   .with_background(Background::filled(theme.control, theme.radius_control))
                   .child(icon(code(channel ? Icon::Subscriptions : Icon::Play), 16, theme.text_muted)))
        .child(Flex::column()
                   .with_grow(1)
                   .with_shrink(1)
                   .with_gap(2)
                   .child(label_text(entry.title, 14))
                   .child(colored_label_text(subtitle, 12, theme.text_muted)))
        .child(icon(code(Icon::ArrowUpRight), 14, theme.text_muted));
}

// Shown alone in place of the result rows, for a blank query and for a query with no matches.
Flex palette_note(const vorn_ui::Theme& theme, std::string_view text) {
    return Flex::column()
        .with_width(FlexSize::fill())
        .with_padding(20)
        .with_cross_align(FlexAlign::Center)
        .child(colored_label_text(text, 13, theme.text_muted));
}

}  // namespace

// The children go in this order: the menu toggle, an optional back button, the search control, a
// spacer, the status group and the avatar. The spacer pushes the last two to the right edge. In
// compact mode the search box becomes an icon button that queues OpenActionSearch, and the status
// pill is dropped.
Flex top_bar(const PageContext& cx, bool can_go_back, const vorn_ui::local_state::TextState& search_text,
             bool compact) {
    const vorn_ui::Theme& theme = cx.theme();
    Flex toggle = bar_button_box(theme, Icon::Menu, "nav_toggle").with_label("Show or hide navigation");
    // The toggle gets a binding only when sidebar_binding returns one; otherwise it has only its
    // hover look and label.
    if (auto binding = sidebar_binding()) toggle = std::move(toggle).with_binding(std::move(*binding));

    Flex bar = Flex::row()
                   .with_width(FlexSize::fill())
                   .with_height(FlexSize::px(kTopBarHeight))
                   .with_padding_xy(20, 0)
                   .with_gap(16)
                   .with_cross_align(FlexAlign::Center)
                   .with_background(Background::filled(theme.chrome, 0).with_border(1, theme.border))
                   .child(std::move(toggle));
    if (can_go_back) {
        bar = std::move(bar).child(
            bar_button_box(theme, Icon::ArrowLeft, "back_btn").with_intent(cx.intents, intent::GoBack{}));
    }
    if (compact) {
        bar = std::move(bar).child(
            icon_intent_button(theme, cx.intents, code(Icon::Search), intent::OpenActionSearch{}, "compact_search"));
    } else {
        bar = std::move(bar).child(search_box(theme, search_text));
    }
    return std::move(bar).child(flex_spacer()).child(status_group(cx, compact)).child(small_avatar("You"));
}

// A wide item is a row with a 21 px icon and a 14 px label. A narrow one stacks a 22 px icon over
// an 11 px label. The id comes from the label, so "Subs" becomes "nav_subs". A selected item's ink
// is the contrast colour of the selection fill, and its hover fill is that same selection colour,
// so hovering over it changes nothing.
Flex sidebar_item(const vorn_ui::Theme& theme, std::uint16_t icon_number, std::string_view label, const Route& route,
                  bool selected, bool wide) {
    const vorn_ui::Color ink = selected ? contrast_text_color(theme.selection) : theme.text_muted;
    Flex item = wide ? Flex::row().with_padding_xy(14, 12).with_gap(12).with_cross_align(FlexAlign::Center)
                     : Flex::column()
                           .with_padding_xy(4, 8)
                           .with_gap(4)
                           .with_cross_align(FlexAlign::Center)
                           .with_main_align(FlexAlign::Center);
    item = std::move(item)
               .with_id("nav_" + lower(label))
               .with_label(std::string(label))
               .with_width(FlexSize::fill())
               .with_hover_background(Background::filled(selected ? theme.selection : theme.control_hover, theme.radius))
               .child(icon(icon_number, wide ? 21 : 22, ink))
               .child(colored_label_text(label, wide ? 14 : 11, ink));
    // The selected fill is the item's plain background, set on top of the hover background above.
    if (selected) item = std::move(item).with_background(Background::filled(theme.selection, theme.radius));
    // With no binding from route_binding, the item still draws but nothing here makes it navigate.
    if (auto binding = route_binding(route)) item = std::move(item).with_binding(std::move(*binding));
    return item;
}

// The sidebar counts as wide only above 86 px: at exactly 86 it is narrow and hides the app name.
// Each entry is selected when its route's key equals the key of the library's current route.
Flex sidebar(const PageContext& cx, double width) {
    const vorn_ui::Theme& theme = cx.theme();
    const bool wide = width > 86.0;
    const std::string_view current = sidebar_key(cx.library.route);
    struct Entry {
        std::string_view label;
        Icon icon;
        Route route;
    };
    // Settings is left out of this list because it sits below the spacer at the bottom; its
    // selection test compares against "settings" directly.
    const Entry entries[] = {
        {"Home", Icon::Home, Route::home()},
        {"Trending", Icon::Trending, Route::trending()},
        {"Subs", Icon::Subscriptions, Route::subscriptions()},
        {"Queue", Icon::List, Route::queue()},
        {"History", Icon::History, Route::history()},
    };
    Flex column = Flex::column()
                      .with_width(FlexSize::px(static_cast<float>(width)))
                      .with_height(FlexSize::fill())
                      .with_padding_xy(8, 14)
                      .with_gap(8)
                      .with_cross_align(FlexAlign::Center)
                      .with_background(Background::filled(theme.chrome, 0).with_border(1, theme.border))
                      .child(Flex::row()
                                 .with_width(FlexSize::px(44))
                                 .with_height(FlexSize::px(44))
                                 .with_cross_align(FlexAlign::Center)
                                 .with_main_align(FlexAlign::Center)
                                 .with_background(Background::filled(theme.accent, theme.radius))
                                 .child(icon(code(Icon::Play), 22, vorn_ui::Color::white())))
                      .child_if(wide, label_text("Sarn", 16))
                      .child(sized_box(1, 6));
    // The entries are drawn in array order, so reordering this array reorders the sidebar.
    for (const Entry& e : entries) {
        column = std::move(column).child(
            sidebar_item(theme, code(e.icon), e.label, e.route, sidebar_key(e.route) == current, wide));
    }
    return std::move(column)
        .child(flex_spacer())
        .child(sidebar_item(theme, code(Icon::Settings), "Settings", Route::settings(), current == "settings", wide));
}

// Takes the matches of palette_query from the library's palette source and cuts them to
// kPaletteRows. For example, 12 matches become the first 8.
std::vector<PaletteEntry> palette_rows(const Library& library) {
    PaletteSource source = palette_source_for(library);
    auto entries = palette_channel_matches(source, library, library.palette_query);
    if (entries.size() > kPaletteRows) entries.resize(kPaletteRows);
    return entries;
}

// Returns nullopt while the palette is closed, so the caller adds no overlay. Otherwise it builds
// a full-window scrim that holds a card, and a click on the scrim queues CloseActionSearch. The
// card itself queues OpenActionSearch, so a click on the card's free space does not ask to close.
std::optional<Flex> action_palette(const PageContext& cx, const vorn_ui::local_state::TextState& palette_text,
                                   std::optional<std::size_t> selected_row) {
    const Library& library = cx.library;
    if (!library.palette_open) return std::nullopt;
    const vorn_ui::Theme& theme = cx.theme();

    // The rows are computed even for a blank query, although only the non-blank branch below draws
    // them.
    const auto entries = palette_rows(library);

    Flex search_row =
        Flex::row()
            .with_width(FlexSize::fill())
            .with_height(FlexSize::px(46))
            .with_padding_xy(14, 0)
            .with_gap(10)
            .with_cross_align(FlexAlign::Center)
            .with_background(Background::filled(theme.control, theme.radius_input).with_border(1, theme.input_border))
            .child(icon(code(Icon::Search), 18, theme.accent))
            .child(Flex::row().with_grow(1).with_shrink(1).child(TextInput::from_state(palette_text)
                                                                     .with_id("palette_input")
                                                                     .with_kind(kSearchInputKind)
                                                                     .with_text_size(16)
                                                                     .with_placeholder("Search videos and channels…")))
            .child(Flex::row()
                       .with_padding_xy(7, 3)
                       .with_background(Background::filled(theme.control, theme.radius_control))
                       .child(colored_label_text("Ctrl K", 11, theme.text_muted)));

    Flex list = Flex::column().with_width(FlexSize::fill()).with_gap(2);
    // Blank means empty or only whitespace. Since this is checked before entries.empty(), a query
    // of spaces shows the hint and never "No matches".
    const bool blank = library.palette_query.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    if (blank) {
        list = std::move(list).child(palette_note(theme, "Type to search across Sarn"));
    } else if (entries.empty()) {
        list = std::move(list).child(palette_note(theme, "No matches"));
    } else {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // selected_row is an optional: nullopt equals no index, so with no selection no row is
            // outlined.
            list = std::move(list).child(palette_row(theme, cx.intents, entries[i], i, selected_row == i));
        }
    }

    Flex card = Flex::column()
                    .with_id("palette_card")
                    .with_width(FlexSize::percent(0.94f))
                    .with_max_width(560)
                    .with_gap(10)
                    .with_padding(14)
                    .with_background(Background::filled(theme.raised, theme.radius).with_border(1, theme.border))
                    .with_intent(cx.intents, intent::OpenActionSearch{})
                    .with_label("Action search dialog")
                    .child(std::move(search_row))
                    .child(divider(theme))
                    .child(std::move(list));

    return Flex::column()
        .with_id("palette_scrim")
        .with_width(FlexSize::fill())
        .with_height(FlexSize::fill())
        .with_padding_edges(0, 96, 0, 96)
        .with_cross_align(FlexAlign::Center)
        .with_main_align(FlexAlign::Start)
        .with_background(Background::filled(vorn_ui::Color::rgba8(0, 0, 0, 140)))
        .with_intent(cx.intents, intent::CloseActionSearch{})
        .with_label("Close action search")
        .child(std::move(card));
}

// Each page is wrapped here, so all pages share one set of scroll settings. with_block(true) is
// set on the page before it becomes the scroll child.
vorn_ui::widget::scrollable::Scrollable scroll_page(Flex page) {
    return vorn_ui::widget::scrollable::Scrollable::with_child(std::move(page).with_block(true))
        .with_settings(24.0f, 0.9f, 0.9f, 0.92f);
}

// Returns nullopt when none of the seven optional notices is set. Otherwise it gives one block per
// present notice: a title in the warning colour over the notice's own text. The blocks are drawn
// in a fixed order (library, history, records, identity) that differs from the order of the check,
// so a new notice needs both a term in the check and a block below.
std::optional<Flex> storage_notices(const PageContext& cx) {
    const Library& library = cx.library;
    if (!library.library_notice && !library.library_save_notice && !library.records_notice &&
        !library.records_save_notice && !library.history_notice && !library.history_save_notice &&
        !library.identity_notice) {
        return std::nullopt;
    }
    const vorn_ui::Theme& theme = cx.theme();
    // Captures theme by reference; this works because the lambda is used only within this call.
    auto notice = [&](std::string id, std::string_view title, const std::string& body) {
        return Flex::column()
            .with_id(std::move(id))
            .with_width(FlexSize::fill())
            .with_gap(4)
            .child(colored_label_text(title, 14, theme.warning))
            .child(colored_label_text(body, 12.5f, theme.text_muted));
    };
    Flex column = Flex::column()
                      .with_id("storage_notices")
                      .with_width(FlexSize::fill())
                      .with_gap(10)
                      .with_padding(14)
                      .with_background(Background::filled(theme.raised, 0));
    if (library.library_notice) {
        column = std::move(column).child(
            notice("library_notice", "Library changes are not being saved", *library.library_notice));
    }
    if (library.library_save_notice) {
        column = std::move(column).child(
            notice("library_save_notice", "Library changes not saved yet", *library.library_save_notice));
    }
    if (library.history_notice) {
        column = std::move(column).child(
            notice("history_notice", "Watching is not being recorded", *library.history_notice));
    }
    if (library.history_save_notice) {
        column = std::move(column).child(
            notice("history_save_notice", "Watch history not saved yet", *library.history_save_notice));
    }
    if (library.records_notice) {
        column = std::move(column).child(
            notice("records_notice", "Saved video details unavailable", *library.records_notice));
    }
    if (library.records_save_notice) {
        column = std::move(column).child(
            notice("records_save_notice", "Video details not saved yet", *library.records_save_notice));
    }
    if (library.identity_notice) {
        column = std::move(column).child(
            notice("identity_notice", "Watch history starts anew", *library.identity_notice));
    }
    return column;
}

// Unlike storage_notices, this always returns a row, and the caller picks its id.
Flex passing_notice(const PageContext& cx, std::string id, std::string_view text) {
    const vorn_ui::Theme& theme = cx.theme();
    // A mark in the warning colour, then the text, which wraps in a narrow window.
    return Flex::row()
        .with_id(std::move(id))
        .with_width(FlexSize::fill())
        .with_gap(10)
        .with_padding_edges(14, 10, 14, 10)
        .with_cross_align(FlexAlign::Center)
        .with_background(Background::filled(theme.raised, 0))
        .child(warning_mark(theme, 18))
        .child(colored_label_text(text, 13, theme.text));
}

}  // namespace sarn::screens
