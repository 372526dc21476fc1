// The real program in a real window says what could not be had: a search
// with the network closed, a watch page whose comments and stream did not
// come, and keeps the keyboard focus on the Settings control Space acted on.
// Each in the three themes and in a window 560 wide, against the headless
// twin of the root (program_window.h). With VORN_SHOT_DIR set, the window's
// pictures are left there to be looked at.
#include "program_window.h"
#include "sarn/app/failure_text.h"
#include "x_window_gone.h"

namespace sarn::entry {
namespace {

using namespace window;
using vorn_ui::NamedKey;

struct Look {
    const char* name;   // of the pictures left behind
    const char* theme;  // VORN_UI_THEME
    vorn_ui::Theme palette;
    double width;
};

const Look kLooks[] = {
    {"dark", "", vorn_ui::Theme::dark(), 1280},
    {"light", "light", vorn_ui::Theme::light(), 1280},
    {"high-contrast", "high-contrast", vorn_ui::Theme::high_contrast(), 1280},
    {"dark-560", "", vorn_ui::Theme::dark(), 560},
};

constexpr double kHeight = 800;
constexpr double kTopBar = 66;

class HonestWindow : public ProgramWindow {
protected:
    // A start on a home of its own (each look starts afresh) in the look's
    // theme. A live start (no arguments) is made narrower from outside, as
    // the user would; a start with arguments names its own size.
    std::optional<Running> launch_in(const Look& look, const vorn_test::ProgramHome& home, const Args& args = {},
                                     std::map<std::string, std::string> extra = {}) {
        auto env = home.environment();
        for (const char* fixture_own : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) env.erase(fixture_own);
        for (auto& [k, v] : extra) env[k] = v;
        env["VORN_UI_THEME"] = look.theme;
        auto running = launch(args, std::move(env));
        if (running && args.empty() && look.width != 1280) {
            EXPECT_TRUE(vorn_test::resize_window_from_outside(running->window, static_cast<unsigned>(look.width),
                                                              static_cast<unsigned>(kHeight)));
            EXPECT_TRUE(wait_until([&] {
                return m_x.window_size(running->window) ==
                       std::pair{static_cast<int>(look.width), static_cast<int>(kHeight)};
            }));
        }
        return running;
    }

    // The same named key to the window and to the twin, which then takes a frame.
    void key(Twin& twin, XClient::Key x_key, NamedKey named) {
        ASSERT_TRUE(m_x.key(x_key));
        twin.harness().key(named);
        twin.harness().perform_invocations();
        twin.harness().frame();
    }
};

TEST_F(HonestWindow, SearchWithTheNetworkClosedSaysSearchDelayedAndWhy) {
    const int port = closed_port();
    ASSERT_GT(port, 0);
    const std::string nowhere = fmt::format("http://127.0.0.1:{}", port);
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        vorn_test::ProgramHome home;
        home.set_ytdlp_scenario("[always]\nexit 1\n");  // no yt-dlp: the innertube client, at the closed port
        auto running = launch_in(look, home, {}, {{"VORN_SARN_TEST_ORIGIN", nowhere}, {"VORN_SARN_INVIDIOUS", nowhere}});
        ASSERT_TRUE(running.has_value());
        Twin twin(live_twin_app, 1.0f, look.width, kHeight, look.palette);
        // The statuses as the program took them, without going anywhere (a
        // return to Home would ask for the feed again).
        for (const char* status : {"connecting…", "offline — no live data"}) {
            std::vector<std::string> channels;
            (void)twin.harness().app().apply_fetch_result(FetchResult{FetchResult::Status{status, false}}, channels);
            twin.run({intent::CloseActionSearch{}});
        }
        ASSERT_TRUE(shows(*running, twin, {0, 0, look.width, kHeight})) << "the home page is not offline";

        click(*running, twin.centre_of("search_input"));
        ASSERT_TRUE(m_x.type("cats"));
        ASSERT_TRUE(m_x.key(XClient::Key::Enter));
        twin.run({intent::Navigate{Route::search("cats")}});
        FetchResult::SearchResults failed;
        failed.query = "cats";
        failed.failure = FetchFailure{"search: could not connect (Connection refused)", true};
        twin.take(FetchResult{std::move(failed)});
        const auto tree = screens::test::dump_tree(twin.harness().app());
        ASSERT_TRUE(screens::test::find_text(tree, "Search delayed").has_value());
        ASSERT_TRUE(screens::test::find_text(tree, std::string(kOfflineSearchText)).has_value());
        ASSERT_FALSE(screens::test::find_text(tree, "No results").has_value());
        EXPECT_TRUE(shows(*running, twin, {0, kTopBar, look.width, kHeight}))
            << "the window does not say the search was delayed";
        leave_picture(*running, fmt::format("search-offline-{}", look.name));
        close_and_expect_clean_exit(*running);
        EXPECT_TRUE(requests().empty()) << "the test server was asked for something";
    }
}

class NothingLeftBehind : public HonestWindow {
protected:
    // The twin takes what the program's worker answered a feed with the
    // network closed, and builds its page again.
    static void twin_offline(Twin& twin) {
        for (const char* status : {"connecting…", "offline — no live data"}) {
            std::vector<std::string> channels;
            (void)twin.harness().app().apply_fetch_result(FetchResult{FetchResult::Status{status, false}}, channels);
            twin.run({intent::CloseActionSearch{}});
        }
    }
};

// With the network closed, Home asked for again (twice) and then a search
// each end in their failure words within seconds: the feed's requests fail
// at once, and the page says so as the first failure did instead of
// showing loading cards.
TEST_F(NothingLeftBehind, HomeThenHomeAgainThenSearchWithTheNetworkClosedEndInTheirFailureWords) {
    const int port = closed_port();
    ASSERT_GT(port, 0);
    const std::string nowhere = fmt::format("http://127.0.0.1:{}", port);
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        vorn_test::ProgramHome home;
        home.set_ytdlp_scenario("[always]\nexit 1\n");  // no yt-dlp: the innertube client, at the closed port
        auto running = launch_in(look, home, {}, {{"VORN_SARN_TEST_ORIGIN", nowhere}, {"VORN_SARN_INVIDIOUS", nowhere}});
        ASSERT_TRUE(running.has_value());
        Twin twin(live_twin_app, 1.0f, look.width, kHeight, look.palette);
        twin_offline(twin);
        ASSERT_TRUE(shows(*running, twin, {0, 0, look.width, kHeight})) << "the first feed did not end offline";

        for (int press = 1; press <= 2; ++press) {
            SCOPED_TRACE(press);
            if (!twin.find("nav_home")) {  // a narrow window shows its sidebar first
                click(*running, twin.centre_of("nav_toggle"));
                twin.run({intent::ToggleNavigation{}});
            }
            click(*running, twin.centre_of("nav_home"));
            twin.run({intent::Navigate{Route::home()}});
            ASSERT_TRUE(twin.harness().app().library().home_loading) << "Home did not ask again";
            twin_offline(twin);
            const auto tree = screens::test::dump_tree(twin.harness().app());
            ASSERT_TRUE(screens::test::find_text(tree, "You're offline").has_value());
            EXPECT_TRUE(shows(*running, twin, {0, 0, look.width, kHeight}))
                << "Home does not end in its failure words after the press";
            leave_picture(*running, fmt::format("home-again-{}-{}", press, look.name));
        }

        click(*running, twin.centre_of("search_input"));
        ASSERT_TRUE(m_x.type("cats"));
        ASSERT_TRUE(m_x.key(XClient::Key::Enter));
        twin.run({intent::Navigate{Route::search("cats")}});
        FetchResult::SearchResults failed;
        failed.query = "cats";
        failed.failure = FetchFailure{"search: could not connect (Connection refused)", true};
        twin.take(FetchResult{std::move(failed)});
        const auto tree = screens::test::dump_tree(twin.harness().app());
        ASSERT_TRUE(screens::test::find_text(tree, "Search delayed").has_value());
        EXPECT_TRUE(shows(*running, twin, {0, kTopBar, look.width, kHeight}))
            << "the search does not end in its failure words";
        leave_picture(*running, fmt::format("search-after-home-{}", look.name));
        close_and_expect_clean_exit(*running);
        EXPECT_TRUE(requests().empty()) << "the test server was asked for something";
    }
}

TEST_F(HonestWindow, WatchPageSaysItsCommentsAndStreamDidNotCome) {
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        // yt-dlp answers the trending feed and fails every other run; the test
        // server has no watch answers (comments) and no Invidious stream.
        vorn_test::ProgramHome home;
        const std::string feed = feed_json(m_server.base_url(), "feed", 30);
        home.write_file("trending.json", feed);
        home.set_ytdlp_scenario(fmt::format("[when --version]\nstdout 2024.01.01\\n\n"
                                            "[when feed/trending]\nstdout-file {}\n[always]\nexit 1\n",
                                            (home.root() / "trending.json").string()));
        auto running = launch_in(look, home);
        ASSERT_TRUE(running.has_value());
        ASSERT_TRUE(wait_until([&] { return ran_ytdlp_with(home, "feed/trending"); }));
        Twin twin(live_twin_app, 1.0f, look.width, kHeight, look.palette);
        twin.take(FetchResult{FetchResult::HomeFeed{
            ytdlp::videos_from_result(nlohmann::json::parse(feed), "Trending", ytdlp::today_day_number())}});
        twin.take(FetchResult{FetchResult::Status{"live · trending", true}});
        twin.settle_images();
        ASSERT_TRUE(shows(*running, twin, {0, 0, look.width, kHeight}, 0.002));

        const auto cards = screens::test::with_id_prefix(screens::test::dump_tree(twin.harness().app()), "video_card_");
        ASSERT_FALSE(cards.empty());
        const std::string id = cards.front().id.substr(std::string_view("video_card_").size());
        click(*running, twin.centre_of(cards.front().id));
        twin.run({intent::OpenVideo{id}});
        twin.take_extras(id);
        twin.take(FetchResult{FetchResult::Comments{
            id, {}, FetchFailure{fmt::format("comments details {}: HTTP 404", id), false}}});
        twin.take(FetchResult{FetchResult::Note{std::string(kNoStreamNote)}});
        twin.settle_images();

        const auto tree = screens::test::dump_tree(twin.harness().app());
        ASSERT_TRUE(screens::test::find_text(tree, std::string(kCommentsFailedTitle)).has_value());
        ASSERT_FALSE(screens::test::find_text(tree, "0 Comments").has_value());
        const auto& standby = twin.harness().app().player()->standby();
        ASSERT_TRUE(standby.has_value());
        ASSERT_TRUE(standby->message.starts_with("This video can't be played right now."));
        const auto player = twin.find("watch_video_surface");
        ASSERT_TRUE(player.has_value());
        EXPECT_TRUE(shows(*running, twin, player->rect, 0.002)) << "the player's line differs";
        EXPECT_TRUE(shows(*running, twin, {0, kTopBar, look.width, kHeight}, 0.002));
        leave_picture(*running, fmt::format("watch-failed-{}", look.name));

        // The comments' line, further down the page.
        const auto comments = twin.find("comments");
        ASSERT_TRUE(comments.has_value());
        for (int notch = 0; notch < 60 && twin.find("comments")->rect.y0 > kHeight / 2; ++notch) {
            m_x.wheel(running->window, static_cast<int>(look.width / 2), 400, true);
            twin.harness().send(vorn_ui::ScrollEvent{0.0, -1.0, {look.width / 2, 400}, false});
            twin.harness().frame();
        }
        m_x.park_pointer();
        EXPECT_TRUE(shows(*running, twin, {0, kTopBar, look.width, kHeight}, 0.002))
            << "the comments' line differs";
        leave_picture(*running, fmt::format("watch-comments-{}", look.name));
        close_and_expect_clean_exit(*running);
    }
}

TEST_F(HonestWindow, FocusRingStaysOnPreferredQualityAfterSpace) {
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        Args args{"--route", "settings"};
        if (look.width != 1280) args = {"--window-size", fmt::format("{}x{}", look.width, kHeight), "--route", "settings"};
        vorn_test::ProgramHome home;
        auto running = launch_in(look, home, args);
        ASSERT_TRUE(running.has_value());
        Twin twin(args, look.palette, look.width, kHeight);
        ASSERT_TRUE(shows(*running, twin, {0, 0, look.width, kHeight}));

        int tabs = 0;
        while (twin.harness().focused_id() != "quality_chip" && tabs < 100) {
            key(twin, XClient::Key::Tab, NamedKey::Tab);
            ++tabs;
        }
        ASSERT_EQ(twin.harness().focused_id(), "quality_chip");
        EXPECT_TRUE(shows(*running, twin, {0, 0, look.width, kHeight})) << "the ring is not on the quality chip";

        key(twin, XClient::Key::Space, NamedKey::Space);
        ASSERT_EQ(twin.harness().app().library().settings.preferred_quality, "720p");
        ASSERT_EQ(twin.harness().focused_id(), "quality_chip");
        EXPECT_TRUE(shows(*running, twin, {0, 0, look.width, kHeight})) << "Space moved the ring";
        leave_picture(*running, fmt::format("settings-focus-{}", look.name));

        // Tab goes on from it, not from the top of the page.
        key(twin, XClient::Key::Tab, NamedKey::Tab);
        EXPECT_EQ(twin.harness().focused_id(), "switch_sponsorblock");
        EXPECT_TRUE(shows(*running, twin, {0, 0, look.width, kHeight})) << "Tab did not go on from the chip";
        close_and_expect_clean_exit(*running);
    }
}

}  // namespace
}  // namespace sarn::entry
