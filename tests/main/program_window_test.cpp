// The program as a person uses it: the real binary in a real window on a
// private X server, driven by synthetic input (XTest), checked by
// screenshots and by the files it writes. Its home and XDG folders are a
// temporary folder, the fake yt-dlp is first on PATH, every outside origin
// points at a server on 127.0.0.1, and the proxy settings point at a trap
// that counts any connection towards anywhere else.
//
// Where a control has to be found, a headless twin of the root in the same
// start state is laid out at the window's size and asked where the control
// lies; the same twin draws what the window should show.
#include <gtest/gtest.h>

#include "program_window.h"
#include "sarn/backend/json_read.h"

namespace sarn::entry {
namespace {

using namespace window;

// ---- without a display ----

TEST(ProgramWithoutDisplay, SaysSoInOneLineAndExitsWithStatusOne) {
    vorn_test::ProgramHome home;
    auto env = home.environment();
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    auto process = vorn_test::ProgramProcess::start({vorn_test::program_path()}, env, home.root());
    ASSERT_TRUE(process.has_value());
    const auto status = process->wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program hung without a display";
    EXPECT_EQ(*status, 1);
    const std::string err = process->standard_error();
    EXPECT_TRUE(err.starts_with("Error: ")) << err;
    EXPECT_NE(err.find("display"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_EQ(process->standard_output(), "");
    // Nothing of the user's library was written.
    EXPECT_FALSE(std::filesystem::exists(home.shared_document()));
}

// ---- offline ----

TEST_F(ProgramWindow, OfflineStartShowsTheShellInEveryTheme) {
    const struct {
        const char* name;  // VORN_UI_THEME
        vorn_ui::Theme theme;
    } themes[] = {{"", vorn_ui::Theme::dark()},
                  {"light", vorn_ui::Theme::light()},
                  {"high-contrast", vorn_ui::Theme::high_contrast()}};
    for (const auto& t : themes) {
        SCOPED_TRACE(t.name);
        auto running = launch({"--route", "home"}, {{"VORN_UI_THEME", t.name}});
        ASSERT_TRUE(running.has_value());
        EXPECT_EQ(m_x.window_size(running->window), (std::pair{1280, 800}));
        Twin twin({"--route", "home"}, t.theme);
        EXPECT_TRUE(shows(*running, twin, {0, 0, 1280, 800}));
        // The page lies on the theme's background.
        const auto s = shot(*running);
        ASSERT_TRUE(s.has_value());
        std::map<std::uint32_t, int> counts;
        for (int y = 66; y < s->h; ++y) {
            for (int x = 86; x < s->w; ++x) ++counts[s->at(x, y)];
        }
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_TRUE(near(most->first, rgb(t.theme.background))) << std::hex << most->first;
        close_and_expect_clean_exit(*running);
    }
    EXPECT_TRUE(m_home.ytdlp_runs().empty()) << "an offline start ran yt-dlp";
    EXPECT_TRUE(requests().empty()) << "an offline start fetched something";
}

// The HTTP library and the TLS and Kerberos libraries under it are opened with
// the first fetch: an offline start that fetches nothing never maps them.
TEST_F(ProgramWindow, OfflineStartMapsNoHttpLibrary) {
    auto running = launch({"--route", "home"});
    ASSERT_TRUE(running.has_value());
    std::ifstream maps("/proc/" + std::to_string(running->process.pid()) + "/maps");
    ASSERT_TRUE(maps.good());
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(mapped.empty());
    for (const char* library : {"libcurl", "libssl", "libgssapi_krb5", "libldap"}) {
        EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is mapped";
    }
    close_and_expect_clean_exit(*running);
}

TEST_F(ProgramWindow, NarrowStartIsLaidOutAtTheWindowWidth) {
    auto running = launch({"--narrow"});
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(m_x.window_size(running->window), (std::pair{560, 800}));
    // The first picture is the twin's 560-wide layout, not a 1280-wide one
    // cut off at the window's edge.
    Twin twin({"--narrow"}, vorn_ui::Theme::dark(), 560, 800);
    EXPECT_TRUE(shows(*running, twin, {0, 0, 560, 800}));
    close_and_expect_clean_exit(*running);
}


TEST_F(ProgramWindow, OfflineJourneyThroughTheShellKeepsTheHistoryAcrossARestart) {
    constexpr vorn_ui::Rect kBelowTopBar{0, 66, 1280, 800};
    auto running = launch({"--route", "home"});
    ASSERT_TRUE(running.has_value());
    Twin home({"--route", "home"});
    ASSERT_TRUE(shows(*running, home, {0, 0, 1280, 800}));

    // Search from the top bar: the search page, and the fetch worker asks
    // yt-dlp even offline.
    click(*running, home.centre_of("search_input"));
    ASSERT_TRUE(m_x.type("blender"));
    ASSERT_TRUE(m_x.key(XClient::Key::Enter));
    EXPECT_TRUE(wait_until([&] { return ran_ytdlp_with(m_home, ":blender"); }, kWorkerRoad))
        << "no yt-dlp search for the query";
    // Neither yt-dlp (no answer) nor the web API here (none) could run it:
    // the page says so, and why.
    Twin searched({"--route", "home"});
    searched.run({intent::Navigate{Route::search("blender")}});
    FetchResult::SearchResults failed;
    failed.query = "blender";
    failed.failure = FetchFailure{"yt-dlp JSON parse: " + json_read::parse("").error(), false};
    searched.take(FetchResult{std::move(failed)});
    ASSERT_TRUE(screens::test::find_text(screens::test::dump_tree(searched.harness().app()), "Search delayed"));
    EXPECT_TRUE(shows(*running, searched, kBelowTopBar));

    // The action search: Ctrl K, a query typed into its field, the first
    // entry picked. It opens the video, and opening a video records it.
    ASSERT_TRUE(m_x.key(XClient::Key::K, XClient::Ctrl));
    Twin palette({"--palette", "--palette-query", "analog synth"});
    const auto card = palette.find("palette_card");
    ASSERT_TRUE(card.has_value());
    const auto row = palette.find("palette_row_0");
    ASSERT_TRUE(row.has_value()) << "the action search finds nothing for the query";
    const auto palette_rows = screens::test::dump_tree(palette.harness().app());
    ASSERT_TRUE(std::any_of(palette_rows.begin(), palette_rows.end(), [&](const screens::test::DumpRow& r) {
        return r.text == "Why Analog Synths Sound Warm" && row->rect.contains(r.rect.center());
    })) << "the first entry is another one:\n" << screens::test::dump_text(palette_rows);
    Twin empty_palette({"--palette", "--palette-query", ""});
    EXPECT_TRUE(shows(*running, empty_palette, empty_palette.find("palette_card")->rect, 0.002));
    click(*running, palette.centre_of("palette_input"));
    ASSERT_TRUE(m_x.type("analog synth"));
    EXPECT_TRUE(shows(*running, palette, card->rect, 0.002));
    click(*running, palette.centre_of("palette_row_0"));
    Twin watching({"--route", "home"});
    watching.run({intent::Navigate{Route::search("blender")}});
    watching.run({intent::OpenVideo{"vid_synth"}});
    watching.take_extras("vid_synth");
    EXPECT_TRUE(shows(*running, watching, kBelowTopBar));
    // The video's extras are asked of the crowd-sourced services, here.
    EXPECT_TRUE(wait_until([&] {
        const auto seen = requests();
        return std::any_of(seen.begin(), seen.end(), [](const std::string& r) { return r.find("/api/skipSegments") != std::string::npos; });
    })) << "the extras of the opened video were not asked of the test origin";

    // Back: the search page again.
    click(*running, searched.centre_of("back_btn"));
    EXPECT_TRUE(shows(*running, searched, kBelowTopBar));

    close_and_expect_clean_exit(*running);
    EXPECT_EQ(history_in(m_home), std::vector<std::string>{"vid_synth"});

    // Started again on the same folders: the history is read back, not lost.
    // The twin reads a copy of the same history, as the same user.
    const auto copy = m_home.root() / "twin-data";
    std::filesystem::copy(m_home.data(), copy, std::filesystem::copy_options::recursive);
    Twin history({"--route", "history"}, vorn_ui::Theme::dark(), 1280, 800, [&](SarnAppOptions& options) {
        options.identity.reset();
        options.history_data_dir = std::optional<std::filesystem::path>(copy);
    });
    ASSERT_FALSE(history.harness().app().library().history.empty());
    EXPECT_EQ(history.harness().app().library().history.front(), "vid_synth") << "the twin reads another history";
    auto again = launch({"--route", "history"});
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(shows(*again, history, kBelowTopBar));
    close_and_expect_clean_exit(*again);
    EXPECT_EQ(history_in(m_home), std::vector<std::string>{"vid_synth"});
    EXPECT_EQ(m_home.history_files().size(), 1u);
}



// The controls a library journey needs, as the twin finds them; a missing
// one names the page that is not built yet.
std::optional<std::string> missing_control(Twin& twin, std::string_view id, std::string_view page) {
    if (twin.find(id)) return std::nullopt;
    return fmt::format("the {} has no \"{}\" yet", page, id);
}

TEST_F(ProgramWindow, OfflineLibraryChangesSurviveARestart) {
    constexpr vorn_ui::Rect kBelowTopBar{0, 66, 1280, 800};
    const Library sample = Library::sample();
    Twin twin({"--route", "home"});
    const auto cards = screens::test::with_id_prefix(screens::test::dump_tree(twin.harness().app()), "video_card_");
    if (cards.empty()) GTEST_SKIP() << "the home page shows no video cards yet (needs the feed pages)";
    const std::string video_id = cards.front().id.substr(std::string_view("video_card_").size());
    const Video* video = sample.find_video(video_id);
    ASSERT_NE(video, nullptr);
    const std::string channel_id = video->channel_id;

    auto running = launch({"--route", "home"});
    ASSERT_TRUE(running.has_value());
    ASSERT_TRUE(shows(*running, twin, {0, 0, 1280, 800}));

    // Open the video from the home grid.
    click(*running, twin.centre_of(cards.front().id));
    twin.run({intent::OpenVideo{video_id}});
    twin.take_extras(video_id);
    for (std::string_view id : {std::string_view("like_btn"), std::string_view("subscribe_btn")}) {
        if (auto missing = missing_control(twin, id, "watch page")) GTEST_SKIP() << *missing;
    }
    const std::string queue_id = "queue_btn_" + video_id;
    if (auto missing = missing_control(twin, queue_id, "watch page")) GTEST_SKIP() << *missing;
    ASSERT_TRUE(shows(*running, twin, kBelowTopBar));

    // Like it, queue it, subscribe to its channel: each change shows, and the
    // twin makes the same change on its own document.
    const auto like_at = twin.centre_of("like_btn");
    const auto queue_at = twin.centre_of(queue_id);
    const auto subscribe_at = twin.centre_of("subscribe_btn");
    click(*running, like_at);
    twin.harness().apply_shared(action::SetVideoLiked{video_id, !sample.is_liked(video_id)});
    twin.harness().frame();
    EXPECT_TRUE(shows(*running, twin, kBelowTopBar));
    click(*running, queue_at);
    twin.harness().apply_shared(action::SetQueueMembership{video_id, !sample.is_queued(video_id)});
    twin.harness().frame();
    EXPECT_TRUE(shows(*running, twin, kBelowTopBar));
    click(*running, subscribe_at);
    twin.harness().apply_shared(action::SetSubscription{channel_id, !sample.is_subscribed(channel_id)});
    twin.harness().frame();
    EXPECT_TRUE(shows(*running, twin, kBelowTopBar));

    // Change a setting on the settings page.
    click(*running, twin.centre_of("nav_settings"));
    twin.run({intent::Navigate{Route::settings()}});
    if (auto missing = missing_control(twin, "switch_autoplay", "settings page")) GTEST_SKIP() << *missing;
    EXPECT_TRUE(shows(*running, twin, kBelowTopBar));
    click(*running, twin.centre_of("switch_autoplay"));
    twin.harness().apply_shared(action::SetSetting{Setting::Autoplay, !sample.settings.autoplay});
    twin.harness().frame();
    EXPECT_TRUE(shows(*running, twin, kBelowTopBar));
    close_and_expect_clean_exit(*running);

    // On disk, and again after a restart.
    const auto check_files = [&] {
        const Library stored = shared_library_in(m_home);
        EXPECT_NE(stored.is_liked(video_id), sample.is_liked(video_id));
        EXPECT_NE(stored.is_queued(video_id), sample.is_queued(video_id));
        EXPECT_NE(stored.is_subscribed(channel_id), sample.is_subscribed(channel_id));
        EXPECT_NE(stored.settings.autoplay, sample.settings.autoplay);
        const auto history = history_in(m_home);
        EXPECT_NE(std::find(history.begin(), history.end(), video_id), history.end());
    };
    check_files();
    auto again = launch({"--route", "watch:" + video_id});
    ASSERT_TRUE(again.has_value());
    Twin restarted({"--route", "watch:" + video_id});
    for (const SarnAction& change : std::vector<SarnAction>{
             action::SetVideoLiked{video_id, !sample.is_liked(video_id)},
             action::SetQueueMembership{video_id, !sample.is_queued(video_id)},
             action::SetSubscription{channel_id, !sample.is_subscribed(channel_id)},
             action::SetSetting{Setting::Autoplay, !sample.settings.autoplay}}) {
        restarted.harness().apply_shared(change);
    }
    restarted.harness().frame();
    EXPECT_TRUE(shows(*again, restarted, kBelowTopBar));
    close_and_expect_clean_exit(*again);
    check_files();
}

TEST_F(ProgramWindow, TwoInstancesOnTheSameFoldersKeepEachOthersChanges) {
    const Library sample = Library::sample();
    const Video& first = sample.videos.at(0);
    const Video& second = sample.videos.at(1);
    Twin probe({"--route", "watch:" + first.id});
    if (auto missing = missing_control(probe, "like_btn", "watch page")) GTEST_SKIP() << *missing;

    // Each instance likes its own video while the other runs; each saves
    // after its change.
    auto a = launch({"--route", "watch:" + first.id});
    ASSERT_TRUE(a.has_value());
    Twin twin_a({"--route", "watch:" + first.id});
    ASSERT_TRUE(shows(*a, twin_a, {0, 66, 1280, 800}));
    auto b = launch_beside(*a, {"--route", "watch:" + second.id});
    ASSERT_TRUE(b.has_value()) << "the second instance opened no window";
    Twin twin_b({"--route", "watch:" + second.id});
    ASSERT_TRUE(shows(*b, twin_b, {0, 66, 1280, 800}));

    // The windows lie on top of each other: the one clicked is raised first.
    m_x.raise(a->window);
    ASSERT_TRUE(shows(*a, twin_a, {0, 66, 1280, 800}));
    click(*a, twin_a.centre_of("like_btn"));
    ASSERT_TRUE(wait_until([&] { return shared_library_in(m_home).is_liked(first.id) != sample.is_liked(first.id); }));
    m_x.raise(b->window);
    ASSERT_TRUE(shows(*b, twin_b, {0, 66, 1280, 800}));
    click(*b, twin_b.centre_of("like_btn"));
    ASSERT_TRUE(wait_until([&] { return shared_library_in(m_home).is_liked(second.id) != sample.is_liked(second.id); }))
        << "first:\n" << a->process.standard_error() << "second:\n" << b->process.standard_error();
    close_and_expect_clean_exit(*b);
    close_and_expect_clean_exit(*a);

    const Library stored = shared_library_in(m_home);
    EXPECT_NE(stored.is_liked(first.id), sample.is_liked(first.id)) << "the first instance's like was lost";
    EXPECT_NE(stored.is_liked(second.id), sample.is_liked(second.id)) << "the second instance's like was lost";
}

// ---- live ----

std::string run_text(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

TEST_F(ProgramWindow, LiveHomeSearchAndWatchPageUseOnlyTheLocalServices) {
    constexpr vorn_ui::Rect kBelowTopBar{0, 66, 1280, 800};
    const std::string origin = m_server.base_url();
    {
        std::lock_guard lock(m_mu);
        m_clip = test_clip();
        ASSERT_FALSE(m_clip.empty()) << "gst-launch-1.0 made no clip";
    }
    const std::string feed = feed_json(origin, "feed", 30);
    const std::string found = feed_json(origin, "found", 5);
    // The details of the video the test opens, as yt-dlp prints them: one
    // JSON value a field, tab-separated.
    const std::string details_line = fmt::format(
        "\"feed03\"\t\"Feed video 03\"\t\"Channel One\"\t\"UCone\"\t\"UCone\"\t3000\t50\t{}\t\"20240101\"\t"
        "\"A clip.\"\tfalse",
        kClipSeconds);
    std::string escaped_details_line;
    for (char c : details_line) escaped_details_line += c == '\t' ? std::string("\\t") : std::string(1, c);
    escaped_details_line += "\\n";
    m_home.write_file("trending.json", feed);
    m_home.write_file("search.json", found);
    m_home.set_ytdlp_scenario(fmt::format(
        "[when --version]\nstdout 2024.01.01\\n\n"
        "[when best[protocol]\nstdout \"{}/clip.webm\"\\t320\\t240\\t30\\t\"240p\"\\t\"320x240\"\\t\"webm\"\\t\"vp8\"\\t\"none\"\\n\n"
        "[when --print]\nstdout {}\n"
        "[when feed/trending]\nstdout-file {}\n"
        "[when ytsearch30:cats]\nstdout-file {}\n"
        "[always]\nexit 1\n",
        origin, escaped_details_line, (m_home.root() / "trending.json").string(),
        (m_home.root() / "search.json").string()));
    std::vector<std::string> not_yet;  // what cannot be checked before the pages land

    auto running = launch({});
    ASSERT_TRUE(running.has_value());

    // The home feed: from the fake yt-dlp, shown with the thumbnails from here.
    ASSERT_TRUE(wait_until([&] { return ran_ytdlp_with(m_home, "feed/trending"); }, kWorkerRoad))
        << "no home feed was asked for";
    Twin twin(live_twin_app);
    twin.take(FetchResult{FetchResult::HomeFeed{ytdlp::videos_from_result(nlohmann::json::parse(feed), "Trending",
                                                                           ytdlp::today_day_number())}});
    twin.take(FetchResult{FetchResult::Status{"live · trending", true}});
    const auto cards = screens::test::with_id_prefix(screens::test::dump_tree(twin.harness().app()), "video_card_");
    if (cards.empty()) {
        not_yet.push_back("the home page shows no video cards (feed pages)");
        EXPECT_TRUE(shows(*running, twin, {0, 0, 1280, 800}));
    } else {
        twin.settle_images();
        EXPECT_TRUE(shows(*running, twin, {0, 0, 1280, 800}, 0.002));
        const auto s = shot(*running);
        ASSERT_TRUE(s.has_value());
        const vorn_ui::Point card = twin.centre_of(cards.front().id);
        int coloured = 0;
        for (int y = static_cast<int>(cards.front().rect.y0); y < static_cast<int>(card.y); ++y) {
            if (near(s->at(static_cast<int>(card.x), y), kThumbnailColour, 10)) ++coloured;
        }
        EXPECT_GT(coloured, 20) << "the first card shows no thumbnail from the server";
        const auto seen = requests();
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& r) { return r.starts_with("GET /thumb/"); }));
    }

    // A search from the top bar shows what yt-dlp found.
    click(*running, twin.centre_of("search_input"));
    ASSERT_TRUE(m_x.type("cats"));
    ASSERT_TRUE(m_x.key(XClient::Key::Enter));
    EXPECT_TRUE(wait_until([&] { return ran_ytdlp_with(m_home, "ytsearch30:cats"); }, kWorkerRoad)) << "no search ran";
    twin.run({intent::Navigate{Route::search("cats")}});
    FetchResult::SearchResults results;
    results.query = "cats";
    results.videos = ytdlp::videos_from_result(nlohmann::json::parse(found), "Search", ytdlp::today_day_number());
    twin.take(FetchResult{std::move(results)});
    twin.settle_images();
    if (screens::test::with_id_prefix(screens::test::dump_tree(twin.harness().app()), "video_card_").empty()) {
        not_yet.push_back("the search page shows no results (search page)");
    }
    EXPECT_TRUE(shows(*running, twin, kBelowTopBar, 0.002));

    // The watch page, from the action search: the clip from here plays
    // through GStreamer, the extras come from here, and the player is on the
    // session bus.
    ASSERT_TRUE(m_x.key(XClient::Key::K, XClient::Ctrl));
    Twin palette({"--palette", "--palette-query", "Feed video 03"});
    click(*running, palette.centre_of("palette_input"));
    ASSERT_TRUE(m_x.type("Feed video 03"));
    twin.run({intent::OpenActionSearch{}});
    twin.harness().app().palette_text().publish("Feed video 03");
    twin.harness().frame();
    const auto row = twin.find("palette_row_0");
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(shows(*running, twin, twin.find("palette_card")->rect, 0.002));
    click(*running, twin.centre_of("palette_row_0"));
    twin.run({intent::OpenSearchResult{"sarn://watch/feed03"}});
    twin.take_extras("feed03");
    twin.take(FetchResult{FetchResult::VideoDetails{
        ytdlp::video_from_entry(ytdlp::parse_print_output(details_line, ytdlp::kVideoFields), "Video",
                                ytdlp::today_day_number()),
        {}}});
    const auto asked = [&](std::string_view what) {
        return wait_until([&] {
            const auto seen = requests();
            return std::any_of(seen.begin(), seen.end(), [&](const std::string& r) { return r.starts_with(what); });
        }, kWorkerRoad);
    };
    EXPECT_TRUE(asked("GET /clip.webm")) << "the player did not fetch the clip";
    EXPECT_TRUE(asked("GET /api/skipSegments"));
    EXPECT_TRUE(asked("GET /votes"));
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS='" + m_bus.address() + "' timeout 10 gdbus call --session ";
    EXPECT_TRUE(wait_until([&] {
        return run_text(bus + "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                              "--method org.freedesktop.DBus.ListNames")
                   .find("'org.mpris.MediaPlayer2.vorn-sarn'") != std::string::npos;
    })) << "the player is not on the session bus";
    EXPECT_TRUE(wait_until([&] {
        return run_text(bus + "--dest org.mpris.MediaPlayer2.vorn-sarn --object-path /org/mpris/MediaPlayer2 --method "
                              "org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player PlaybackStatus")
                   .find("Playing") != std::string::npos;
    })) << "the player does not report playing";
    const auto rows = screens::test::dump_tree(twin.harness().app());
    const bool has_player = std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.type == "PlayerHost"; });
    if (!has_player) not_yet.push_back("the watch page has no player to show the clip (watch page)");
    EXPECT_TRUE(!has_player || wait_until([&] {
        const std::string out = run_text(bus + "--dest org.mpris.MediaPlayer2.vorn-sarn --object-path /org/mpris/MediaPlayer2 "
                                               "--method org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player "
                                               "Position");
        const auto at = out.find("int64 ");
        return at != std::string::npos && std::atoll(out.c_str() + at + 6) > 0;
    })) << "the clip's position does not move";

    // What the watch page shows of the extras: the skip (once the clip
    // played into the segment) and the dislike count.
    twin.harness().app().library_mut().push_recent_entry("Skipped Sponsor (0:00–0:01)");
    twin.take(FetchResult{FetchResult::Note{""}});
    if (const auto notices = twin.find("notices")) {
        EXPECT_TRUE(shows(*running, twin, notices->rect, 0.002)) << "the segment was not skipped once";
    }
    const auto dislikes = twin.find("dislike_pill");
    if (!dislikes || !twin.find("sb_timeline")) {
        not_yet.push_back("the watch page shows no dislike count or skip marks (watch page)");
    } else {
        EXPECT_TRUE(shows(*running, twin, dislikes->rect, 0.002)) << "the dislike count differs";
    }

    close_and_expect_clean_exit(*running);
    if (!not_yet.empty()) {
        std::string why;
        for (const auto& n : not_yet) why += (why.empty() ? "" : "; ") + n;
        GTEST_SKIP() << "checked the feed, search, playback, extras and media keys; not yet: " << why;
    }
}

}  // namespace
}  // namespace sarn::entry
