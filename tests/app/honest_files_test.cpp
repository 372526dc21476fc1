// Files that cannot be read, through the live root: a watch history that
// cannot be opened is said on every page and what is watched is listed for
// the run, and Clear history says it left the file as it is; a second
// instance says where the history is recorded, and takes it over once the
// first quits; a records
// file that does not read is kept beside the new one and the banner names
// where; a feed never blanks what a kept record knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "page_test_support.h"
#include "live_on_disk.h"
#include "root_harness.h"
#include "sarn/actions/owner_history.h"
#include "sarn/app/action_tree.h"
#include "test_dir.h"

namespace sarn {
namespace {

using screens::test::video_record;
using test::go;
using test::LiveOnDisk;
using test::page_text;
using test::RootHarness;
using test::shows;
using test::StalledWorkers;
using test::take;
using vorn_test::TempDir;

constexpr std::string_view kNotRecorded = "Watching is not being recorded";

TEST(HonestWindow, AHistoryThatCannotBeOpenedIsSaidOnEveryPageAndTheRunsWatchingIsListed) {
    TempDir data;
    LiveOnDisk live(data.path());
    const std::string corrupt = "not an automerge document";
    vorn_test::write_file_creating_parent(live.history_file(), corrupt);

    RootHarness h(live.app());
    // Legacy history in the shared document is not taken in, frame after frame.
    auto& doc = h.document();
    auto sarn = doc.put_object(automerge::ObjId::root(), "sarn", automerge::ObjType::map);
    auto priv = doc.put_object(*sarn, "private_history", automerge::ObjType::map);
    auto mine = doc.put_object(*priv, live.owner(), automerge::ObjType::map);
    auto entries = doc.put_object(*mine, "entries", automerge::ObjType::map);
    ASSERT_TRUE(doc.put(*entries, "legacy", automerge::Value::str(*HistoryEntryRecord{true, 1000, "m"}.to_json())));
    doc.commit();
    h.frame();
    take(h, FetchResult{FetchResult::HomeFeed{{video_record("v1", "UCa"), video_record("v2", "UCa")}}});
    for (const Route& page : {Route::home(), Route::queue(), Route::settings(), Route::history()}) {
        go(h, page);
        EXPECT_TRUE(shows(h.app(), kNotRecorded)) << page_text(h.app());
        EXPECT_TRUE(shows(h.app(), kHistoryOpenFailedText));
    }

    for (const char* id : {"v1", "v2"}) {
        go(h, Route::home());
        h.run({intent::OpenVideo{id}});
        h.frame();
    }
    for (int i = 0; i < 5; ++i) h.frame();

    go(h, Route::history());
    EXPECT_EQ(h.app().library().history, (std::vector<std::string>{"v2", "v1"}));  // no "legacy"
    EXPECT_TRUE(shows(h.app(), "Title v1") && shows(h.app(), "Title v2")) << page_text(h.app());
    EXPECT_FALSE(shows(h.app(), "Nothing watched yet"));
    EXPECT_TRUE(shows(h.app(), "History recovery needed"));
    h.shoot("history-not-recorded");
    h.app().finish_record_writes();
    EXPECT_EQ(vorn_test::read_file(live.history_file()), corrupt);
}

TEST(HonestWindow, ASecondInstanceSaysTheOtherWindowRecordsTheHistory) {
    TempDir data;
    LiveOnDisk live(data.path());
    // The first instance holds the history file.
    OwnerHistoryStore first = OwnerHistoryStore::open_in(data.path(), live.owner());
    vorn_ui::bound_dispatch::DispatchState state;
    ASSERT_TRUE(first.dispatch(state, OwnerHistoryAction::set_entry("earlier", 500, true, "m")));
    first.finish_writes();
    const std::string on_disk = vorn_test::read_file(live.history_file());

    RootHarness h(live.app());
    h.frame();
    take(h, FetchResult{FetchResult::HomeFeed{{video_record("v1", "UCa"), video_record("earlier", "UCa")}}});
    h.run({intent::OpenVideo{"v1"}});
    h.frame();
    go(h, Route::history());
    EXPECT_TRUE(shows(h.app(), "Recorded in the other window")) << page_text(h.app());
    EXPECT_TRUE(shows(h.app(), kHistoryHeldElsewhereText));
    h.shoot("history-elsewhere");
    EXPECT_EQ(h.app().library().history, (std::vector<std::string>{"v1", "earlier"}));
    // Nothing failed: no notice that saving did, on this page or any other.
    EXPECT_FALSE(h.app().library().history_notice.has_value());
    EXPECT_FALSE(shows(h.app(), kNotRecorded));
    go(h, Route::home());
    EXPECT_FALSE(shows(h.app(), "Recorded in the other window"));
    EXPECT_EQ(vorn_test::read_file(live.history_file()), on_disk);
}

// The watch history in a folder's file, as a new instance would list it.
std::vector<std::string> history_on_disk(const std::filesystem::path& data, const std::string& owner) {
    const OwnerHistoryStore store = OwnerHistoryStore::open_in(data, owner);
    std::vector<std::string> ids;
    if (const auto map = owner_history_map(store.document())) {
        for (const HistoryEntry& entry : entries_after_clear(store.document(), *map, Removals::Skip)) {
            ids.push_back(entry.video_id);
        }
    }
    return ids;
}

// Opens a video from Home, a little after the last watch so that each has
// its own time.
void watch(RootHarness& h, const std::string& id) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    go(h, Route::home());
    h.run({intent::OpenVideo{id}});
    h.frame();
}

// A window of the live app on the folder, its Home showing `feed`.
std::unique_ptr<RootHarness> window_on_feed(LiveOnDisk& live, const FetchResult& feed) {
    auto window = std::make_unique<RootHarness>(live.app());
    window->frame();
    take(*window, feed);
    return window;
}

// Two windows on one folder: the second lists its run while the first keeps
// the file (a clear there empties only its own list); once the first quits,
// the second's next watch takes the history over: the banner goes, and the
// file holds what both watched, at the times they were watched.
TEST(TwoWindows, TheSecondWindowTakesTheHistoryOverOnceTheFirstQuits) {
    TempDir data;
    LiveOnDisk live(data.path());
    const FetchResult feed{FetchResult::HomeFeed{{video_record("v0", "UCa"), video_record("v1", "UCa"),
                                                  video_record("v2", "UCa"), video_record("v3", "UCa"),
                                                  video_record("v4", "UCa"), video_record("v5", "UCa")}}};
    auto first = window_on_feed(live, feed);
    auto second = window_on_feed(live, feed);

    watch(*second, "v0");
    watch(*first, "v1");
    go(*second, Route::history());
    second->run({intent::ClearHistory{}});
    second->frame();
    EXPECT_TRUE(second->app().library().history.empty());
    EXPECT_TRUE(shows(second->app(), kHistoryClearedElsewhereText)) << page_text(second->app());
    EXPECT_FALSE(shows(second->app(), "Nothing watched yet"));
    watch(*second, "v2");
    watch(*first, "v3");
    go(*second, Route::history());
    EXPECT_TRUE(shows(second->app(), kHistoryHeldElsewhereText)) << page_text(second->app());
    EXPECT_EQ(second->app().library().history, std::vector<std::string>{"v2"});

    first.reset();  // the first window quits
    watch(*second, "v4");
    go(*second, Route::history());
    EXPECT_FALSE(shows(second->app(), "Recorded in the other window")) << page_text(second->app());
    EXPECT_FALSE(shows(second->app(), kHistoryClearedElsewhereText));
    EXPECT_FALSE(second->app().library().history_notice.has_value());
    EXPECT_EQ(second->app().library().history, (std::vector<std::string>{"v4", "v3", "v2", "v1"}));
    second->shoot("history-taken-over");
    watch(*second, "v5");
    second.reset();
    EXPECT_EQ(history_on_disk(data.path(), live.owner()), (std::vector<std::string>{"v5", "v4", "v3", "v2", "v1"}));
}

// Once the first window has quit, the second takes the history over without
// waiting for a watch: within a few seconds the banner goes and what it
// listed is in the file; and a second window closed after the first records
// its run as it ends.
TEST(TwoWindows, TheHistoryIsTakenOverWithinSecondsAndByAWindowThatEndsAfterTheOne) {
    TempDir data;
    LiveOnDisk live(data.path());
    const FetchResult feed{FetchResult::HomeFeed{
        {video_record("v0", "UCa"), video_record("v1", "UCa"), video_record("v2", "UCa")}}};
    {
        auto first = window_on_feed(live, feed);
        auto second = window_on_feed(live, feed);
        watch(*first, "v0");
        watch(*second, "v1");
        go(*second, Route::history());
        ASSERT_TRUE(shows(second->app(), kHistoryHeldElsewhereText)) << page_text(second->app());
        ASSERT_TRUE(second->app().next_wake_deadline().has_value()) << "the window must wake to look again";

        first.reset();
        second->frame();
        EXPECT_TRUE(shows(second->app(), kHistoryHeldElsewhereText)) << "not looked at again yet";
        second->advance_clock(kHistoryTakeoverInterval);
        second->frame();
        EXPECT_FALSE(shows(second->app(), kHistoryHeldElsewhereText)) << page_text(second->app());
        second->app().finish_writes();
        EXPECT_EQ(history_on_disk(data.path(), live.owner()), (std::vector<std::string>{"v1", "v0"}));
    }
    {
        auto first = window_on_feed(live, feed);
        auto second = window_on_feed(live, feed);
        watch(*second, "v2");
        first.reset();
        // The second ends before it looked again: its end records the run.
        EXPECT_TRUE(second->app().finish_writes().empty());
        second.reset();
        EXPECT_EQ(history_on_disk(data.path(), live.owner()), (std::vector<std::string>{"v2", "v1", "v0"}));
    }
}

// Each theme, in a wide window and in one 560 wide.
struct Look {
    const char* name;
    vorn_ui::Theme theme;
    double width;
};
const Look kLooks[] = {{"dark", vorn_ui::Theme::dark(), 1280},
                       {"light", vorn_ui::Theme::light(), 1280},
                       {"high-contrast", vorn_ui::Theme::high_contrast(), 1280},
                       {"dark", vorn_ui::Theme::dark(), 560},
                       {"light", vorn_ui::Theme::light(), 560},
                       {"high-contrast", vorn_ui::Theme::high_contrast(), 560}};

// Clear history while the history file cannot be opened: this window's list
// goes and the page says the file was left as it is, never that nothing was
// watched; the file keeps every byte. Looked at in each theme and 560 wide.
TEST(SaidWhereActed, ClearHistoryWithAFileThatCannotBeOpenedSaysTheFileWasLeftAsItIs) {
    for (const Look& look : kLooks) {
        SCOPED_TRACE(::testing::Message() << look.name << " " << look.width);
        TempDir data;
        LiveOnDisk live(data.path());
        const std::string corrupt = "not an automerge document";
        vorn_test::write_file_creating_parent(live.history_file(), corrupt);
        RootHarness h(live.app(), look.width, 800, 1.0f, look.theme);
        h.frame();
        take(h, FetchResult{FetchResult::HomeFeed{{video_record("v1", "UCa"), video_record("v2", "UCa")}}});
        go(h, Route::history());
        EXPECT_FALSE(shows(h.app(), "Nothing watched yet")) << page_text(h.app());
        EXPECT_TRUE(shows(h.app(), "Nothing watched in this window yet"));

        watch(h, "v1");
        go(h, Route::history());
        ASSERT_EQ(h.app().library().history, std::vector<std::string>{"v1"});
        h.run({intent::ClearHistory{}});
        for (int i = 0; i < 3; ++i) h.frame();
        EXPECT_TRUE(h.app().library().history.empty());
        EXPECT_TRUE(shows(h.app(), kHistoryClearedFileUnreadText)) << page_text(h.app());
        EXPECT_FALSE(shows(h.app(), "Nothing watched yet"));
        EXPECT_TRUE(shows(h.app(), "History recovery needed"));
        EXPECT_TRUE(shows(h.app(), kNotRecorded));
        const auto said = screens::test::find_id(screens::test::dump_tree(h.app()), "history_cleared_notice");
        ASSERT_TRUE(said.has_value());
        EXPECT_LE(said->rect.x1, look.width + 0.5) << "the notice runs past the window";
        h.shoot(fmt::format("history-cleared-unread-{}-{}", look.name, static_cast<int>(look.width)));

        // The runtime's Clear history says the same; a later watch is listed.
        watch(h, "v2");
        const vorn_ui::OperationRequest clear{1, std::string(kOperationKind),
                                              encode_json(SarnOperation{operation::ClearHistory{}})};
        ASSERT_TRUE(h.app().perform_operation(clear).is_handled());
        go(h, Route::history());
        EXPECT_TRUE(h.app().library().history.empty());
        EXPECT_TRUE(shows(h.app(), kHistoryClearedFileUnreadText));
        h.app().finish_record_writes();
        EXPECT_EQ(vorn_test::read_file(live.history_file()), corrupt);
    }
}

TEST(HonestWindow, AnUnreadableRecordsFileIsKeptBesideTheNewOneAndTheBannerNamesWhere) {
    TempDir data;
    const auto path = KeptRecordsStore::records_path(data.path());
    const std::string broken = "{\"version\":1,\"videos\":[{\"id\":";
    vorn_test::write_file_creating_parent(path, broken);
    LiveOnDisk live(data.path());
    RootHarness h(live.app());
    h.frame();
    EXPECT_TRUE(shows(h.app(), kKeptRecordsUnreadableText));

    h.apply_shared(action::SetVideoLiked{"v1", true});
    take(h, FetchResult{FetchResult::HomeFeed{{video_record("v1", "UCa")}}});
    h.app().finish_record_writes();
    h.frame();
    h.frame();
    std::optional<std::filesystem::path> moved;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().starts_with("kept-records.unreadable-")) moved = entry.path();
    }
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(vorn_test::read_file(*moved), broken);
    for (const Route& page : {Route::home(), Route::watch("v1")}) {
        go(h, page);
        EXPECT_TRUE(shows(h.app(), fmt::format(kKeptRecordsSetAsideText, moved->string()))) << page_text(h.app());
    }
    EXPECT_FALSE(KeptRecordsStore::open_in(data.path()).read_error().has_value());
}

// A live root whose identity file and history are under `data`, drawn once.
RootHarness live_root_keeping_its_identity_in(const TempDir& data, const StalledWorkers& workers) {
    SarnAppOptions options = workers.options();
    options.identity->local_data_dir = data.path();
    options.history_data_dir = std::optional<std::filesystem::path>(data.path());
    RootHarness h(SarnApp::create(std::move(options)).start_live());
    h.frame();
    return h;
}

TEST(HonestWindow, AMalformedIdentityFileIsKeptAndTheBannerSaysHistoryStartsAnew) {
    TempDir data;
    const auto file = data.path() / "vorn" / "sarn" / "history-owner";
    vorn_test::write_file_creating_parent(file, "not an identity");
    StalledWorkers workers;
    RootHarness h = live_root_keeping_its_identity_in(data, workers);
    std::optional<std::filesystem::path> moved;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("history-owner.unreadable-")) moved = entry.path();
    }
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(vorn_test::read_file(*moved), "not an identity");
    EXPECT_EQ(vorn_test::read_file(file), h.app().library().profile);
    for (const Route& page : {Route::home(), Route::history()}) {
        go(h, page);
        EXPECT_TRUE(shows(h.app(), "Watch history starts anew")) << page_text(h.app());
        EXPECT_TRUE(shows(h.app(), fmt::format(kIdentitySetAsideText, moved->string())));
    }
}

TEST(HonestWindow, AnIdentityFileThatCannotBeReadIsLeftAsItIsAndSaid) {
    TempDir data;
    const auto file = data.path() / "vorn" / "sarn" / "history-owner";
    std::filesystem::create_directories(file);
    StalledWorkers workers;
    RootHarness h = live_root_keeping_its_identity_in(data, workers);
    EXPECT_TRUE(std::filesystem::is_directory(file));
    for (const Route& page : {Route::home(), Route::history()}) {
        go(h, page);
        EXPECT_TRUE(shows(h.app(), "Watch history starts anew")) << page_text(h.app());
        EXPECT_TRUE(shows(h.app(), fmt::format(kIdentityLeftUnreadText, file.string())));
    }
}

TEST(HonestWindow, AHomeRefreshNeverBlanksWhatAKeptRecordKnows) {
    TempDir data;
    Video kept = video_record("v1", "UCa");
    kept.likes = 420;
    kept.published = "3 days ago";
    kept.thumbnail_url = "https://t/v1.jpg";
    vorn_test::write_file_creating_parent(KeptRecordsStore::records_path(data.path()),
                                          encode_kept_records(KeptRecords{{kept_fields(kept)}, {}}));
    LiveOnDisk live(data.path());
    RootHarness h(live.app());
    h.apply_shared(action::SetVideoLiked{"v1", true});
    h.frame();
    ASSERT_TRUE(h.app().library().is_liked("v1"));

    // The feed knows the title and the views, nothing else.
    Video feed;
    feed.id = "v1";
    feed.title = "Title v1";
    feed.channel_id = "UCa";
    feed.channel_name = "Channel UCa";
    feed.views = 2000;
    take(h, FetchResult{FetchResult::HomeFeed{{feed}}});
    const Video* shown = h.app().library().find_video("v1");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->likes, 420u);
    EXPECT_EQ(shown->published, "3 days ago");
    EXPECT_EQ(shown->views, 2000u);
    go(h, Route::watch("v1"));
    EXPECT_FALSE(shows(h.app(), "\n1\n")) << page_text(h.app());

    h.app().finish_record_writes();
    const KeptRecordsStore again = KeptRecordsStore::open_in(data.path());
    ASSERT_EQ(again.records().videos.size(), 1u);
    EXPECT_EQ(again.records().videos[0].likes, 420u);
    EXPECT_EQ(again.records().videos[0].published, "3 days ago");
    EXPECT_EQ(again.records().videos[0].views, 2000u);
}

// Frames until `done` holds, giving the history's writer thread time.
template <typename Done>
bool frames_until(RootHarness& h, Done done) {
    for (int i = 0; i < 2000; ++i) {
        h.frame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

constexpr std::string_view kHistoryNotSavedTitle = "Watch history not saved yet";

// A folder takes the file's name: no write of it gets through, for root too.
// (A write still under way may put the file back first.)
void block(const std::filesystem::path& file) {
    for (int i = 0; i < 200 && !std::filesystem::is_directory(file); ++i) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::filesystem::create_directories(file / "blocker", ignored);
        if (!std::filesystem::is_directory(file)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(std::filesystem::is_directory(file));
}

// The history file's place is a folder: no write gets through, for root too.
// The failure is said on every page, tried again every few seconds with no
// other watch, and the notice goes once a write lands with everything
// watched meanwhile; at the end, a write that still fails names the watch
// history.
TEST(NothingLeftBehind, AFailedHistoryWriteIsSaidAndTriedAgainEveryFewSecondsAndAtTheEnd) {
    TempDir data;
    LiveOnDisk live(data.path());
    const auto file = live.history_file();
    auto h = window_on_feed(live, FetchResult{FetchResult::HomeFeed{
                                      {video_record("v1", "UCa"), video_record("v2", "UCa"), video_record("v3", "UCa")}}});
    block(file);
    watch(*h, "v1");
    ASSERT_TRUE(frames_until(*h, [&] { return h->app().library().history_save_notice.has_value(); }));
    const std::string notice = *h->app().library().history_save_notice;
    EXPECT_NE(notice.find("Is a directory"), std::string::npos) << notice;
    for (const Route& page : {Route::home(), Route::watch("v1"), Route::history(), Route::settings()}) {
        go(*h, page);
        EXPECT_TRUE(shows(h->app(), kHistoryNotSavedTitle) && shows(h->app(), notice)) << page_text(h->app());
    }
    EXPECT_FALSE(shows(h->app(), kNotRecorded)) << "watching is recorded in this window, only not saved yet";
    h->shoot("history-not-saved");
    watch(*h, "v2");  // kept with the first
    ASSERT_TRUE(h->app().next_wake_deadline().has_value()) << "the loop must wake for the retry";

    // Writable again: nothing is watched, the retry alone lands both.
    std::filesystem::remove_all(file);
    h->frame();
    EXPECT_TRUE(shows(h->app(), kHistoryNotSavedTitle)) << "not tried again yet";
    h->advance_clock(kHistoryRetryInterval);
    ASSERT_TRUE(frames_until(*h, [&] { return !h->app().library().history_save_notice.has_value(); }))
        << page_text(h->app());
    EXPECT_FALSE(shows(h->app(), kHistoryNotSavedTitle));
    EXPECT_EQ(history_on_disk(data.path(), live.owner()), (std::vector<std::string>{"v2", "v1"}));

    // Failing again at the end: tried once more, and named.
    block(file);
    watch(*h, "v3");
    ASSERT_TRUE(frames_until(*h, [&] { return h->app().library().history_save_notice.has_value(); }));
    const auto lost = h->app().finish_writes();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].what, "your watch history");
    EXPECT_EQ(lost[0].path, file.string());
    EXPECT_NE(lost[0].why.find("Is a directory"), std::string::npos) << lost[0].why;
    std::filesystem::remove_all(file);
    EXPECT_TRUE(h->app().finish_writes().empty()) << "the one more try lands";
    h.reset();
    EXPECT_EQ(history_on_disk(data.path(), live.owner()), (std::vector<std::string>{"v3", "v2", "v1"}));
}

// The notice of a history that is not saved yet, in each theme and 560 wide:
// it stays inside the window, on the History page and on a watch page.
TEST(NothingLeftBehind, TheHistoryNotSavedNoticeReadsInEveryThemeAndANarrowWindow) {
    for (const Look& look : kLooks) {
        SCOPED_TRACE(::testing::Message() << look.name << " " << look.width);
        TempDir data;
        LiveOnDisk live(data.path());
        RootHarness h(live.app(), look.width, 800, 1.0f, look.theme);
        h.frame();
        take(h, FetchResult{FetchResult::HomeFeed{{video_record("v1", "UCa"), video_record("v2", "UCa")}}});
        block(live.history_file());
        watch(h, "v1");
        ASSERT_TRUE(frames_until(h, [&] { return h.app().library().history_save_notice.has_value(); }));
        for (const Route& page : {Route::history(), Route::watch("v1")}) {
            go(h, page);
            const auto said = screens::test::find_id(screens::test::dump_tree(h.app()), "history_save_notice");
            ASSERT_TRUE(said.has_value()) << page_text(h.app());
            EXPECT_LE(said->rect.x1, look.width + 0.5) << "the notice runs past the window";
            h.shoot(fmt::format("history-not-saved-{}-{}-{}", page.kind == Route::history().kind ? "history" : "watch",
                                look.name, static_cast<int>(look.width)));
        }
        std::filesystem::remove_all(live.history_file());
    }
}

// A second window closed before the one that keeps the history hands what it
// watched over: the keeper lists it within a few seconds of activity and the
// file holds it; what the History page of the second says is what happens.
TEST(NothingLeftBehind, ASecondWindowClosedFirstHandsItsWatchesToTheKeeper) {
    TempDir data;
    LiveOnDisk live(data.path());
    const FetchResult feed{FetchResult::HomeFeed{
        {video_record("v0", "UCa"), video_record("v1", "UCa"), video_record("v2", "UCa")}}};
    auto first = window_on_feed(live, feed);
    auto second = window_on_feed(live, feed);
    watch(*first, "v0");
    watch(*second, "v1");
    watch(*first, "v2");
    go(*second, Route::history());
    EXPECT_TRUE(shows(second->app(), kHistoryHeldElsewhereText)) << page_text(second->app());
    EXPECT_FALSE(shows(second->app(), kHistoryNotSavedTitle)) << "kept for the other window, not a failure";
    EXPECT_TRUE(second->app().finish_writes().empty()) << "handed over: nothing lost";
    second.reset();

    go(*first, Route::history());
    EXPECT_EQ(first->app().library().history, (std::vector<std::string>{"v2", "v0"})) << "not looked yet";
    first->advance_clock(kHandedHistoryInterval);
    first->frame();
    first->frame();
    EXPECT_EQ(first->app().library().history, (std::vector<std::string>{"v2", "v1", "v0"}));
    EXPECT_TRUE(shows(first->app(), "Title v1")) << page_text(first->app());
    EXPECT_TRUE(first->app().finish_writes().empty());
    first.reset();
    EXPECT_EQ(history_on_disk(data.path(), live.owner()), (std::vector<std::string>{"v2", "v1", "v0"}));
    EXPECT_TRUE(OwnerHistoryStore::handed_over_files(live.history_file()).empty());
}

// Both end together: the keeper's end comes before the second handed its
// watches over; the next window takes them in as it opens.
TEST(NothingLeftBehind, WatchesHandedOverAfterTheKeeperEndedReachTheNextWindow) {
    TempDir data;
    LiveOnDisk live(data.path());
    const FetchResult feed{FetchResult::HomeFeed{{video_record("v0", "UCa"), video_record("v1", "UCa")}}};
    {
        auto first = window_on_feed(live, feed);
        auto second = window_on_feed(live, feed);
        watch(*first, "v0");
        watch(*second, "v1");
        EXPECT_TRUE(first->app().finish_writes().empty());
        // The first still holds the file: the second hands over.
        EXPECT_TRUE(second->app().finish_writes().empty());
        ASSERT_EQ(OwnerHistoryStore::handed_over_files(live.history_file()).size(), 1u);
        first.reset();
    }
    auto next = window_on_feed(live, feed);
    go(*next, Route::history());
    EXPECT_EQ(next->app().library().history, (std::vector<std::string>{"v1", "v0"}));
    EXPECT_FALSE(next->app().library().history_save_notice.has_value());
    next.reset();
    EXPECT_EQ(history_on_disk(data.path(), live.owner()), (std::vector<std::string>{"v1", "v0"}));
}

}  // namespace
}  // namespace sarn
