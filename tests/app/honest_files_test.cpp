// Files that cannot be read, through the live root: a watch history that
// cannot be opened is said on every page and what is watched is listed for
// the run; a second instance says where the history is recorded; a records
// file that does not read is kept beside the new one and the banner names
// where; a feed never blanks what a kept record knows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "page_test_support.h"
#include "live_on_disk.h"
#include "root_harness.h"
#include "sarn/actions/owner_history.h"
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

}  // namespace
}  // namespace sarn
