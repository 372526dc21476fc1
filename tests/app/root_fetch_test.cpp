/*
 * Feeds FetchResult values straight into SarnApp::apply_fetch_result and checks the Library it
 * leaves behind, along with the boolean it returns, which the tests read as whether anything
 * changed. Each call also receives a `pending` vector, into which the app appends the channel ids
 * it wants fetched next. Most tests start from empty_app, so the only records present are the ones
 * a test adds itself. RootHarness is used where a frame or navigation has to happen before the
 * result arrives.
 */
#include <gtest/gtest.h>

#include "root_harness.h"

namespace sarn {
namespace {

using test::quiet_options;
using test::RootHarness;

// The title is derived from the id, so "v3" becomes "Title v3", and the duration is fixed at 100.
// The avatar defaults to empty, so every channel made this way counts as one without an avatar
// unless a test passes a URL.
Video video(std::string id, std::string channel_id, std::string channel_name = "Chan", std::string avatar = "") {
    Video v;
    v.id = std::move(id);
    v.title = "Title " + v.id;
    v.channel_id = std::move(channel_id);
    v.channel_name = std::move(channel_name);
    v.channel_avatar_url = std::move(avatar);
    v.duration = 100;
    return v;
}

// Quiet options with a default-constructed Library, so no sample videos, channels or subscriptions
// are present.
SarnApp empty_app() { return SarnApp::create(quiet_options()).with_library(Library{}); }

TEST(RootFetchResults, SearchResultsStoreRecordsAndAskForMissingChannels) {
    SarnApp app = empty_app().with_route(Route::search("q"));
    std::vector<std::string> pending;
    FetchResult::SearchResults results;
    results.query = "q";
    // Eight videos on channels UC0 to UC7, plus a ninth, "dup", on UC0 again. The test expects
    // nine stored videos, yet UC0 is asked for only once.
    for (int i = 0; i < 8; ++i) results.videos.push_back(video("v" + std::to_string(i), "UC" + std::to_string(i)));
    results.videos.push_back(video("dup", "UC0"));
    Channel found;
    found.id = "UC0";
    found.name = "Chan";
    found.handle = "@chan0";
    found.subscribers = 42;
    found.verified = true;
    results.channels = {found};
    Playlist list;
    list.id = "PL1";
    list.title = "List";
    list.channel_id = "UCpl";
    list.channel_name = "Lister";
    results.playlists = {list};
    // The loading flag and a stale error are set beforehand, so the assertions below show that a
    // result clears both.
    app.library_mut().search_loading = true;
    app.library_mut().search_error = "old";
    ASSERT_TRUE(app.apply_fetch_result(FetchResult{results}, pending));

    const Library& lib = app.library();
    EXPECT_FALSE(lib.search_loading);
    EXPECT_FALSE(lib.search_error.has_value());
    // The "dup" video counts as its own record, even though its channel repeats.
    EXPECT_EQ(lib.search_result_videos.size(), 9u);
    EXPECT_EQ(lib.search_result_playlists, std::vector<std::string>{"PL1"});
    ASSERT_NE(lib.find_channel("UCpl"), nullptr);  // the playlist's channel got a stub
    const Channel* merged = lib.find_channel("UC0");
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->handle, "@chan0");  // the stub's handle was its id
    EXPECT_EQ(merged->subscribers, 42u);
    EXPECT_TRUE(merged->verified);
    // At most six channels without avatars, each once.
    EXPECT_EQ(pending, (std::vector<std::string>{"UC0", "UC1", "UC2", "UC3", "UC4", "UC5"}));
}

// The route moves to "new" after the first frame, and then a result for "old" arrives. The test
// expects the library route to follow the result's query, and the navigation's current route to
// match it, so the two never disagree.
TEST(RootFetchResults, StaleSearchResultsKeepNavigationInStep) {
    RootHarness h(empty_app());
    h.frame();
    h.app().navigate(Route::search("new"));
    std::vector<std::string> pending;
    FetchResult::SearchResults stale;
    stale.query = "old";
    h.app().apply_fetch_result(FetchResult{stale}, pending);
    EXPECT_EQ(h.app().library().route, Route::search("old"));
    EXPECT_EQ(h.app().navigation().current, h.app().library().route);
}

// Each case is paired with the change flag it must return. Segments and comments for an unknown
// video change nothing, and so does a branding title for one. A branding thumbnail for an unknown
// id is still kept in crowd_thumbnails, and dislikes are stored by id whether or not the video is
// known. A Note changes nothing.
TEST(RootFetchResults, ExtrasApplyToKnownVideosOnly) {
    SarnApp app = empty_app();
    std::vector<std::string> pending;
    app.library_mut().upsert_video(video("known", "UCk"));
    struct Case {
        FetchResult result;
        bool changed;
    } cases[] = {
        {FetchResult{FetchResult::SponsorSegments{"missing", {Segment{}}}}, false},
        {FetchResult{FetchResult::SponsorSegments{"known", {Segment{SponsorCategory::Intro, 1, 2, 3}}}}, true},
        {FetchResult{FetchResult::Comments{"missing", {Comment{}}, std::nullopt}}, false},
        {FetchResult{FetchResult::Branding{"missing", "T", std::nullopt}}, false},
        {FetchResult{FetchResult::Branding{"missing", std::nullopt, "https://img/x"}}, true},
        {FetchResult{FetchResult::Branding{"known", "Better title", std::nullopt}}, true},
        {FetchResult{FetchResult::Dislikes{"missing", 7}}, true},
        {FetchResult{FetchResult::Note{"hello"}}, false},
    };
    // The cases run in order and each result is moved out of its case, so the known video's final
    // state is the sum of the cases that name "known".
    for (auto& c : cases) EXPECT_EQ(app.apply_fetch_result(std::move(c.result), pending), c.changed);
    const Video* known = app.library().find_video("known");
    EXPECT_EQ(known->sponsor.size(), 1u);
    EXPECT_EQ(known->dearrow_title, "Better title");
    // The branding case for "known" carried no thumbnail, so dearrow_thumb stays unset.
    EXPECT_FALSE(known->dearrow_thumb);
    EXPECT_EQ(app.library().crowd_thumbnails.at("missing"), "https://img/x");
    EXPECT_EQ(app.library().dislikes.at("missing"), 7u);
}

// start_live gets a fetch worker whose thread never runs, so no real answer can arrive and only
// the results fed here change the library.
TEST(RootFetchResults, StatusAndHomeFeed) {
    test::StalledWorkers workers;
    SarnApp app = SarnApp::create(workers.options()).start_live();
    std::vector<std::string> pending;
    app.library_mut().home_loading = true;
    app.library_mut().search_loading = true;
    EXPECT_TRUE(app.apply_fetch_result(FetchResult{FetchResult::Status{"connecting…", false}}, pending));
    EXPECT_TRUE(app.library().home_loading);
    // The same status a second time returns false, because it changes nothing.
    EXPECT_FALSE(app.apply_fetch_result(FetchResult{FetchResult::Status{"connecting…", false}}, pending));
    // An offline status ends both the home and the search loading states, while "connecting…"
    // above left home_loading set.
    EXPECT_TRUE(app.apply_fetch_result(FetchResult{FetchResult::Status{"Offline — no live data", false}}, pending));
    EXPECT_FALSE(app.library().home_loading);
    EXPECT_FALSE(app.library().search_loading);

    app.library_mut().home_loading = true;
    app.library_mut().home_error = "x";
    // A home feed clears home loading and its error, and sets the status text. It also carries the
    // video's avatar URL over to the channel record for UCa.
    EXPECT_TRUE(app.apply_fetch_result(FetchResult{FetchResult::HomeFeed{{video("a", "UCa", "A", "https://av")}}},
                                       pending));
    EXPECT_FALSE(app.library().home_loading);
    EXPECT_FALSE(app.library().home_error.has_value());
    EXPECT_EQ(app.library().status.text, "live (rustypipe)");
    EXPECT_EQ(app.library().find_channel("UCa")->avatar_url, "https://av");
}

// Only the main video's channel, UCm, lands in pending; the related videos' channel UCr is not
// asked for.
TEST(RootFetchResults, DetailsKeepUpNextWhenRelatedIsEmpty) {
    SarnApp app = empty_app();
    std::vector<std::string> pending;
    FetchResult::VideoDetails details{video("main", "UCm"), {video("r1", "UCr"), video("r2", "UCr")}};
    app.apply_fetch_result(FetchResult{details}, pending);
    EXPECT_EQ(app.library().up_next_for, "main");
    EXPECT_EQ(app.library().up_next, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(pending, std::vector<std::string>{"UCm"});
    // A second details result with an empty related list leaves the earlier up_next untouched.
    app.apply_fetch_result(FetchResult{FetchResult::VideoDetails{video("main", "UCm"), {}}}, pending);
    EXPECT_EQ(app.library().up_next, (std::vector<std::string>{"r1", "r2"}));
}

// The watch page is left for home before the stream arrives. The test expects the stream to be
// refused: the call returns false, no video is loaded, and the player's address stays empty.
TEST(RootFetchResults, StreamForALeftPageIsDropped) {
    Library lib = Library::sample();
    const std::string id = lib.videos.front().id;
    RootHarness h(SarnApp::create(quiet_options()).with_library(lib).with_route(Route::watch(id)));
    h.frame();
    h.app().navigate(Route::home());
    std::vector<std::string> pending;
    EXPECT_FALSE(h.app().apply_fetch_result(FetchResult{FetchResult::StreamReady{id, "file:///x.webm", "720p", true}},
                                            pending));
    EXPECT_FALSE(h.app().loaded_video().has_value());
    EXPECT_EQ(h.app().player()->address(), "");
}

TEST(RootFetchResults, ChannelDetailsAreRequestedOncePerRun) {
    SarnApp app = SarnApp::create(quiet_options()).with_library(Library{}).start_live();
    // A worker that cannot start says so on the channel's page.
    app.ensure_channel_details("UCx");
    // Either a worker started, or the failure was recorded under the channel's id; the test
    // accepts either outcome.
    const bool first = app.fetch_worker_exists() || app.library().channel_errors.contains("UCx");
    EXPECT_TRUE(first);
    app.library_mut().channel_errors.clear();
    // A second request for the same id, and one with an empty id, must add no channel error and no
    // notice.
    app.ensure_channel_details("UCx");
    app.ensure_channel_details("");
    EXPECT_TRUE(app.library().channel_errors.empty());
    EXPECT_TRUE(app.library().notices.empty());
}

}  // namespace
}  // namespace sarn
