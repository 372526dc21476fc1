// What became of an act is said where the user acted: a pairing, approval or
// revocation beside the settings page's pairing field (never among the watch
// page's notices), a Share's copy only once the clipboard holds the link, and
// a channel page that could not load says why above what is known of the
// channel, with the control that subscribes again, and a playlist page that
// could not load says why under what is known of the playlist, never that it
// is loading.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "live_on_disk.h"
#include "page_test_support.h"
#include "root_harness.h"
#include "sarn/app/action_tree.h"
#include "sarn/app/failure_text.h"
#include "sarn/app/screens/browse_pages.h"
#include "sarn/sync/base64.h"
#include "test_dir.h"
#include "vorn_ui/format.h"
#include "vorn_ui/text_selection/clipboard.h"

namespace sarn {
namespace {

using screens::test::channel_record;
using screens::test::find_id;
using screens::test::has_text;
using screens::test::playlist_record;
using screens::test::video_record;
using test::controlled_sync;
using test::go;
using test::kValidInvite;
using test::page_text;
using test::quiet_options;
using test::RootHarness;
using test::shows;
using test::take;
using vorn_test::TempDir;

// ---- pairing, approval and revocation ----

void set_field(const DeviceSyncHandle& handle, std::string_view text) {
    std::lock_guard lock(handle.pending_invite()->mutex);
    handle.pending_invite()->text = std::string(text);
}

std::string field_of(const DeviceSyncHandle& handle) {
    std::lock_guard lock(handle.pending_invite()->mutex);
    return handle.pending_invite()->text;
}

// The line beside the pairing field, when the settings page shows one.
std::optional<std::string> failure_shown(SarnApp& app) {
    const auto* line = find_id(*app.page_tree(), "grayjay_act_failure");
    if (line == nullptr) return std::nullopt;
    const auto texts = screens::test::texts_of(*line);
    return texts.empty() ? std::string() : texts.front();
}

void post(test::SyncPeer& worker, DeviceSyncState state, std::string message, std::optional<DeviceAct> act) {
    ASSERT_TRUE(worker.events.try_send(sync_event::Status{SyncStatusEvent{"key", std::move(message), {}, state, act}}));
}

// What a refused invite says: what is wrong with it and what to paste instead.
constexpr std::string_view kPasteFirst =
    "Paste a pairing invite first. In Grayjay, open Sync → Add device and copy the invite it shows.";
constexpr std::string_view kNotAnInvite =
    "That is not a Grayjay pairing invite. In Grayjay, open Sync → Add device and copy the invite it shows: it "
    "begins with grayjay://.";
constexpr std::string_view kCannotBeRight =
    "That invite names a device key, address or port that cannot be right. Copy it again from Grayjay's Sync → Add "
    "device screen and paste it here.";
constexpr std::string_view kCut =
    "That invite is cut short: its end is missing. Copy the whole invite again from Grayjay's Sync → Add device "
    "screen and paste all of it.";

TEST(SaidWhereActed, PairDeviceRefusesWhatCannotPairBesideTheFieldAndKeepsAMistypedInvite) {
    const struct {
        const char* name;
        std::string field;
        std::optional<std::string> said;  // none: the invite went to the worker
        std::string left;                 // what the field holds afterwards
    } cases[] = {
        {"empty", "", std::string(kPasteFirst), ""},
        {"only blanks", "  \n ", std::string(kPasteFirst), "  \n "},
        {"not base64", "grayjay://sync/%%%", std::string(kNotAnInvite), "grayjay://sync/%%%"},
        {"a short key", R"({"publicKey":"AAAA","addresses":["127.0.0.1"],"port":12315})", std::string(kCannotBeRight),
         R"({"publicKey":"AAAA","addresses":["127.0.0.1"],"port":12315})"},
        {"no port", "grayjay://sync/eyJwdWJsaWNLZXkiOiJBQUFBIiwiYWRkcmVzc2VzIjpbIjEyNy4wLjAuMSJdfQ==",
         std::string(kNotAnInvite), "grayjay://sync/eyJwdWJsaWNLZXkiOiJBQUFBIiwiYWRkcmVzc2VzIjpbIjEyNy4wLjAuMSJdfQ=="},
        {"an invite that decodes", std::string(kValidInvite), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [handle, worker] = controlled_sync();
        set_field(handle, c.field);
        RootHarness h(SarnApp::create(quiet_options()).with_device_sync(std::move(handle)).with_route(Route::settings()));
        h.frame();
        (void)worker.commands.try_receive();  // the first frame's sync pass
        h.run({intent::PairDevice{}});
        EXPECT_EQ(h.app().device_sync().device_act_failure(), c.said);
        EXPECT_EQ(field_of(h.app().device_sync()), c.left);
        EXPECT_EQ(h.perform_invocations(), c.said ? 0 : 1);
        h.frame();
        EXPECT_EQ(failure_shown(h.app()), c.said);
        EXPECT_TRUE(h.app().library().notices.empty()) << "said among the watch page's notices";
        if (c.said) {
            EXPECT_EQ(h.app().accessibility()->announcement, c.said);
            // Beside the field: under its box, above the Pair button.
            const auto rows = screens::test::dump_tree(h.app());
            const auto field = screens::test::find_id(rows, "grayjay_pairing_invite");
            const auto line = screens::test::find_id(rows, "grayjay_act_failure");
            const auto button = screens::test::find_id(rows, "grayjay_pair");
            ASSERT_TRUE(field && line && button);
            EXPECT_GT(line->rect.y0, field->rect.y1);
            EXPECT_LT(line->rect.y1, button->rect.y0);
            EXPECT_LT(line->rect.y0 - field->rect.y1, 24);
        } else {
            auto sent = worker.commands.try_receive();
            ASSERT_TRUE(sent.has_value());
            EXPECT_EQ(std::get<sync_command::Pair>(*sent).invite, kValidInvite);
        }
    }
}

// A mistyped, cut or wrong invite is refused beside the field in the user's
// words: what is wrong with it and what to paste instead. No decoder's text
// reaches the window, the invite stays in the field to be mended, and nothing
// goes to the worker.
TEST(NothingLeftBehind, AMistypedOrCutInviteSaysWhatIsWrongAndWhatToPaste) {
    // The valid invite as a Grayjay link: URL-safe base64 without padding.
    const std::string json(kValidInvite);
    std::string encoded = encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    for (char& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::erase(encoded, '=');
    const std::string link = "grayjay://sync/" + encoded;
    const struct {
        const char* name;
        std::string field;
        std::string said;
    } cases[] = {
        {"empty", "", std::string(kPasteFirst)},
        {"abc", "abc", std::string(kNotAnInvite)},
        {"a link cut in the middle", link.substr(0, link.size() * 2 / 3), std::string(kCut)},
        {"a link cut one letter past a group", link.substr(0, 15 + 4 * 20 + 1), std::string(kCut)},
        {"its JSON cut", json.substr(0, json.size() - 12), std::string(kCut)},
        {"a web address", "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
         "That is a web link, not a Grayjay pairing invite. In Grayjay, open Sync → Add device and copy the invite it "
         "shows: it begins with grayjay://."},
        {"another app's link", "otherapp://pair?code=1234",
         "That is another app's link, not a Grayjay pairing invite. In Grayjay, open Sync → Add device and copy the "
         "invite it shows: it begins with grayjay://."},
        {"far too long", std::string(16385, 'A'),
         "That text is too long to be a pairing invite. In Grayjay, open Sync → Add device and copy the invite it "
         "shows, then paste only that."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [handle, worker] = controlled_sync();
        set_field(handle, c.field);
        RootHarness h(SarnApp::create(quiet_options()).with_device_sync(std::move(handle)).with_route(Route::settings()));
        h.frame();
        (void)worker.commands.try_receive();  // the first frame's sync pass
        h.run({intent::PairDevice{}});
        EXPECT_EQ(h.perform_invocations(), 0);
        h.frame();
        const auto shown = failure_shown(h.app());
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, c.said);
        for (const char* library_word : {"json", "exception", "parse", "base64", "pairing failed", "blob"}) {
            EXPECT_EQ(shown->find(library_word), std::string::npos) << library_word;
        }
        EXPECT_EQ(field_of(h.app().device_sync()), c.field);
        EXPECT_FALSE(worker.commands.try_receive().has_value());
    }
    // The link itself pairs.
    auto [handle, worker] = controlled_sync();
    set_field(handle, link);
    RootHarness h(SarnApp::create(quiet_options()).with_device_sync(std::move(handle)).with_route(Route::settings()));
    h.frame();
    (void)worker.commands.try_receive();
    h.run({intent::PairDevice{}});
    EXPECT_EQ(h.perform_invocations(), 1);
    EXPECT_EQ(h.app().device_sync().device_act_failure(), std::nullopt);
}

TEST(SaidWhereActed, WhatTheWorkerSaysOfADeviceActShowsBesideTheField) {
    auto [handle, worker] = controlled_sync();
    RootHarness h(SarnApp::create(quiet_options()).with_device_sync(std::move(handle)).with_route(Route::settings()));
    h.frame();
    const struct {
        DeviceSyncState state;
        std::string message;
        std::optional<DeviceAct> act;
        std::optional<std::string> shown;
    } steps[] = {
        {DeviceSyncState::Pairing, "Waiting for approval on the other device…", DeviceAct::Pair, std::nullopt},
        {DeviceSyncState::NeedsAttention, "pairing failed: peer refused authorization", DeviceAct::Pair,
         "pairing failed: peer refused authorization"},
        // A pass's outcome is the devices' lines' to say: the pairing's stays.
        {DeviceSyncState::Syncing, "Syncing approved devices…", std::nullopt,
         "pairing failed: peer refused authorization"},
        {DeviceSyncState::NeedsAttention, "1 device operation(s) failed.", std::nullopt,
         "pairing failed: peer refused authorization"},
        {DeviceSyncState::Ready, "Device approved. Sync is ready.", DeviceAct::Approve, std::nullopt},
        {DeviceSyncState::NeedsAttention, "peer store error: the disk is full", DeviceAct::Revoke,
         "peer store error: the disk is full"},
        {DeviceSyncState::Ready, "Device revoked. Its key can no longer sync.", DeviceAct::Revoke, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.message);
        post(worker, step.state, step.message, step.act);
        h.frame();
        EXPECT_EQ(failure_shown(h.app()), step.shown);
    }
    EXPECT_TRUE(h.app().library().notices.empty());

    // A new act clears the old one's failure as it goes out.
    post(worker, DeviceSyncState::NeedsAttention, "pairing failed: peer refused authorization", DeviceAct::Pair);
    h.frame();
    set_field(h.app().device_sync(), kValidInvite);
    h.run({intent::PairDevice{}});
    h.frame();
    EXPECT_EQ(failure_shown(h.app()), std::nullopt);
}

TEST(SaidWhereActed, ADeviceActThatCannotGoOutIsSaidBesideTheFieldAndLosesNoInvite) {
    // A worker that takes no more commands: the invite that was not sent goes
    // back into the field.
    auto [handle, worker] = controlled_sync();
    set_field(handle, kValidInvite);
    RootHarness h(SarnApp::create(quiet_options()).with_device_sync(std::move(handle)).with_route(Route::settings()));
    h.frame();
    { const auto gone = std::move(worker.commands); }
    h.run({intent::PairDevice{}});
    EXPECT_EQ(field_of(h.app().device_sync()), "");  // taken for its invocation
    EXPECT_EQ(h.perform_invocations(), 1);
    h.frame();
    EXPECT_EQ(failure_shown(h.app()), std::string(kPairingBusyText));
    EXPECT_EQ(field_of(h.app().device_sync()), kValidInvite);

    // Approving or revoking a device the handle does not list.
    const struct {
        ControlIntent intent;
        std::string said;
    } refused[] = {
        {intent::ApproveDevice{"gone"}, "Device approval is unavailable"},
        {intent::RevokeDevice{"gone"}, "Device revocation is unavailable"},
    };
    for (const auto& c : refused) {
        h.run({c.intent});
        h.frame();
        EXPECT_EQ(failure_shown(h.app()), c.said);
    }
    EXPECT_TRUE(h.app().library().notices.empty());
}

// ---- Share ----

TEST(SaidWhereActed, ShareSaysLinkCopiedOnceTheClipboardHoldsItAndAwayFromTheWatchPageAtTheTop) {
    const Library library = Library::sample();
    const std::string id = library.videos.front().id;
    const std::string said = "Link copied: " + std::string(kShareLinkOrigin) + id;
    for (const Route& route : {Route::watch(id), Route::home()}) {
        SCOPED_TRACE(route.kind == Route::Kind::Watch ? "watch page" : "home");
        RootHarness h(SarnApp::create(quiet_options()).with_library(library).with_route(route));
        h.frame();
        ASSERT_TRUE(h.app()
                        .perform_operation({1, std::string(kOperationKind), encode_json(SarnOperation{operation::Share{id}})})
                        .is_handled());
        h.frame();
        // Without a window the clipboard is the process's: the copy landed.
        EXPECT_EQ(vorn_ui::text_selection::clipboard_text(), std::string(kShareLinkOrigin) + id);
        ASSERT_FALSE(h.app().library().notices.empty());
        EXPECT_EQ(h.app().library().notices.front(), said);
        const bool watch = route.kind == Route::Kind::Watch;
        EXPECT_EQ(h.app().clipboard_notice(), watch ? std::nullopt : std::optional<std::string_view>(said));
        EXPECT_EQ(find_id(*h.app().page_tree(), "copy_notice") != nullptr, !watch);
    }
}

// ---- a channel page that could not load ----

TEST(SaidWhereActed, AChannelPageThatCouldNotLoadSaysWhyAboveWhatIsKnown) {
    const struct {
        const char* name;
        bool record;                // the Library holds the channel
        bool videos;                // videos of the channel are known
        std::string name_shown;
    } cases[] = {
        {"a record", true, true, "Gone Channel"},
        {"only its videos", false, true, "Channel UCgone"},
        {"nothing", false, false, "UCgone"},
    };
    const std::string why = channel_failure_text(FetchFailure{"yt-dlp failed: ERROR: HTTP Error 404: Not Found", false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        if (c.record) library.channels = {channel_record("UCgone", "Gone Channel", 1200)};
        if (c.videos) library.videos = {video_record("g1", "UCgone"), video_record("other", "UCelse")};
        library.channel_errors["UCgone"] = why;
        screens::test::Built built(library, [](const screens::PageContext& cx) {
            return screens::channel_page(cx, "UCgone");
        });
        const auto texts = screens::test::texts_of(built.page());
        ASSERT_GE(texts.size(), 3u);
        // The line first, then the channel with its Subscribe control.
        EXPECT_EQ(texts[0], kChannelFailedTitle);
        EXPECT_EQ(texts[1], why);
        EXPECT_EQ(texts[2], c.name_shown);
        EXPECT_NE(screens::test::find_control(built.page(), "Subscribe"), nullptr);
        EXPECT_EQ(screens::test::ids_with_prefix(built.page(), "video_card_"),
                  c.videos ? std::vector<std::string>{"video_card_g1"} : std::vector<std::string>{});
    }
    // Without a failure an unknown channel is still not found.
    screens::test::Built unknown(Library{}, [](const screens::PageContext& cx) { return screens::channel_page(cx, "UCgone"); });
    EXPECT_TRUE(has_text(unknown.page(), "Channel not found"));
}

TEST(SaidWhereActed, FailureTextsOfAChannelPage) {
    const struct {
        std::string (*text_of)(const FetchFailure&);
        FetchFailure failure;
        std::string text;
    } cases[] = {
        {channel_failure_text,
         {"yt-dlp failed: ERROR: HTTP Error 404: Not Found", false},
         "The channel's page couldn't be fetched right now. Try opening it again later. Details: yt-dlp failed: "
         "ERROR: HTTP Error 404: Not Found"},
        {channel_failure_text, {"could not connect (Connection refused)", true}, std::string(kOfflineChannelText)},
        {playlist_failure_text,
         {"yt-dlp failed: ERROR: HTTP Error 404: Not Found", false},
         "The playlist couldn't be fetched right now. Try opening it again later. Details: yt-dlp failed: "
         "ERROR: HTTP Error 404: Not Found"},
        {playlist_failure_text, {"could not connect (Connection refused)", true},
         "You're offline. Reconnect, then open the playlist again."},
        {playlist_failure_text, {"", false}, "The playlist couldn't be fetched right now. Try opening it again later."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text_of(c.failure), c.text);
}

// A result as the worker sends it, and the page built again as the frame
// after a changing result builds it.
void answer(RootHarness& h, FetchResult result) {
    take(h, std::move(result));
    go(h, h.app().library().route);
}

TEST(SaidWhereActed, AnUnsubscribeOnAChannelPageThatCouldNotLoadCanBeUndoneThere) {
    TempDir data;
    test::LiveOnDisk live(data.path());
    std::vector<std::uint8_t> saved;
    {
        // Subscribed, with the channel's record kept.
        RootHarness h(live.app());
        h.frame();
        h.apply_shared(action::SetSubscription{"UCgone", true});
        h.frame();
        take(h, FetchResult{FetchResult::ChannelPage{channel_record("UCgone", "Gone Channel", 1200), {}}});
        h.app().finish_record_writes();
        saved = h.document().save();
    }
    // After a restart the channel is a kept record only; its page's load fails.
    RootHarness h(live.app());
    h.reopen(saved);
    h.run({intent::OpenCreator{"UCgone"}});
    h.frame();
    EXPECT_TRUE(shows(h.app(), "Gone Channel")) << page_text(h.app());
    EXPECT_FALSE(shows(h.app(), kChannelFailedTitle)) << "said before the load failed";
    sarn::Channel asked;
    asked.id = "UCgone";
    answer(h, FetchResult{FetchResult::ChannelPage{asked, {}, FetchFailure{"yt-dlp failed: ERROR: HTTP Error 404", false}}});
    EXPECT_TRUE(shows(h.app(), kChannelFailedTitle)) << page_text(h.app());
    EXPECT_TRUE(shows(h.app(), "HTTP Error 404")) << page_text(h.app());
    EXPECT_TRUE(shows(h.app(), "Subscribed")) << page_text(h.app());

    // Unsubscribed there, the page stays, and subscribes again.
    for (const bool subscribed : {false, true}) {
        SCOPED_TRACE(subscribed ? "subscribe again" : "unsubscribe");
        h.run({intent::ToggleSubscription{"UCgone"}});
        h.frame();
        h.frame();
        EXPECT_EQ(h.app().library().is_subscribed("UCgone"), subscribed);
        EXPECT_FALSE(shows(h.app(), "Channel not found")) << page_text(h.app());
        EXPECT_TRUE(shows(h.app(), "Gone Channel")) << page_text(h.app());
        EXPECT_TRUE(shows(h.app(), kChannelFailedTitle)) << page_text(h.app());
        EXPECT_NE(screens::test::find_control(*h.app().page_tree(), subscribed ? "Subscribed" : "Subscribe"), nullptr)
            << page_text(h.app());
    }

    // Asked again, the page loads: the line goes.
    h.run({intent::OpenCreator{"UCgone"}});
    h.frame();
    EXPECT_FALSE(shows(h.app(), kChannelFailedTitle)) << "an old failure shown while the page loads again";
    answer(h, FetchResult{FetchResult::ChannelPage{channel_record("UCgone", "Gone Channel", 1200), {}}});
    EXPECT_FALSE(shows(h.app(), kChannelFailedTitle));
    EXPECT_TRUE(shows(h.app(), "Gone Channel"));
}

// ---- a playlist page that could not load ----

const std::string kPlaylistWhy =
    playlist_failure_text(FetchFailure{"yt-dlp failed: ERROR: [youtube:tab] PLgone: HTTP Error 404: Not Found", false});

TEST(SaidWhereActed, APlaylistPageThatCouldNotLoadSaysWhyUnderWhatIsKnown) {
    const std::string line = fmt::format("Curator  •  {} videos", vorn_ui::format::compact_count(24));
    const struct {
        const char* name;
        bool record;                     // the Library holds the playlist (from the card that opened it)
        std::vector<std::string> known;  // its videos the Library holds
        std::vector<std::string> texts;  // the page's first texts, in order
    } cases[] = {
        {"known from its card", true, {}, {"Playlist PLgone", line, "Videos", std::string(kPlaylistFailedTitle), kPlaylistWhy}},
        // Loaded before: its videos stay under the line, and play.
        {"loaded before", true, {"g1", "g2"},
         {"Playlist PLgone", line, "Play all", "Videos", std::string(kPlaylistFailedTitle), kPlaylistWhy, "Title g1"}},
        {"no record", false, {}, {std::string(kPlaylistFailedTitle), kPlaylistWhy}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        library.videos = {video_record("g1", "UCp"), video_record("g2", "UCp")};
        if (c.record) library.playlists = {playlist_record("PLgone", c.known, 24)};
        library.playlist_errors["PLgone"] = kPlaylistWhy;
        screens::test::Built built(library, [](const screens::PageContext& cx) {
            return screens::playlist_page(cx, "PLgone");
        });
        const auto texts = screens::test::texts_of(built.page());
        ASSERT_GE(texts.size(), c.texts.size());
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(c.texts.size())),
                  c.texts);
        EXPECT_FALSE(has_text(built.page(), "Loading playlist…"));
        EXPECT_FALSE(has_text(built.page(), "Fetching the playlist's videos."));
        EXPECT_FALSE(has_text(built.page(), "Playlist unavailable"));
        EXPECT_EQ(find_id(built.page(), "playlist_play") != nullptr, !c.known.empty());
        std::vector<std::string> rows;
        for (const std::string& id : c.known) rows.push_back("video_row_" + id);
        EXPECT_EQ(screens::test::ids_with_prefix(built.page(), "video_row_"), rows);
    }
    // The failure of another playlist is not this one's.
    Library other;
    other.playlists = {playlist_record("PLgone", {}, 24)};
    other.playlist_errors["PLelse"] = kPlaylistWhy;
    screens::test::Built loading(other, [](const screens::PageContext& cx) { return screens::playlist_page(cx, "PLgone"); });
    EXPECT_TRUE(has_text(loading.page(), "Loading playlist…"));
    EXPECT_FALSE(has_text(loading.page(), kPlaylistFailedTitle));
}

// The whole road in a live window: opened from a search card the page loads;
// the worker's failure replaces "Loading…" with why, under the title, owner
// and count the card gave; opened again, it loads again without the old line;
// a queue that takes no more requests says so there too.
TEST(SaidWhereActed, APlaylistOpenedAgainLoadsAgainWithoutTheOldLine) {
    TempDir data;
    test::LiveOnDisk live(data.path());
    RootHarness h(live.app());
    h.frame();
    Playlist card = playlist_record("PLgone", {}, 24);
    take(h, FetchResult{FetchResult::SearchResults{"gone", {}, {}, {card}, std::nullopt}});
    const std::string line = fmt::format("Curator  •  {} videos", vorn_ui::format::compact_count(24));

    h.run({intent::OpenPlaylist{"PLgone"}});
    h.frame();
    EXPECT_TRUE(shows(h.app(), "Loading playlist…")) << page_text(h.app());
    EXPECT_FALSE(shows(h.app(), kPlaylistFailedTitle)) << "said before the load failed";

    Playlist asked;
    asked.id = "PLgone";
    const FetchResult failed{FetchResult::PlaylistPage{
        asked, {}, FetchFailure{"yt-dlp failed: ERROR: [youtube:tab] PLgone: HTTP Error 404: Not Found", false}}};
    answer(h, failed);
    EXPECT_TRUE(shows(h.app(), kPlaylistFailedTitle)) << page_text(h.app());
    EXPECT_TRUE(shows(h.app(), kPlaylistWhy)) << page_text(h.app());
    EXPECT_TRUE(shows(h.app(), "Playlist PLgone")) << page_text(h.app());
    EXPECT_TRUE(shows(h.app(), line)) << page_text(h.app());
    EXPECT_FALSE(shows(h.app(), "Loading playlist…")) << page_text(h.app());
    EXPECT_TRUE(h.app().library().notices.empty()) << "said among the watch page's notices";
    // The same failure again changes nothing.
    std::vector<std::string> pending;
    EXPECT_FALSE(h.app().apply_fetch_result(failed, pending));

    // Opened again, it is loading: the old line goes at once.
    go(h, Route::home());
    h.run({intent::OpenPlaylist{"PLgone"}});
    h.frame();
    EXPECT_FALSE(shows(h.app(), kPlaylistFailedTitle)) << "an old failure shown while the page loads again";
    EXPECT_TRUE(shows(h.app(), "Loading playlist…")) << page_text(h.app());

    // Offline this time; then loaded.
    answer(h, FetchResult{FetchResult::PlaylistPage{asked, {}, FetchFailure{"could not connect (Connection refused)", true}}});
    EXPECT_TRUE(shows(h.app(), kOfflinePlaylistText)) << page_text(h.app());
    h.run({intent::OpenPlaylist{"PLgone"}});
    h.frame();
    Playlist loaded = playlist_record("PLgone", {"g1"}, 24);
    answer(h, FetchResult{FetchResult::PlaylistPage{loaded, {video_record("g1", "UCp")}}});
    EXPECT_FALSE(shows(h.app(), kPlaylistFailedTitle)) << page_text(h.app());
    EXPECT_TRUE(shows(h.app(), "Title g1")) << page_text(h.app());

    // A request the queue does not take is said on the page, not among the
    // notices. (The stalled worker takes 32.)
    for (int i = 0; i < 40; ++i) h.app().submit_request(FetchRequest::video("filler"));
    h.app().library_mut().notices.clear();
    h.run({intent::OpenPlaylist{"PLgone"}});
    h.frame();
    EXPECT_TRUE(shows(h.app(), kPlaylistFailedTitle)) << page_text(h.app());
    EXPECT_TRUE(shows(h.app(), kTooManyRequestsText)) << page_text(h.app());
    EXPECT_TRUE(h.app().library().notices.empty());
}

// With VORN_SHOT_DIR set, the settings page with a refused pairing and the
// channel and playlist pages that could not load, in the three themes, at
// 1280 and 560 wide.
TEST(SaidWhereActed, PicturesInEachThemeAndWidth) {
    if (std::getenv("VORN_SHOT_DIR") == nullptr) GTEST_SKIP() << "set VORN_SHOT_DIR to a folder for the pictures";
    const struct {
        const char* name;
        vorn_ui::Theme theme;
    } themes[] = {{"dark", vorn_ui::Theme::dark()}, {"light", vorn_ui::Theme::light()},
                  {"high-contrast", vorn_ui::Theme::high_contrast()}};
    for (const auto& t : themes) {
        for (const double width : {1280.0, 560.0}) {
            const std::string suffix = fmt::format("{}-{}", t.name, width);
            {
                auto [handle, worker] = controlled_sync();
                set_field(handle, "grayjay://sync/%%%");
                RootHarness h(SarnApp::create(quiet_options()).with_device_sync(std::move(handle)).with_route(Route::settings()),
                              width, 800, 1.0f, t.theme);
                h.frame();
                h.run({intent::PairDevice{}});
                h.frame();
                // The pairing block in view.
                const auto field = screens::test::find_id(screens::test::dump_tree(h.app()), "grayjay_pairing_invite");
                ASSERT_TRUE(field.has_value());
                h.app().scroll_offsets().at("settings")->y = static_cast<float>(field->rect.y0 - 300);
                h.frame();
                h.shoot("said-settings-" + suffix);
            }
            {
                Library library;
                library.videos = {video_record("g1", "UCgone"), video_record("g2", "UCgone")};
                RootHarness h(SarnApp::create(quiet_options()).with_library(library).with_route(Route::channel("UCgone")),
                              width, 800, 1.0f, t.theme);
                h.frame();
                h.app().library_mut().channel_errors["UCgone"] =
                    channel_failure_text(FetchFailure{"yt-dlp failed: ERROR: HTTP Error 404: Not Found", false});
                go(h, Route::channel("UCgone"));
                h.shoot("said-channel-" + suffix);
            }
            {
                // Known from its card, with a long title and reason that wrap.
                Library library;
                Playlist card = playlist_record("PLgone", {}, 24);
                card.title = "Every lecture of the autumn term, recorded in the great hall";
                library.playlists = {card};
                RootHarness h(SarnApp::create(quiet_options()).with_library(library).with_route(Route::playlist("PLgone")),
                              width, 800, 1.0f, t.theme);
                h.frame();
                h.app().library_mut().playlist_errors["PLgone"] = kPlaylistWhy;
                go(h, Route::playlist("PLgone"));
                h.shoot("said-playlist-" + suffix);
            }
        }
    }
}

}  // namespace
}  // namespace sarn
