// What the pages say when something could not be had (a search, a comment
// page, a stream), that an answer for another video never shows on this
// one's page, and where the keyboard focus is after Space or Enter on a
// control: headless, through the root as the window drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "page_test_support.h"
#include "root_harness.h"
#include "sarn/app/failure_text.h"

namespace sarn {
namespace {

using screens::test::has_text;
using test::quiet_options;
using test::RootHarness;
using vorn_ui::NamedKey;

// ---- a search that could not run ----

TEST(HonestWindow, SearchThatCouldNotRunSaysWhyInsteadOfNoResults) {
    Video found = Library::sample().videos.front();
    found.id = "found_video";
    const struct {
        const char* name;
        const char* query;
        std::optional<FetchFailure> failure;
        std::vector<Video> videos;
        const char* title;  // of the page's body, or the summary's
        std::string body;
    } cases[] = {
        {"out of reach", "zz unmatched", FetchFailure{"search: could not connect (Connection refused)", true}, {}, "Search delayed",
         "You're offline. Reconnect, then search again."},
        {"refused", "zz unmatched", FetchFailure{"search_items: HTTP 503", false}, {}, "Search delayed",
         "The search couldn't be run right now. Try again in a moment. Details: search_items: HTTP 503"},
        {"nothing matched", "zz unmatched", std::nullopt, {}, "No results",
         "Nothing matched that search — try different words or filters."},
        // What did come back is shown, whatever else failed.
        {"results", "zz unmatched", FetchFailure{"search_items: HTTP 503", false}, {found}, "Search results",
         "1 result shown"},
        // So are the Library's own videos that match.
        {"the catalogue's own", "Analog Synths", FetchFailure{"could not connect", true}, {}, "Search results",
         "1 result shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RootHarness h(SarnApp::create(quiet_options()));
        h.frame();
        h.run({intent::Navigate{Route::search(c.query)}});
        h.frame();
        FetchResult::SearchResults results;
        results.query = c.query;
        results.videos = c.videos;
        results.failure = c.failure;
        std::vector<std::string> channels;
        ASSERT_TRUE(h.app().apply_fetch_result(FetchResult{std::move(results)}, channels));
        h.run({intent::CloseActionSearch{}});
        h.frame();
        EXPECT_TRUE(has_text(h.app(), c.title));
        EXPECT_TRUE(has_text(h.app(), c.body));
        if (std::string_view(c.title) == "Search delayed") {
            EXPECT_FALSE(has_text(h.app(), "No results"));
        }
    }
}

// Between the request and its answer, and beside what this device knows: a
// search waiting when the network is found out never reads "No results", and
// the Library's own matches come with the line that the search did not run.
TEST(HonestWindow, ASearchThatCouldNotRunNeverReadsNoResultsOnTheWayOrBesideKnownVideos) {
    const std::string offline_line = "Search delayed — " + std::string(kOfflineSearchText);
    {
        SCOPED_TRACE("waiting when the worker finds the network out");
        test::StalledWorkers workers;
        RootHarness h(SarnApp::create(workers.options()).start_live());
        h.frame();
        h.run({intent::Navigate{Route::search("zz unmatched")}});
        h.app().library_mut().search_loading = true;
        h.frame();
        std::vector<std::string> channels;
        h.app().apply_fetch_result(FetchResult{FetchResult::Status{"offline — no live data", false}}, channels);
        h.run({intent::CloseActionSearch{}});
        h.frame();
        EXPECT_TRUE(has_text(h.app(), "Search delayed"));
        EXPECT_TRUE(has_text(h.app(), kOfflineSearchText));
        EXPECT_FALSE(has_text(h.app(), "No results"));
        FetchResult::SearchResults results;
        results.query = "zz unmatched";
        results.failure = FetchFailure{"search: could not connect", true};
        h.app().apply_fetch_result(FetchResult{std::move(results)}, channels);
        h.run({intent::CloseActionSearch{}});
        h.frame();
        EXPECT_TRUE(has_text(h.app(), "Search delayed"));
        EXPECT_FALSE(has_text(h.app(), "No results"));
    }
    {
        SCOPED_TRACE("the Library's own videos match");
        RootHarness h(SarnApp::create(quiet_options()));
        h.frame();
        h.run({intent::Navigate{Route::search("Analog Synths")}});
        FetchResult::SearchResults results;
        results.query = "Analog Synths";
        results.failure = FetchFailure{"search: could not connect", true};
        std::vector<std::string> channels;
        ASSERT_TRUE(h.app().apply_fetch_result(FetchResult{std::move(results)}, channels));
        h.run({intent::CloseActionSearch{}});
        h.frame();
        EXPECT_TRUE(has_text(h.app(), "1 result shown"));
        EXPECT_TRUE(has_text(h.app(), offline_line));
        // Playlists only: nothing is left to show, and the page says the
        // search did not run rather than that nothing matched.
        h.run({intent::ToggleResultType{intent::ResultType::Playlists}});
        h.frame();
        EXPECT_TRUE(has_text(h.app(), "Search delayed"));
        EXPECT_FALSE(has_text(h.app(), "No results"));
    }
}

// ---- comments that did not load, and answers for another video ----

struct WatchPage {
    RootHarness h;
    std::string id;
    std::vector<std::string> channels;

    explicit WatchPage(Library library)
        : h(SarnApp::create(quiet_options()).with_library(library).with_route(Route::watch(library.videos[0].id))),
          id(library.videos[0].id) {
        h.frame();
    }
    void take(FetchResult result) {
        (void)h.app().apply_fetch_result(std::move(result), channels);
        h.run({intent::CloseActionSearch{}});
        h.frame();
    }
    bool shows(std::string_view text) { return has_text(h.app(), text); }
};

TEST(HonestWindow, CommentsThatDidNotLoadSaySoAndNeverShowACountOfNone) {
    Library library = Library::sample();
    library.videos[0].comments.clear();
    WatchPage page(library);
    ASSERT_TRUE(page.shows("0 Comments"));

    page.take(FetchResult{FetchResult::Comments{page.id, {}, FetchFailure{"comments details: HTTP 500", false}}});
    EXPECT_TRUE(page.shows("Comments couldn't be loaded"));
    EXPECT_TRUE(page.shows("Try opening the video again later. Details: comments details: HTTP 500"));
    EXPECT_FALSE(page.shows("0 Comments"));

    page.take(FetchResult{FetchResult::Comments{page.id, {}, FetchFailure{"could not connect (refused)", true}}});
    EXPECT_TRUE(page.shows("You're offline. Reconnect, then open the video again."));

    // Hidden comments stay hidden; the heading still does not count none.
    page.h.run({intent::ToggleSetting{Setting::ShowComments}});
    page.h.frame();
    EXPECT_TRUE(page.shows("Comments couldn't be loaded"));
    EXPECT_TRUE(page.shows("Comments hidden (enable in settings)."));
    page.h.run({intent::ToggleSetting{Setting::ShowComments}});
    page.h.frame();

    // Comments that come later are shown, and a later failure keeps them.
    Comment comment;
    comment.author = "@later";
    comment.text = "Arrived after all.";
    page.take(FetchResult{FetchResult::Comments{page.id, {comment, comment}, std::nullopt}});
    EXPECT_TRUE(page.shows("2 Comments"));
    EXPECT_FALSE(page.shows("Comments couldn't be loaded"));
    page.take(FetchResult{FetchResult::Comments{page.id, {}, FetchFailure{"HTTP 500", false}}});
    EXPECT_TRUE(page.shows("2 Comments"));
    EXPECT_TRUE(page.shows("Arrived after all."));
}

TEST(HonestWindow, AnswersForAnotherVideoNeverShowOnThisPage) {
    const Library library = Library::sample();
    WatchPage page(library);
    const Video& shown = library.videos[0];
    const std::string title = Library::display_title(shown, true);
    ASSERT_TRUE(page.shows(title));

    // A video the page never asked for, with details and comments of its own.
    Video details = library.videos[1];
    details.id = "elsewhere01";
    details.title = "Details of the other video";
    details.dearrow_title.reset();
    details.description = "Not this page's description.";
    Comment comment;
    comment.author = "@elsewhere";
    comment.text = "A comment under the other video.";
    page.take(FetchResult{FetchResult::VideoDetails{details, {}}});
    page.take(FetchResult{FetchResult::Comments{details.id, {comment}, std::nullopt}});
    page.take(FetchResult{FetchResult::Comments{"never_heard_of", {}, FetchFailure{"HTTP 500", false}}});
    EXPECT_TRUE(page.shows(title));
    EXPECT_FALSE(page.shows("Details of the other video"));
    EXPECT_FALSE(page.shows("Not this page's description."));
    EXPECT_FALSE(page.shows("A comment under the other video."));
    EXPECT_FALSE(page.shows("Comments couldn't be loaded"));
    EXPECT_TRUE(page.shows(fmt::format("{} Comments", shown.comments.size())));
    // They are the other video's, kept under its own id.
    const Video* kept = page.h.app().library().find_video(details.id);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->comments.size(), 1u);
    EXPECT_FALSE(page.h.app().library().comments_error.contains("never_heard_of"));
}

// ---- the player's line ----

TEST(HonestWindow, PlayersLineSaysWhatHappenedInTheUsersWords) {
    const struct {
        const char* name;
        FetchResult::Status status;
        std::string line;
    } cases[] = {
        {"no network", {"offline — no live data", false}, "Offline: videos play once the app is connected."},
        {"no stream", {"live (rustypipe)", true},
         "This video can't be played right now. Details: " + std::string(kNoStreamNote)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StalledWorkers workers;
        RootHarness h(SarnApp::create(workers.options()).start_live());
        h.frame();
        Video video;
        video.id = "v1";
        video.title = "A video";
        std::vector<std::string> channels;
        h.app().apply_fetch_result(FetchResult{FetchResult::HomeFeed{{video}}}, channels);
        h.run({intent::OpenVideo{"v1"}});
        h.frame();
        h.app().apply_fetch_result(FetchResult{c.status}, channels);
        h.app().apply_fetch_result(FetchResult{FetchResult::Note{std::string(kNoStreamNote)}}, channels);
        h.frame();
        const auto& standby = h.app().player()->standby();
        ASSERT_TRUE(standby.has_value());
        EXPECT_FALSE(standby->waiting);
        EXPECT_EQ(standby->message, c.line);
    }
}

// ---- the focus after Space or Enter ----

std::vector<vorn_ui::widget::Widget*> focusable(RootHarness& h) {
    return vorn_ui::widget::focus::focus_order(h.app());
}

std::vector<std::string> focus_ids(RootHarness& h) {
    std::vector<std::string> ids;
    for (auto* w : focusable(h)) {
        const auto id = w->widget_id();
        ids.push_back(id ? std::string(*id) : std::string());
    }
    return ids;
}

struct FocusPage {
    const char* name;
    std::function<SarnApp()> make;
    std::string_view own_nav;  // the sidebar's entry of the page itself
};

// The controls whose activation opens another page: the focus goes with it.
bool leaves_the_page(const FocusPage& page, std::string_view id) {
    if (id == page.own_nav || id == "nav_toggle") return false;
    for (std::string_view prefix : {"nav_", "video_row_"}) {
        if (id.starts_with(prefix)) return true;
    }
    return id == "watch_settings" || id == "watch_channel";
}

TEST(HonestWindow, FocusStaysOnTheControlThatSpaceOrEnterActedOn) {
    const Library sample = Library::sample();
    const std::string video_id = sample.videos.at(0).id;
    const FocusPage pages[] = {
        {"settings", [] { return SarnApp::create(quiet_options()).with_device_sync_demo(); }, "nav_settings"},
        {"watch", [&] { return SarnApp::create(quiet_options()).with_route(Route::watch(video_id)); }, ""},
    };
    for (const FocusPage& page : pages) {
        SCOPED_TRACE(page.name);
        RootHarness probe(page.make());
        probe.frame();
        probe.frame();
        // Every control keeps a name of its own across rebuilds: its id, the
        // one thing the focus follows. Fields take Space as a character.
        std::vector<std::string> controls;
        std::set<std::string> seen;
        for (auto* w : focusable(probe)) {
            const auto id = w->widget_id();
            const auto access = w->accessibility();
            ASSERT_TRUE(id.has_value() && !id->empty())
                << w->type_name() << " \"" << (access && access->name ? *access->name : "") << "\" has no id";
            EXPECT_TRUE(seen.insert(std::string(*id)).second) << "two controls are named " << *id;
            if (w->type_name() != "TextInput") controls.emplace_back(*id);
        }
        ASSERT_GT(controls.size(), 10u);

        for (const std::string& id : controls) {
            for (const NamedKey key : {NamedKey::Space, NamedKey::Enter}) {
                SCOPED_TRACE(id + (key == NamedKey::Space ? " Space" : " Enter"));
                RootHarness h(page.make());
                h.frame();
                h.frame();
                // Tab to it, as the user does.
                const std::vector<std::string> order = focus_ids(h);
                const auto at = std::find(order.begin(), order.end(), id);
                ASSERT_NE(at, order.end());
                for (auto i = order.begin(); i <= at; ++i) h.key(NamedKey::Tab);
                ASSERT_EQ(h.focused_id(), id);
                const Route before = h.app().library().route;

                h.key(key);
                h.perform_invocations();
                h.frame();
                // Whatever the control did, the page is built anew once more.
                h.run({intent::CloseActionSearch{}});
                EXPECT_TRUE(h.frame());
                if (h.app().library().route != before) {
                    EXPECT_TRUE(leaves_the_page(page, id)) << "the control left its page";
                    continue;
                }
                EXPECT_FALSE(leaves_the_page(page, id)) << "the control stayed on its page";
                EXPECT_EQ(h.focused_id(), id) << "the focus left the control";
                EXPECT_TRUE(h.focus().ring_visible());

                const std::vector<std::string> now = focus_ids(h);
                const auto here = std::find(now.begin(), now.end(), id);
                ASSERT_NE(here, now.end());
                const std::string next = std::next(here) == now.end() ? now.front() : *std::next(here);
                h.key(NamedKey::Tab);
                EXPECT_EQ(h.focused_id(), next) << "Tab did not go on from the control";
            }
        }
    }
}

}  // namespace
}  // namespace sarn
