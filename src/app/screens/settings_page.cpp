/*
 * Builds the settings page as one scrollable column of four settings sections: playback switches
 * and the quality chip, the skip-segment categories, the title and thumbnail switches, and device
 * sync. Each control reads its current value from `cx.library.settings` or the device-sync handle
 * while the page is built, and activating it appends an intent to `cx.intents`; nothing here
 * changes a setting directly, so a change shows only once the page is built again. The device-sync
 * section follows the handle's state, peers and failures, and its pairing field edits the shared
 * invite buffer in place. The overload without a time reads the system clock and passes the result
 * on to the one that takes a time.
 */
#include "sarn/app/screens/settings_page.h"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sarn/app/format.h"
#include "sarn/app/screens/blocks.h"
#include "sarn/app/screens/shell.h"
#include "sarn/sync/messages.h"
#include "vorn_ui/format.h"
#include "vorn_ui/icons.h"
#include "vorn_ui/widget/text_input.h"

namespace sarn::screens {

using vorn_ui::Color;
using vorn_ui::Theme;
using vorn_ui::widget::TextInput;
using widgets::Background;
using widgets::FlexAlign;
using widgets::Switch;

namespace {

constexpr std::uint16_t kIconDevices = vorn_ui::icons::code(vorn_ui::icons::Icon::Devices);       // 7
constexpr std::uint16_t kIconMonitor = vorn_ui::icons::code(vorn_ui::icons::Icon::Monitor);       // 9
constexpr std::uint16_t kIconKey = vorn_ui::icons::code(vorn_ui::icons::Icon::Key);               // 11
constexpr std::uint16_t kIconSettings = vorn_ui::icons::code(vorn_ui::icons::Icon::Settings);     // 26
constexpr std::uint16_t kIconChooser = vorn_ui::icons::code(vorn_ui::icons::Icon::ArrowUpRight);  // 42

// How many code points of the local key the key row shows before the ellipsis.
constexpr std::size_t kLocalKeyShown = 18;
// How many code points of a peer id make its fingerprint: the text the user compares and the
// suffix of the approve and revoke button ids.
constexpr std::size_t kFingerprintLength = 10;

// The first `count` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    // `end` is a byte offset and `seen` a code-point count; for "héllo" with count 2, 'h' moves
    // end to 1, the lead byte of 'é' to 2 and its continuation byte to 3, so the result is "hé", 3
    // bytes.
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        // Steps over one lead byte, then over every following byte whose top two bits are 10, so
        // the cut never falls inside a multi-byte sequence.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    // A count of 0 gives an empty view; a text shorter than `count` comes back whole. The view
    // points into `text`, so it lives only as long as `text` does.
    return text.substr(0, end);
}

// Copied into an owned string because the view from `first_chars` points into the peer record.
std::string fingerprint(const PeerRecord& peer) { return std::string(first_chars(peer.id, kFingerprintLength)); }

// The quality the chip asks for next: the entry after the current one,
// wrapping round; an unknown current value asks for "720p".
std::string next_quality(std::string_view current) {
    for (std::size_t i = 0; i < kAcceptedQualities.size(); ++i) {
        if (kAcceptedQualities[i] == current) {
            // The modulo wraps the last accepted entry round to the first, so pressing the chip
            // again and again cycles through every accepted quality.
            return std::string(kAcceptedQualities[(i + 1) % kAcceptedQualities.size()]);
        }
    }
    return "720p";
}

// ---- switches ----

struct SwitchRow {
    // Becomes the switch widget's id, so it stays the same when the value flips.
    std::string_view id;
    std::string_view title;  // also the switch's accessible label
    std::string_view description;
    // The flag read for the switch's state and carried by the ToggleSetting intent it queues.
    Setting setting;
};

// Shown in this order at the top of the playback section, before the quality row.
constexpr std::array kPlaybackSwitches = {
    SwitchRow{"switch_autoplay", "Autoplay next video", "Play the up-next video when this one ends.",
              Setting::Autoplay},
    SwitchRow{"switch_comments", "Show comments", "Load the comment section on the watch page.",
              Setting::ShowComments},
    SwitchRow{"switch_dislikes", "Show dislikes", "Display the crowdsourced dislike count (Return YouTube Dislike).",
              Setting::ReturnDislike},
};
// The segment master switch: shown first in its section and never dimmed, while the category rows
// below it stay active whether it is on or off.
constexpr SwitchRow kSponsorBlockSwitch{"switch_sponsorblock", "Enable SponsorBlock",
                                        "Use community segment data to mark and skip parts of videos.",
                                        Setting::SponsorBlock};
// The first entry is the master switch; `dearrow_section` dims the other two while it is off.
constexpr std::array kDeArrowSwitches = {
    SwitchRow{"switch_dearrow", "Enable DeArrow", "Use community branding in place of clickbait.", Setting::DeArrow},
    SwitchRow{"switch_dearrow_titles", "Replace clickbait titles",
              "Show community-submitted, factual titles instead of clickbait.", Setting::DeArrowTitles},
    SwitchRow{"switch_dearrow_thumbs", "Replace thumbnails",
              "Use neutral community thumbnails in place of clickbait frames.", Setting::DeArrowThumbnails},
};

// `dimmed` only changes the title to `text_muted`; the switch stays active and still queues its
// intent.
Flex switch_row(const PageContext& cx, const SwitchRow& row, bool dimmed) {
    const bool on = cx.library.settings.flag(row.setting);
    Switch toggle = Switch(on, intent::ToggleSetting{row.setting}, cx.intents)
                        .with_id(std::string(row.id))
                        .with_label(std::string(row.title));
    return settings_switch_row(cx.theme(), row.title, row.description, std::move(toggle), dimmed);
}

// ---- playback ----

Flex quality_row(const PageContext& cx) {
    const Theme& theme = cx.theme();
    // The intent below is worked out from this value while the page is built: for an accepted
    // quality it asks for the next entry, so each press moves one step, and the page must be built
    // again before another press moves further.
    const std::string& quality = cx.library.settings.preferred_quality;
    // Its id stays while its value changes, so the focus stays on it.
    Flex chip = Flex::row()
                    .with_id("quality_chip")
                    .with_gap(6)
                    .with_padding_xy(10, 6)
                    .with_cross_align(FlexAlign::Center)
                    .with_background(Background::filled(theme.control, theme.radius_input).with_border(1, theme.border))
                    .with_intent(cx.intents, intent::SetQuality{next_quality(quality)})
                    .with_label(fmt::format("Playback quality, currently {}", quality))
                    .child(colored_label_text(quality, 12.5f, theme.text))
                    .child(icon(kIconChooser, 12, theme.text_muted));
    // The chip goes through the templated `settings_row`, which moves it into an owned widget
    // pointer as the trailing control.
    return settings_row(theme, "Preferred quality", "Highest resolution to request when available.", std::move(chip),
                        false);
}

Flex playback_section(const PageContext& cx) {
    // Three switch rows, then the quality row; `settings_section` puts a divider between each two.
    std::vector<Flex> rows;
    for (const SwitchRow& row : kPlaybackSwitches) rows.push_back(switch_row(cx, row, false));
    rows.push_back(quality_row(cx));
    return settings_section(cx.theme(), "Playback", std::move(rows));
}

// ---- skip segments ----

constexpr std::array<std::string_view, kSponsorCategoryCount> kCategoryDescriptions = {
    "Paid promotion, paid referrals and direct advertisements.",
    "Unpaid/self promotion, merch, donations, charity.",
    "\"Like and subscribe\" reminders without other content.",
    "An interval without actual content — pause, animation, intro.",
    "Credits or when the video is over — endcards and outros.",
    "Quick recap of previous episodes or a preview of what's coming.",
    "Non-music sections in a music video — for music listening.",
    "Tangential scenes added only to lengthen the video.",
};

// The mode a chip shows: the stored entry, Skip when there is none. The
// master switch is not consulted: the chips show what is kept for later.
SponsorMode stored_mode(const PlaybackSettings& settings, SponsorCategory category) {
    // Looked up by the category's string key; a category with no stored entry reads as Skip.
    const auto found = settings.sponsor_categories.find(category_key(category));
    return found == settings.sponsor_categories.end() ? SponsorMode::Skip : found->second;
}

// Everything the mode chip varies by mode: the word it shows, which also ends its accessible
// label, its rest and hover backgrounds, and the word's colour.
struct ModeStyle {
    std::string_view word;
    Background rest;
    Background hover;
    Color text;
};

ModeStyle mode_style(const Theme& theme, SponsorMode mode) {
    const double r = theme.radius_control;
    switch (mode) {
        case SponsorMode::Skip:
            // Under the pointer the chip stays a selected control: its word keeps the
            // contrast colour of the selection, which `control_hover` would swallow.
            return {"Auto-skip", Background::filled(theme.selection, r), Background::filled(theme.selection_hover, r),
                    contrast_text_color(theme.selection)};
        // Show looks like an inactive pill: a bordered control that keeps its border on hover.
        case SponsorMode::Show:
            return {"Show", Background::filled(theme.control, r).with_border(1, theme.border),
                    Background::filled(theme.control_hover, r).with_border(1, theme.border), theme.text};
        case SponsorMode::Disabled:
            break;
    }
    // Disabled, and any mode the switch does not name, ends here: an unfilled outline at rest and
    // a filled hover, with the word muted.
    return {"Off", Background::outlined(1, theme.border, r),
            Background::filled(theme.control_hover, r).with_border(1, theme.border), theme.text_muted};
}

Flex category_row(const PageContext& cx, SponsorCategory category) {
    const Theme& theme = cx.theme();
    // The swatch colour comes from the category, not from the theme, so it looks the same in every
    // theme.
    const Rgb rgb = category_colour(category);
    const std::string_view label = category_label(category);
    // Styled from the stored mode, so the chip keeps showing each category's choice while the
    // master switch is off.
    const ModeStyle style = mode_style(theme, stored_mode(cx.library.settings, category));

    Flex swatch = Flex::row()
                      .with_width(FlexSize::px(14))
                      .with_height(FlexSize::px(14))
                      .with_background(Background::filled(Color::rgba8(rgb.r, rgb.g, rgb.b), 4));
    // The description is picked by the category's numeric value, so `kCategoryDescriptions` must
    // stay in the order of the enum; its size is tied to `kSponsorCategoryCount`.
    Flex block = Flex::row()
                     .with_gap(10)
                     .with_grow(1)
                     .with_cross_align(FlexAlign::Center)
                     .child(std::move(swatch))
                     .child(Flex::column()
                                .with_grow(1)
                                .with_gap(2)
                                .child(label_text(label, 14))
                                .child(colored_label_text(kCategoryDescriptions[static_cast<std::size_t>(category)],
                                                          12, theme.text_muted)));
    // A fixed 104 width keeps every chip the same size whatever its word, so the chips line up
    // down the section. Which mode comes next is decided by whatever handles CycleSegmentMode, not
    // here; the label reads like "{label}: Auto-skip".
    Flex chip = Flex::row()
                    .with_id(fmt::format("mode_{}", category_key(category)))
                    .with_width(FlexSize::px(104))
                    .with_padding_xy(12, 7)
                    .with_main_align(FlexAlign::Center)
                    .with_cross_align(FlexAlign::Center)
                    .with_background(style.rest)
                    .with_hover_background(style.hover)
                    .with_intent(cx.intents, intent::CycleSegmentMode{category})
                    .with_label(fmt::format("{}: {}", label, style.word))
                    .child(colored_label_text(style.word, 12.5f, style.text));
    // The text block grows, so the chip always sits at the right end of the full-width row.
    return Flex::row()
        .with_width(FlexSize::fill())
        .with_padding_xy(0, 8)
        .with_gap(16)
        .with_cross_align(FlexAlign::Center)
        .child(std::move(block))
        .child(std::move(chip));
}

Flex sponsorblock_section(const PageContext& cx) {
    std::vector<Flex> rows;
    rows.push_back(switch_row(cx, kSponsorBlockSwitch, false));
    // One row per entry of `kAllSponsorCategories`, in that order, below the master switch.
    for (SponsorCategory category : kAllSponsorCategories) rows.push_back(category_row(cx, category));
    return settings_section(cx.theme(), "SponsorBlock", std::move(rows));
}

Flex dearrow_section(const PageContext& cx) {
    // Read from the stored field rather than through `flag`, once for all three rows.
    const bool master_on = cx.library.settings.dearrow;
    std::vector<Flex> rows;
    for (const SwitchRow& row : kDeArrowSwitches) {
        // With the master switch off, every row but the master is dimmed; with it on, none is.
        rows.push_back(switch_row(cx, row, row.setting != Setting::DeArrow && !master_on));
    }
    return settings_section(cx.theme(), "DeArrow", std::move(rows));
}

// ---- device sync ----

Flex muted_box(const Theme& theme, std::string_view text) {
    return Flex::row()
        .with_width(FlexSize::fill())
        .with_padding(16)
        .with_background(Background::filled(theme.control, theme.radius_control))
        .child(colored_label_text(text, 12.5f, theme.text_muted));
}

// A row of the 42 × 42 icon tile, the heading over the handle's status text in a growing column,
// and a chip naming the sync state.
Flex device_header(const Theme& theme, const DeviceSyncHandle& device_sync) {
    Flex tile = Flex::row()
                    .with_width(FlexSize::px(42))
                    .with_height(FlexSize::px(42))
                    .with_main_align(FlexAlign::Center)
                    .with_cross_align(FlexAlign::Center)
                    .with_background(Background::filled(theme.tile, 12))
                    .child(icon(kIconDevices, 20, theme.accent));
    Flex state_chip =
        Flex::row()
            .with_padding_xy(10, 6)
            .with_background(Background::filled(theme.control, theme.radius_control).with_border(1, theme.border))
            .child(colored_label_text(device_sync_state_label(device_sync.state()), 12, theme.text_muted));
    return Flex::row()
        .with_width(FlexSize::fill())
        .with_gap(14)
        .with_cross_align(FlexAlign::Center)
        .child(std::move(tile))
        .child(Flex::column()
                   .with_grow(1)
                   .with_gap(3)
                   .child(label_text("Grayjay devices", 15))
                   .child(colored_label_text(device_sync.status_text(), 12, theme.text_muted)))
        .child(std::move(state_chip));
}

// Shows only the key's first 18 code points followed by an ellipsis.
Flex local_key_row(const Theme& theme, std::string_view key) {
    return Flex::row()
        .with_width(FlexSize::fill())
        .with_gap(10)
        .with_cross_align(FlexAlign::Center)
        .child(icon(kIconKey, 16, theme.accent_alt))
        .child(colored_label_text(fmt::format("This device · {}… · key held by desktop secret broker",
                                              first_chars(key, kLocalKeyShown)),
                                  12, theme.text_muted));
}

// Why the last pairing, approval or revocation failed, right under the
// field: where the user acted.
Flex act_failure_line(const Theme& theme, std::string_view why) {
    // The fixed id means the page has at most one such line.
    return warning_row(theme, "grayjay_act_failure", Flex::row().child(colored_label_text(why, 12.5f, theme.text)));
}

// Why the list of paired devices cannot be read or written: above the
// devices, for the whole list, never on one device's line.
Flex store_trouble_line(const Theme& theme, std::string_view why) {
    return warning_row(theme, "grayjay_store_trouble", Flex::row().child(colored_label_text(why, 12.5f, theme.text)));
}

Flex pairing_block(const PageContext& cx, const std::shared_ptr<PendingInvite>& invite,
                   const std::optional<std::string>& failure) {
    // The block is a column: heading, hint, the framed invite field, the failure line when there
    // is one, then the pair button.
    const Theme& theme = cx.theme();
    // The field edits the handle's buffer in place, so the invite never sits
    // in a root state; it is kept out of accessibility values and reviews.
    TextInput field = TextInput::local()
                          .with_id("grayjay_pairing_invite")
                          .with_external_buffer(invite)
                          .with_placeholder("grayjay:// pairing invite")
                          .with_label("Grayjay pairing invite")
                          .with_option(vorn_ui::widget::text_input::InputOption::Sensitive);
    // The runtime's field draws no box of its own: framed like the other input
    // rows, it reads as a place to paste into rather than as a caption.
    Flex field_box =
        Flex::row()
            .with_width(FlexSize::fill())
            .with_padding_xy(8, 8)
            .with_cross_align(FlexAlign::Center)
            .with_background(Background::filled(theme.control, theme.radius_input).with_border(1, theme.input_border))
            .child(std::move(field));
    return Flex::column()
        .with_width(FlexSize::fill())
        .with_gap(8)
        .child(label_text("Pair a device", 14))
        .child(colored_label_text("In Grayjay, open Sync → Add device, then paste its invite here.", 12,
                                  theme.text_muted))
        .child(std::move(field_box))
        .child_if(failure.has_value(), act_failure_line(theme, failure.value_or(std::string())))
        .child(settings_button(theme, cx.intents, "grayjay_pair", "Pair device", intent::PairDevice{}, false));
}

// One device as a card: the icon (19), the title (13.5) over the detail
// line (11.5, muted), then the card's button.
Flex device_card(const Theme& theme, Background background, std::uint16_t icon_number, Color icon_color,
                 std::string_view title, std::string detail, Flex button) {
    // The card takes the whole width; the text column grows, so the button always sits at the
    // right end.
    return Flex::row()
        .with_width(FlexSize::fill())
        .with_gap(12)
        .with_padding(12)
        .with_cross_align(FlexAlign::Center)
        .with_background(std::move(background))
        .child(icon(icon_number, 19, icon_color))
        .child(Flex::column()
                   .with_grow(1)
                   .with_gap(2)
                   .child(label_text(title, 13.5f))
                   .child(colored_label_text(std::move(detail), 11.5f, theme.text_muted)))
        .child(std::move(button));
}

Flex confirmation_card(const PageContext& cx, const PeerRecord& peer) {
    const Theme& theme = cx.theme();
    // The fingerprint appears in the detail text and in the button id; the ApproveDevice intent
    // carries the full peer id.
    const std::string print = fingerprint(peer);
    return device_card(theme, Background::filled(theme.tile, 12).with_border(1, theme.input_border), kIconKey,
                       theme.accent, "Confirm this device",
                       fmt::format("Fingerprint {} · verify it on Grayjay", print),
                       settings_button(theme, cx.intents, fmt::format("grayjay_approve_{}", print), "Approve",
                                       intent::ApproveDevice{peer.id}, false));
}

Flex approved_header(const PageContext& cx) {
    // The spacer pushes the sync button to the right end of the heading row.
    return Flex::row()
        .with_width(FlexSize::fill())
        .with_cross_align(FlexAlign::Center)
        .child(label_text("Approved devices", 14))
        .child(flex_spacer())
        .child(settings_button(cx.theme(), cx.intents, "grayjay_sync_now", "Sync now", intent::SyncDevices{}, false));
}

Flex approved_row(const PageContext& cx, const PeerRecord& peer, std::uint64_t now) {
    const Theme& theme = cx.theme();
    const std::string print = fingerprint(peer);
    // The revoke button takes the danger form; the detail line joins the fingerprint and the sync
    // text, for example "{print} · Not synced yet".
    return device_card(theme, Background::filled(theme.control, theme.radius_control), kIconMonitor, theme.text_muted,
                       peer.name, fmt::format("{} · {}", print, peer_sync_text(peer, now)),
                       settings_button(theme, cx.intents, fmt::format("grayjay_revoke_{}", print), "Revoke",
                                       intent::RevokeDevice{peer.id}, true));
}

// A device waiting for approval gets a card unless it was revoked meanwhile.
bool awaits_approval(const PeerRecord& peer) { return peer.pending_approval && !peer.revoked_at.has_value(); }

// The rows of the device-sync section keep the other sections' 10 above and
// below, so that their text and buttons do not touch the dividers.
std::vector<Flex> spaced(std::vector<Flex> rows) {
    // Each row is wrapped in a full-width column with 10 above and below; the reserve allocates
    // the output once.
    std::vector<Flex> out;
    out.reserve(rows.size());
    for (Flex& row : rows) {
        out.push_back(Flex::column().with_width(FlexSize::fill()).with_padding_xy(0, 10).child(std::move(row)));
    }
    return out;
}

Flex device_sync_section(const PageContext& cx, const DeviceSyncHandle& device_sync,
                         const std::shared_ptr<PendingInvite>& invite, std::uint64_t now) {
    const Theme& theme = cx.theme();
    std::vector<Flex> rows;
    rows.push_back(device_header(theme, device_sync));
    // When device sync is unavailable the section holds only the header and the explanation: no
    // key, no pairing field, no devices.
    if (device_sync.state() == DeviceSyncState::Unavailable) {
        rows.push_back(muted_box(theme,
                                 "Encrypted device sync is unavailable on this desktop. Ensure the desktop secret "
                                 "broker is available and unlocked, then reopen Sarn."));
        return settings_section(theme, "Device sync", spaced(std::move(rows)));
    }
    // A store problem comes above the key, the pairing field and every device, as the whole list's
    // notice.
    if (const auto& trouble = device_sync.store_trouble()) rows.push_back(store_trouble_line(theme, *trouble));
    if (const auto& key = device_sync.local_key()) rows.push_back(local_key_row(theme, *key));
    // Added whenever sync is available; the failure passed in is the last pairing, approval or
    // revocation failure, if any.
    rows.push_back(pairing_block(cx, invite, device_sync.device_act_failure()));
    // A first pass over the peers puts every confirmation card above the approved list, whatever
    // order the handle keeps them in.
    for (const PeerRecord& peer : device_sync.peers()) {
        if (awaits_approval(peer)) rows.push_back(confirmation_card(cx, peer));
    }
    bool any_approved = false;
    for (const PeerRecord& peer : device_sync.peers()) {
        if (!peer.is_approved()) continue;
        // The heading with the sync button goes in once, just before the first approved device,
        // and only when there is one.
        if (!any_approved) rows.push_back(approved_header(cx));
        any_approved = true;
        rows.push_back(approved_row(cx, peer, now));
    }
    // Over a list that could not be read, "no devices" would be a guess.
    if (!any_approved && !device_sync.store_trouble() && !device_sync.store_unread()) {
        rows.push_back(muted_box(theme, "No approved devices yet. Pairing requires confirmation on both devices."));
    }
    return settings_section(theme, "Device sync", spaced(std::move(rows)));
}

std::uint64_t system_now_unix_seconds() {
    // Wall-clock time, so a clock moved back can make it earlier than a stored sync time;
    // `peer_sync_text` handles that.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // `count()` is signed; a clock set before the epoch gives 0 rather than a wrapped huge value.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

std::string peer_sync_text(const PeerRecord& peer, std::uint64_t now_unix_seconds) {
    // An error wins over any sync time, so a device that once synced and then failed shows the
    // failure.
    if (peer.last_error) return fmt::format("Could not sync · {}", *peer.last_error);
    if (!peer.last_sync_at) return "Not synced yet";
    // A clock set back puts the last sync in the future: that is just now,
    // not an elapsed time wrapped round to centuries.
    const std::uint64_t last = *peer.last_sync_at;
    // For example now 1000 and last 940 give 60 seconds to `relative`; last 1200 gives 0.
    const std::uint64_t elapsed = now_unix_seconds > last ? now_unix_seconds - last : 0;
    return fmt::format("Last synced {}", vorn_ui::format::relative(elapsed));
}

vorn_ui::widget::scrollable::Scrollable settings_page(const PageContext& cx, const DeviceSyncHandle& device_sync,
                                                      const std::shared_ptr<PendingInvite>& invite) {
    // Reads the clock once, so every approved device on the page measures its age against the same
    // now.
    return settings_page(cx, device_sync, invite, system_now_unix_seconds());
}

vorn_ui::widget::scrollable::Scrollable settings_page(const PageContext& cx, const DeviceSyncHandle& device_sync,
                                                      const std::shared_ptr<PendingInvite>& invite,
                                                      std::uint64_t now_unix_seconds) {
    // A column at most 820 wide with 24 padding: the header with an empty subtitle, then the four
    // sections separated by spacer rows, and 24 at the end.
    Flex page = Flex::column()
                    .with_width(FlexSize::fill())
                    .with_max_width(820)
                    .with_padding(24)
                    .child(page_header(cx.theme(), kIconSettings, "Settings", ""))
                    .child(spacer_row(18))
                    .child(playback_section(cx))
                    .child(spacer_row(16))
                    .child(sponsorblock_section(cx))
                    .child(spacer_row(16))
                    .child(dearrow_section(cx))
                    .child(spacer_row(16))
                    .child(device_sync_section(cx, device_sync, invite, now_unix_seconds))
                    .child(spacer_row(24));
    // Wrapped in the shared page scroll container from the shell.
    return scroll_page(std::move(page));
}

}  // namespace sarn::screens
