/*
 * Checks SarnApp's layout rules, the Navigation stack, the route tables and the builders' start
 * states, along with how fetch requests fail when their worker is full or cannot start. Layout
 * cases build a RootHarness at each width and scale and read is_compact, sidebar_width and
 * sidebar_visible after one frame. Navigation cases use a bare Navigation or go through the app.
 * The fetch tests use test::StalledWorkers, whose worker never reads, or a fetch_config whose
 * start_thread always fails, and check which page's error field or which notice says why.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "root_harness.h"
#include "sarn/app/navigation.h"

namespace sarn {
namespace {

using test::quiet_options;
using test::RootHarness;

// The table pins the boundaries: at scale 1, 759 is compact and 760 is not; at scale 2, widths of
// 400 and 480 give a sidebar as wide as the window, while 481 gives 264.
TEST(RootLayoutRules, CompactAndSidebarFollowWidthAndScale) {
    struct Case {
        double width;
        float scale;
        bool compact;
        double sidebar;
    } cases[] = {
        {0, 1.0f, true, 86},     {-10, 2.0f, true, -10},  {759, 1.0f, true, 86},    {760, 1.0f, false, 86},
        {1000, 1.0f, false, 86}, {1000, 1.5f, true, 264}, {1760, 1.5f, false, 264}, {400, 2.0f, true, 400},
        {480, 2.0f, true, 480},  {481, 2.0f, true, 264},
    };
    for (const auto& c : cases) {
        // The harness is given a width of at least 1; cases of zero or negative width are checked
        // below without relying on it.
        RootHarness h(SarnApp::create(quiet_options()).with_viewport_size(c.width, 800), std::max(c.width, 1.0), 800,
                      c.scale);
        h.frame();
        // The frame lays the root out in the viewport it was given; a negative
        // width stays as the builder clamped it.
        if (c.width <= 0) {
            // For width ≤ 0 only is_compact is checked, on an app built without a frame.
            SarnApp app = SarnApp::create(quiet_options()).with_viewport_size(c.width, 800);
            EXPECT_TRUE(app.is_compact());
            continue;
        }
        EXPECT_EQ(h.app().is_compact(), c.compact) << c.width << " @" << c.scale;
        EXPECT_EQ(h.app().sidebar_width(), c.sidebar) << c.width << " @" << c.scale;
        EXPECT_EQ(h.app().sidebar_visible(), !c.compact);
    }
}

TEST(RootLayoutRules, SidebarOverrideWinsUntilTheCompactThresholdIsCrossed) {
    RootHarness wide(SarnApp::create(quiet_options()).with_viewport_size(1280, 800));
    wide.frame();
    // In a wide window the first toggle sets the override to 0 and hides the sidebar, so
    // layout_metrics gives the content the full 1280.
    wide.run({intent::ToggleNavigation{}});
    EXPECT_EQ(wide.app().sidebar_override(), 0);
    EXPECT_FALSE(wide.app().sidebar_visible());
    EXPECT_EQ(wide.app().layout_metrics(), 1280);

    RootHarness narrow(SarnApp::create(quiet_options()).with_viewport_size(560, 800), 560, 800);
    narrow.frame();
    EXPECT_FALSE(narrow.app().sidebar_visible());
    // In a compact window the sidebar starts hidden, and the toggle sets the override to 1 to show
    // it.
    narrow.run({intent::ToggleNavigation{}});
    EXPECT_EQ(narrow.app().sidebar_override(), 1);
    EXPECT_TRUE(narrow.app().sidebar_visible());
    // Compact: the content keeps the whole width under a shown sidebar.
    EXPECT_EQ(narrow.app().layout_metrics(), 560);
    // Navigating in a compact window hides the sidebar again.
    narrow.run({intent::Navigate{Route::trending()}});
    // The navigation in the compact window resets the override to 0.
    EXPECT_EQ(narrow.app().sidebar_override(), 0);
}

TEST(Navigation, StackRules) {
    Navigation nav;
    // Two distinct navigations push two entries; navigating again to the current route, Home,
    // pushes nothing.
    nav.navigate(Route::trending());
    nav.navigate(Route::home());
    EXPECT_EQ(nav.back.size(), 2u);
    nav.navigate(Route::home());
    EXPECT_EQ(nav.back.size(), 2u);

    Navigation empty;
    // An empty stack cannot go back: go_back returns false and current stays Home.
    EXPECT_FALSE(empty.go_back());
    EXPECT_EQ(empty.current, Route::home());

    // From Search("a") with [Home, Search("b")], a search for "b" pops it.
    Navigation searches{Route::search("a"), {Route::home(), Route::search("b")}};
    // replace to Search("b") also drops the Search("b") already on the back stack, leaving [Home].
    searches.replace(Route::search("b"));
    EXPECT_EQ(searches.current, Route::search("b"));
    EXPECT_EQ(searches.back, std::vector<Route>{Route::home()});
}

TEST(Navigation, SearchesReplaceEachOtherAndLibraryFollows) {
    RootHarness h(SarnApp::create(quiet_options()));
    h.frame();
    // Two searches through the app leave only Home behind them, and library().route follows
    // navigation, including after GoBack.
    h.app().navigate(Route::search("a"));
    h.app().navigate(Route::search("b"));
    EXPECT_EQ(h.app().navigation().back, std::vector<Route>{Route::home()});
    EXPECT_EQ(h.app().library().route, Route::search("b"));
    h.run({intent::GoBack{}});
    EXPECT_EQ(h.app().library().route, Route::home());
    EXPECT_EQ(h.app().navigation().current, Route::home());
}

TEST(Navigation, TableAndLinks) {
    const Library library = Library::sample();
    const Video& video = library.videos.front();
    struct Case {
        Route route;
        std::string key;
        std::string screen;
    } cases[] = {
        {Route::home(), "home", "Home"},
        {Route::subscriptions(), "subs", "Subscriptions"},
        {Route::queue(), "queue", "Shared watch queue"},
        {Route::watch(video.id), "watch:" + video.id, video.title},
        {Route::watch("nope"), "watch:nope", "Video"},
        {Route::channel("nope"), "channel:nope", "Creator"},
        {Route::playlist("nope"), "playlist:nope", "Playlist"},
        {Route::search("rust"), "search:rust", "Search results for rust"},
        {Route::history(), "history", "Watch history"},
        {Route::settings(), "settings", "Settings"},
    };
    // Each route maps to a scroll key of kind plus id, and to a screen name; unknown ids fall back
    // to the generic names Video, Creator and Playlist.
    for (const auto& c : cases) {
        EXPECT_EQ(route_scroll_key(c.route), c.key);
        EXPECT_EQ(route_screen_name(c.route, library), c.screen);
    }
    // A watch link round-trips its id, a watch link with an empty id parses to "", and a channel
    // link is not a watch link.
    EXPECT_EQ(parse_watch_link(watch_link("abc")), "abc");
    EXPECT_EQ(parse_watch_link("sarn://watch/"), "");
    EXPECT_EQ(parse_watch_link(channel_link("UCx")), std::nullopt);
    EXPECT_EQ(parse_channel_link(channel_link("UCx")), "UCx");
}

TEST(RootStartStates, BuildersSetWhatTheyName) {
    // with_route on a search fills both the search input and search_query, and leaves no back
    // stack.
    SarnApp routed = SarnApp::create(quiet_options()).with_route(Route::search("rust"));
    EXPECT_EQ(routed.search_text().text(), "rust");
    EXPECT_EQ(routed.library().search_query, "rust");
    EXPECT_TRUE(routed.navigation().back.empty());

    SarnApp empty = SarnApp::create(quiet_options()).with_offline_empty_state();
    EXPECT_TRUE(empty.library().videos.empty());
    EXPECT_EQ(empty.library().status.text, "offline — network unavailable");

    SarnApp loading = SarnApp::create(quiet_options()).with_loading_state();
    EXPECT_TRUE(loading.library().home_loading);
    EXPECT_TRUE(loading.library().videos.empty());

    SarnApp palette = SarnApp::create(quiet_options()).with_palette("ru");
    EXPECT_TRUE(palette.library().palette_open);
    EXPECT_EQ(palette.palette_text().text(), "ru");

    // The device sync demo opens Settings scrolled to a width-dependent offset: 1330 at 560 wide
    // and 930 at 1280, with two peers listed.
    for (auto [width, offset] : {std::pair{560.0, 1330.0f}, std::pair{1280.0, 930.0f}}) {
        SarnApp demo = SarnApp::create(quiet_options()).with_viewport_size(width, 800).with_device_sync_demo();
        EXPECT_EQ(demo.library().route, Route::settings());
        ASSERT_TRUE(demo.scroll_offsets().contains("settings"));
        EXPECT_EQ(demo.scroll_offsets().at("settings")->y, offset);
        EXPECT_EQ(demo.device_sync().peers().size(), 2u);
    }

    Library small;
    small.search_query = "abc";
    // with_library copies search_query into the search input, and the resulting history store has
    // no file path.
    SarnApp with_library = SarnApp::create(quiet_options()).with_library(small);
    EXPECT_EQ(with_library.search_text().text(), "abc");
    EXPECT_FALSE(with_library.history_store().path().has_value());
}

TEST(RootStartStates, OfflineFramesNeverSubmitRequests) {
    RootHarness h(SarnApp::create(quiet_options()));
    // Five offline frames start no fetch worker and ask for no idle sync.
    for (int i = 0; i < 5; ++i) h.frame();
    EXPECT_FALSE(h.app().fetch_worker_exists());
    EXPECT_FALSE(h.app().needs_idle_sync());
}

TEST(RootFetchRequests, FullQueueShowsWhyOnTheRightPage) {
    // A worker whose thread never reads: the 33rd request finds the queue full.
    test::StalledWorkers stalled;
    SarnApp app = SarnApp::create(stalled.options()).start_live();
    app.library_mut().search_query = "q";
    // The stalled worker accepts exactly 32 requests without a notice.
    for (int i = 0; i < 32; ++i) app.submit_request(FetchRequest::video("v"));
    EXPECT_TRUE(app.library().notices.empty());

    app.library_mut().home_loading = true;
    // Once the queue is full, a home feed request clears home_loading and puts
    // kTooManyRequestsText in home_error instead of a notice.
    app.submit_request(FetchRequest::home_feed());
    EXPECT_FALSE(app.library().home_loading);
    EXPECT_EQ(app.library().home_error, std::string(kTooManyRequestsText));
    EXPECT_TRUE(app.library().notices.empty());

    app.library_mut().search_loading = true;
    app.submit_request(FetchRequest::search("other"));  // not the shown search: nothing
    EXPECT_TRUE(app.library().search_loading);
    // Only a search for the shown query, "q", is given the error.
    app.submit_request(FetchRequest::search("q"));
    EXPECT_FALSE(app.library().search_loading);
    EXPECT_EQ(app.library().search_error, std::string(kTooManyRequestsText));

    // A channel's or a playlist's page says it; what no page shows is a notice.
    app.submit_request(FetchRequest::channel("c"));
    EXPECT_EQ(app.library().channel_errors.at("c"), kTooManyRequestsText);
    app.submit_request(FetchRequest::playlist("p"));
    EXPECT_EQ(app.library().playlist_errors.at("p"), kTooManyRequestsText);
    EXPECT_TRUE(app.library().notices.empty());
    // A video request has no page to report on, so its refusal becomes the single notice.
    app.submit_request(FetchRequest::video("v"));
    ASSERT_EQ(app.library().notices.size(), 1u);
    EXPECT_EQ(app.library().notices.front(), kTooManyRequestsText);
}

TEST(RootFetchRequests, AWorkerThatCannotStartSaysSoAndIsTriedAgain) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    SarnAppOptions options = quiet_options();
    // fetch_config is a factory; the counter is shared through a shared_ptr so that every config
    // it makes counts into the same attempts.
    options.fetch_config = [attempts] {
        FetchWorkerConfig config;
        config.start_thread = [attempts](std::function<void()>) -> std::expected<void, std::string> {
            ++*attempts;
            return std::unexpected(std::string("Resource temporarily unavailable"));
        };
        return config;
    };
    SarnApp app = SarnApp::create(std::move(options));
    app.library_mut().search_query = "q";
    // The failed start is reported as the spawn failure on the search page, not as a full queue,
    // and no worker is kept.
    app.submit_request(FetchRequest::search("q"));
    ASSERT_TRUE(app.library().search_error.has_value());
    EXPECT_NE(*app.library().search_error, kTooManyRequestsText);
    EXPECT_NE(app.library().search_error->find("failed to spawn the sarn-fetch worker thread"), std::string::npos);
    EXPECT_FALSE(app.fetch_worker_exists());
    // The next request tries to start the worker again, so attempts reaches 2.
    app.submit_request(FetchRequest::search("q"));
    EXPECT_EQ(attempts->load(), 2);
}

}  // namespace
}  // namespace sarn

namespace sarn {
namespace {

// The offline Home says "return Home to load videos": coming back does ask.
TEST(RootFetchRequests, ReturningToAnEmptyHomeAsksForTheFeed) {
    test::StalledWorkers stalled;
    RootHarness h(SarnApp::create(stalled.options()).with_offline_empty_state());
    h.frame();
    EXPECT_FALSE(h.app().fetch_worker_exists());
    // Leaving the empty Home starts no worker; only coming back to it creates one and sets
    // home_loading.
    h.run({intent::Navigate{Route::trending()}});
    EXPECT_FALSE(h.app().fetch_worker_exists());
    h.run({intent::GoBack{}});
    EXPECT_TRUE(h.app().fetch_worker_exists());
    EXPECT_TRUE(h.app().library().home_loading);
    // While it loads, going back and forth asks nothing more.
    h.run({intent::Navigate{Route::trending()}, intent::GoBack{}});
    EXPECT_TRUE(h.app().library().home_loading);
}

}  // namespace
}  // namespace sarn
