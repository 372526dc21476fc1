// Saves that fail, through the live root: the runtime's word that the shared
// document could not be saved is said at the top of every page until a save
// lands; a write of the kept records that fails is said the same way, kept,
// tried again every few seconds until one lands, and once more at the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "live_on_disk.h"
#include "page_test_support.h"
#include "root_harness.h"
#include "test_dir.h"

namespace sarn {
namespace {

using screens::test::video_record;
using test::go;
using test::LiveOnDisk;
using test::page_text;
using test::RootHarness;
using test::shows;
using test::take;
using vorn_test::TempDir;

constexpr std::string_view kLibraryTitle = "Library changes not saved yet";
constexpr std::string_view kRecordsTitle = "Video details not saved yet";

// Every kind of page, a watch page among them.
std::vector<Route> every_page() {
    return {Route::home(),    Route::watch("v1"), Route::subscriptions(), Route::queue(),
            Route::history(), Route::settings(),  Route::channel("UCa")};
}

// Whether every page says `title` and `text`; the page shown last is left.
bool every_page_says(RootHarness& h, std::string_view title, const std::string& text) {
    bool all = true;
    for (const Route& page : every_page()) {
        go(h, page);
        const bool said = shows(h.app(), title) && shows(h.app(), text);
        EXPECT_TRUE(said) << page_text(h.app());
        all = all && said;
    }
    return all;
}

bool no_page_says(RootHarness& h, std::string_view title) {
    bool none = true;
    for (const Route& page : every_page()) {
        go(h, page);
        const bool said = shows(h.app(), title);
        EXPECT_FALSE(said) << page_text(h.app());
        none = none && !said;
    }
    return none;
}

TEST(SaidWhereActed, ALibrarySaveThatFailedIsSaidOnEveryPageUntilOneLands) {
    TempDir data;
    LiveOnDisk live(data.path());
    RootHarness h(live.app());
    h.frame();
    take(h, FetchResult{FetchResult::HomeFeed{{video_record("v1", "UCa")}}});
    EXPECT_TRUE(no_page_says(h, kLibraryTitle));

    const std::string full = "/data/vorn/org.vorn.Sarn/shared.automerge: No space left on device";
    h.set_document_save_error(full);
    EXPECT_TRUE(every_page_says(h, kLibraryTitle, fmt::format(kLibrarySaveFailedText, full)));
    // A file that did not load is another notice, and not this one's.
    EXPECT_FALSE(shows(h.app(), "Library changes are not being saved"));
    h.shoot("library-save-failed");

    // The reason changes with the next failure; a save that lands ends it.
    const std::string busy = "another instance is still saving the shared document";
    h.set_document_save_error(busy);
    EXPECT_TRUE(every_page_says(h, kLibraryTitle, fmt::format(kLibrarySaveFailedText, busy)));
    h.set_document_save_error(std::nullopt);
    EXPECT_TRUE(no_page_says(h, kLibraryTitle));
}

// The records file's lock is a folder: no write gets through, for root too,
// and nothing is moved aside (the file itself is fine).
TEST(SaidWhereActed, AFailedRecordsWriteIsSaidKeptAndTriedAgainEveryFewSecondsUntilOneLands) {
    TempDir data;
    const auto path = KeptRecordsStore::records_path(data.path());
    const std::filesystem::path lock = path.string() + ".lock";
    std::filesystem::create_directories(lock);
    LiveOnDisk live(data.path());
    RootHarness h(live.app());
    h.frame();
    take(h, FetchResult{FetchResult::HomeFeed{{video_record("v1", "UCa"), video_record("v2", "UCa")}}});
    EXPECT_FALSE(h.app().next_wake_deadline().has_value());

    // A like: its record is kept, and the write fails.
    h.apply_shared(action::SetVideoLiked{"v1", true});
    h.frame();
    h.app().finish_record_writes();
    h.frame();
    const auto& notice = h.app().library().records_save_notice;
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(notice->find(lock.string() + ": Is a directory"), std::string::npos) << *notice;
    EXPECT_TRUE(every_page_says(h, kRecordsTitle, *notice));
    h.shoot("records-save-failed");
    // A later change is kept as well; its write fails the same way.
    h.apply_shared(action::SetVideoLiked{"v2", true});
    for (int i = 0; i < 3; ++i) {
        h.frame();
        h.app().finish_record_writes();
    }
    h.frame();
    EXPECT_TRUE(shows(h.app(), kRecordsTitle));
    EXPECT_EQ(h.app().library().kept_videos.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto retry_at = h.app().next_wake_deadline();
    ASSERT_TRUE(retry_at.has_value()) << "the loop wakes for the retry";

    // Writable again: nothing changes, so nothing is written before the
    // retry is due; then the retry lands both records and the notice goes.
    std::filesystem::remove(lock);
    for (int i = 0; i < 3; ++i) {
        h.frame();
        h.app().finish_record_writes();
    }
    EXPECT_TRUE(shows(h.app(), kRecordsTitle));
    h.advance_clock(kRecordsRetryInterval);
    h.frame();
    h.app().finish_record_writes();
    h.frame();
    EXPECT_FALSE(h.app().library().records_save_notice.has_value());
    EXPECT_TRUE(no_page_says(h, kRecordsTitle));
    EXPECT_FALSE(h.app().next_wake_deadline().has_value());
    const KeptRecordsStore on_disk = KeptRecordsStore::open_in(data.path());
    ASSERT_EQ(on_disk.records().videos.size(), 2u);
    EXPECT_EQ(on_disk.records().videos[0].id, "v1");
    EXPECT_EQ(on_disk.records().videos[1].id, "v2");
    EXPECT_TRUE(h.app().finish_writes().empty()) << "nothing is left to save at the end";

    // At the end a failed write is tried once more; what still fails is said.
    std::filesystem::remove(lock);  // the file the last write left
    std::filesystem::create_directories(lock);
    h.apply_shared(action::SetVideoLiked{"v2", false});
    for (int i = 0; i < 3; ++i) {
        h.frame();
        h.app().finish_record_writes();
    }
    ASSERT_TRUE(h.app().library().records_save_notice.has_value());
    const auto lost = h.app().finish_writes();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].what, "the details of the videos and channels in your lists");
    EXPECT_EQ(lost[0].path, path.string());
    EXPECT_NE(lost[0].why.find("Is a directory"), std::string::npos) << lost[0].why;
    std::filesystem::remove(lock);
    EXPECT_TRUE(h.app().finish_writes().empty()) << "the one more try lands";
    EXPECT_EQ(KeptRecordsStore::open_in(data.path()).records().videos.size(), 1u);
}

}  // namespace
}  // namespace sarn
