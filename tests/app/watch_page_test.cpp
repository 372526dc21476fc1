// The watch page: its tree and layout as numbers through the runtime's
// solver (player size, wide and stacked bodies), the player configuration
// (skip marks, quality setting), the skip button, the controls by synthetic
// clicks, and renders in the three themes at display scale 1 and 2.
//
// Set VORN_SARN_WATCH_SHOTS to a directory to keep the renders as PNG files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "page_test_support.h"
#include "sarn/app/screens/blocks.h"
#include "sarn/app/screens/watch_page.h"
#include "sarn/app/widgets/player_host.h"
#include "sarn/app/widgets/switch.h"
#include "test_widgets.h"
#include "vorn_ui/offscreen.h"

namespace sarn::screens::test {
namespace {

using vorn_ui_test::Harness;
using widgets::PlayerHost;
namespace ui = vorn_ui;
using ui::widget::Widget;
using ui::widget::scrollable::Scrollable;
using ui::widget::video_player::SponsorMark;
using ui::widget::video_player::VideoPlayer;

// ---- tree helpers ----

const Flex* by_label(const Widget& root, std::string_view label) {
    // Scans every Flex that all_of yields and returns the first whose accessible label matches
    // exactly, or nullptr if none does. The tests use it for rows that carry a label but no widget
    // id, such as the creator line and the up-next rows.
    for (const Flex* f : all_of<Flex>(root))
        if (f->label() == label) return f;
    return nullptr;
}

// ---- fixture ----

Video make_video(std::string id, std::string channel_id, std::string channel_name, std::string category) {
    // Gives each video the same defaults, so a test only sets the fields it checks: 1000 views, a
    // 300-second length, and no live flag, segments or comments unless the caller adds them.
    Video v;
    // id is copied rather than moved because it is read again for the title and the seed. The
    // channel strings are used once, so they are moved.
    v.id = id;
    v.title = "Video " + id;
    v.channel_id = std::move(channel_id);
    v.channel_name = std::move(channel_name);
    v.views = 1000;
    v.published = "1 day ago";
    v.duration = 300;
    v.seed = id;
    v.category = std::move(category);
    return v;
}

// One watched video with four segments (intro shown, sponsor skipped, filler
// disabled, outro skipped) and two comments; a live stream; a video without
// comments on a channel the library lacks; seven related videos.
Library watch_library() {
    Library lib;
    Channel ada;
    ada.id = "c_ada";
    ada.name = "Ada Lovelace";
    ada.handle = "@ada";
    // The channel line shows this as "12K subscribers", the rounding that
    // TitleCountsAndChannelLineFollowTheLibrary expects.
    ada.subscribers = 12'300;
    ada.seed = "c_ada";
    lib.channels.push_back(ada);

    Video v = make_video("v_engine", "c_ada", "Ada Lovelace", "science");
    v.title = "Engines of the mind";
    // This crowd-sourced title is the one shown while dearrow_titles is on. The plain title
    // appears only when that setting is off.
    v.dearrow_title = "How the analytical engine works";
    // The meta line shows 45'678 as "45K views", joined to the published text as "45K views • 2
    // days ago".
    v.views = 45'678;
    v.published = "2 days ago";
    // The length the skip marks are divided by. With 600 seconds, a segment from 60 to 120 becomes
    // the fractions 0.1 to 0.2.
    v.duration = 600;
    v.description = "Notes on the analytical engine, its mill and its store.";
    // The like button shows 1234 as "1.2K".
    v.likes = 1234;
    // Each segment's second and third values are its start and end in seconds. The marks test
    // checks this: 300 to 330 over a length of 600 gives 0.5 to 0.55 for the filler.
    v.sponsor = {{SponsorCategory::Intro, 0, 30, 4},
                 {SponsorCategory::Sponsor, 60, 120, 9},
                 {SponsorCategory::Filler, 300, 330, 1},
                 {SponsorCategory::Outro, 570, 600, 2}};
    // The first comment must produce the "2.5K" count, a "3 replies" line and the page's only
    // "Pinned" label. The second, with a zero reply count, must produce no "0 replies" line.
    v.comments = {{"Charles Babbage", "CB", "The mill is the heart of it.", 2500, "1 day ago", true, true, 3},
                  {"Mary Somerville", "MS", "Lovely notes.", 7, "3 hours ago", false, false, 0}};
    lib.videos.push_back(v);

    // A live stream with a zero length that still carries segments. The marks and skip-button
    // cases expect none of these segments to show, because there is no length to divide by.
    Video live = make_video("v_live", "c_ada", "Ada Lovelace", "live");
    live.duration = 0;
    live.live = true;
    live.sponsor = {{SponsorCategory::Intro, 0, 5, 1}, {SponsorCategory::Sponsor, 10, 20, 1}};
    lib.videos.push_back(live);

    // c_nobody is not in lib.channels, so the creator row for this video gets no subscriber count.
    Video quiet = make_video("v_quiet", "c_nobody", "Nobody Known", "misc");
    quiet.description = "No one has said anything yet.";
    lib.videos.push_back(quiet);

    // Seven related videos on the same channel: one more than the up-next column shows by default,
    // so the limit of six is tested.
    for (int i = 1; i <= 7; ++i)
        lib.videos.push_back(make_video(fmt::format("r{}", i), "c_ada", "Ada Lovelace", "science"));

    // Only the intro is switched to Show. The expectations for sponsor, filler and outro depend on
    // the defaults those categories keep in the library's settings.
    lib.settings.sponsor_categories["intro"] = SponsorMode::Show;
    // Points the library's route at the watched video, the same id the fixture usually builds.
    lib.route = Route::watch("v_engine");
    return lib;
}

// The page built and laid out alone at the content width, in a viewport
// tall enough to hold all of it.
struct WatchFixture : ::testing::Test {
    // gtest makes a new fixture for each TEST_F, so each test starts from a fresh library. Tests
    // that loop over cases call watch_library() again themselves.
    Library library = watch_library();
    IntentQueue queue;
    // One player object shared by every build in a test. The page is given this pointer, and the
    // stage's PlayerHost must wrap this same object.
    std::shared_ptr<VideoPlayer> player = std::make_shared<VideoPlayer>();
    Harness h;
    // Empty until build() runs. Each build replaces the page held here.
    std::optional<Scrollable> page;

    // viewport_height reaches only watch_page, where it sizes the player. The layout itself always
    // gets height 4000, so the whole page fits whatever the window height.
    Scrollable& build(std::string_view id, double width = 1194, double viewport_height = 800, float scale = 1.0f,
                      ui::Theme theme = ui::Theme::dark()) {
        // The theme is scaled and env.scale is set together, so that widgets reading either one
        // agree.
        h.env.theme = theme.with_scale(scale);
        h.env.scale = scale;
        const PageContext cx{library, h.env, queue, std::nullopt};
        // emplace destroys the earlier page first, so any widget pointer taken from a previous
        // build dangles after this line.
        page.emplace(watch_page(cx, id, player, width, viewport_height));
        // Width is the content width passed in; 4000 is the tall layout height the struct's
        // comment describes.
        h.layout(*page, width, 4000);
        return *page;
    }
    // If the id is missing, it records a non-fatal failure and returns the page root instead of
    // null. The caller's later checks then fail against the root instead of dereferencing null.
    const Widget& need(std::string_view id) {
        const Widget* w = find_id(*page, id);
        if (!w) ADD_FAILURE() << "no widget " << id;
        return w ? *w : *page;
    }
    // Returns null when there are no hosts and also when there are two or more, so a duplicated
    // host counts as a failure wherever a test expects one.
    const PlayerHost* host() {
        const auto hosts = all_of<PlayerHost>(*page);
        return hosts.size() == 1 ? hosts[0] : nullptr;
    }
    // A press and a release at the middle of the widget.
    std::vector<ControlIntent> click(const Widget& w) {
        // The intents are read right after the click. ControlsQueueTheirIntents expects exactly
        // one intent per click, so intents from earlier clicks must not carry over.
        click_centre(h, *page, w);
        return take_intents(queue);
    }
};

// Rounding an edge to a whole pixel moves it by at most 0.5, so 0.51 absorbs that and no more.
constexpr double kTolerance = 0.51;  // the solver rounds edges to whole pixels

// Checks each edge on its own, so a failure names the edge that is wrong together with the case
// label.
void expect_rect(const ui::Rect& got, double x0, double y0, double x1, double y1, const std::string& what) {
    EXPECT_NEAR(got.x0, x0, kTolerance) << what;
    EXPECT_NEAR(got.y0, y0, kTolerance) << what;
    EXPECT_NEAR(got.x1, x1, kTolerance) << what;
    EXPECT_NEAR(got.y1, y1, kTolerance) << what;
}

// ---- layout ----

TEST_F(WatchFixture, PlayerSizeAndBodyFormFollowTheContentWidthAndWindowHeight) {
    // Player width min(H × 0.65 × 16 / 9, W), at least 1; height 9 / 16 of it,
    // at least 1; centred. The up-next column goes beside the main column once
    // the padded body (W − 40) is 900 wide.
    struct Case {
        // width and height are the window's content size; player_w and player_h are the expected
        // player size; wide says whether the up-next column sits beside the main column.
        double width, height;
        float scale;
        double player_w, player_h;
        bool wide;
    } cases[] = {
        {1194, 800, 1.0f, 924.444, 520.0, true},  // 1280 window beside the rail
        {1194, 800, 2.0f, 924.444, 520.0, true},  // logical pixels at any display scale
        {1194, 400, 1.0f, 462.222, 260.0, true},  // a short window: the height limits the player
        {940, 800, 1.0f, 924.444, 520.0, true},
        {939, 800, 1.0f, 924.444, 520.0, false},
        {700, 800, 1.0f, 700.0, 393.75, false},
        {560, 800, 1.0f, 560.0, 315.0, false},  // the narrow window
        {560, 800, 2.0f, 560.0, 315.0, false},
        {560, 1, 1.0f, 1.156, 1.0, false},  // the least window height the root passes
    };
    // Each case rebuilds the page on the same fixture and player, so the cases also check that a
    // rebuild fully replaces the earlier layout.
    for (const Case& c : cases) {
        const std::string what = fmt::format("{} x {} at {}", c.width, c.height, c.scale);
        build("v_engine", c.width, c.height, c.scale);
        const PlayerHost* ph = host();
        ASSERT_NE(ph, nullptr) << what;
        EXPECT_FLOAT_EQ(ph->height(), static_cast<float>(c.player_h)) << what;
        // Centring at 1194 × 800: the player is 800 × 0.65 = 520 high and 520 × 16 / 9 = 924.444
        // wide, so x0 = (1194 − 924.444) / 2 = 134.778. The least case gives 0.65 × 16 / 9 = 1.156
        // wide, and its 0.65 height is raised to 1.
        const double x0 = (c.width - c.player_w) / 2;
        expect_rect(ph->bounds(), x0, 0, x0 + c.player_w, c.player_h, what);

        // The padded body below the player; its one child is the body.
        const Flex& column = page_column(*page);
        // The column's first child is the stage that holds the player, and its second is the
        // padded body.
        const Widget& padded = *column.children()[1];
        // The padded body spans the full width and starts right at the player's bottom edge. Its
        // own bottom is taken from itself, because it depends on the content.
        expect_rect(padded.bounds(), 0, c.player_h, c.width, padded.bounds().y1, what);
        const Flex& body = dynamic_cast<const Flex&>(*padded.children()[0]);
        const Widget& main = *body.children()[0];
        const Widget& up_next = *body.children()[1];
        // The threshold from the test's comment: at 940 the padded body is 900 wide and the layout
        // is a row, at 939 it is 899 and the layout is a column.
        EXPECT_EQ(body.direction(), c.wide ? widgets::FlexDirection::Row : widgets::FlexDirection::Column) << what;
        if (c.wide) {
            // 20 of padding and a 360-wide up-next column from the right edge, with a gap of 24
            // before it. At 1194, up-next starts at 814 and the main column ends at 790.
            const double up_x0 = c.width - 20 - 360;
            EXPECT_NEAR(main.bounds().x0, 20, kTolerance) << what;
            EXPECT_NEAR(main.bounds().x1, up_x0 - 24, kTolerance) << what;
            EXPECT_NEAR(up_next.bounds().x0, up_x0, kTolerance) << what;
            EXPECT_NEAR(up_next.bounds().x1, c.width - 20, kTolerance) << what;
            EXPECT_NEAR(up_next.bounds().y0, main.bounds().y0, kTolerance) << what;  // both at the top
        } else {
            EXPECT_NEAR(main.bounds().x0, 20, kTolerance) << what;
            EXPECT_NEAR(main.bounds().x1, c.width - 20, kTolerance) << what;
            EXPECT_NEAR(up_next.bounds().x0, 20, kTolerance) << what;
            EXPECT_NEAR(up_next.bounds().x1, c.width - 20, kTolerance) << what;
            // When stacked, both columns take the full padded width, and up-next sits 24 below the
            // end of the main column.
            EXPECT_NEAR(up_next.bounds().y0, main.bounds().y1 + 24, kTolerance) << what;  // below, gap 24
        }
        // In both forms the main column starts 20 below the player, the body's top padding.
        EXPECT_NEAR(main.bounds().y0, c.player_h + 20, kTolerance) << what;
    }
}

TEST_F(WatchFixture, NothingReachesPastTheContentWidth) {
    // Long texts wrap inside the columns at every width the page takes.
    library.find_video("v_engine")->description = std::string(60, 'W') + " " + std::string(400, 'x');
    library.notices = {"Skipped Sponsor (1:00–2:00)", "Link copied: https://youtu.be/v_engine"};
    // 360 is narrower than the narrow 560 case, to check that wrapping still holds below the
    // widths the layout cases use.
    for (const double width : {1194.0, 940.0, 939.0, 560.0, 360.0}) {
        build("v_engine", width);
        walk(*page, [&](const Widget& w) {
            const auto* f = dynamic_cast<const Flex*>(&w);
            // For Flex containers the check uses the solver's box; for every other widget it uses
            // its bounds.
            const ui::Rect r = f ? f->solved_box() : w.bounds();
            // value_or("") lets widgets without an id still print a failure message.
            EXPECT_LE(r.x1, width + kTolerance) << width << " " << w.type_name() << " " << w.widget_id().value_or("");
            EXPECT_GE(r.x0, -kTolerance) << width << " " << w.type_name();
        });
    }
}

TEST_F(WatchFixture, StageHoldsAPlayerHostOverTheSharedPlayerAcrossRebuilds) {
    build("v_engine");
    const PlayerHost* first = host();
    ASSERT_NE(first, nullptr);
    // The host holds the fixture's player itself, not a copy: the pointers compare equal.
    EXPECT_EQ(first->player().get(), player.get());
    EXPECT_EQ(first->widget_id(), "watch_video_surface");
    // Moves the player 30 seconds in (position_ms counts milliseconds) before the rebuilds, to
    // show they leave playback state alone.
    player->seek(30'000);

    // build returns the newly built page. Only the host count is read from it before the next
    // rebuild replaces it.
    Scrollable& rebuilt = build("v_engine");
    const auto hosts = all_of<PlayerHost>(rebuilt);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]->player().get(), player.get());
    build("v_engine");
    EXPECT_EQ(host()->player().get(), player.get());
    EXPECT_EQ(player->position_ms(), 30'000u);  // the player kept its state through both rebuilds
    // Each build applies the resolution setting again. A count of one means it replaces the entry
    // instead of adding another.
    EXPECT_EQ(player->settings().size(), 1u);   // the same setting entry, updated in place
}

// ---- the player's configuration ----

SponsorMark mark(float start, float end, SponsorCategory category) {
    // Builds the mark the page should produce for a category, using the same category_colour table
    // as the page, so a colour mismatch means the page chose the wrong category.
    const Rgb c = category_colour(category);
    return {start, end, ui::Color::rgba8(c.r, c.g, c.b)};
}

// Compares in order and exactly on start, end and colour, so the page must produce the marks in
// segment order with the same float values.
bool same_marks(const std::vector<SponsorMark>& a, const std::vector<SponsorMark>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end || !(a[i].color == b[i].color)) return false;
    return true;
}

TEST_F(WatchFixture, SkipMarksFollowTheSettingsAndTheVideosLength) {
    struct Case {
        std::string name;
        std::string video;
        std::function<void(Library&)> change;
        std::vector<SponsorMark> marks;
    } cases[] = {
        {"defaults: filler disabled",
         "v_engine",
         [](Library&) {},
         {mark(0.0f, 0.05f, SponsorCategory::Intro), mark(0.1f, 0.2f, SponsorCategory::Sponsor),
          mark(0.95f, 1.0f, SponsorCategory::Outro)}},
        {"filler shown",
         "v_engine",
         [](Library& l) { l.settings.sponsor_categories["filler"] = SponsorMode::Show; },
         {mark(0.0f, 0.05f, SponsorCategory::Intro), mark(0.1f, 0.2f, SponsorCategory::Sponsor),
          mark(0.5f, 0.55f, SponsorCategory::Filler), mark(0.95f, 1.0f, SponsorCategory::Outro)}},
        {"SponsorBlock off", "v_engine", [](Library& l) { l.settings.sponsorblock = false; }, {}},
        {"every category disabled",
         "v_engine",
         [](Library& l) {
             // Sets every category in kAllSponsorCategories to Disabled, including those the video
             // has no segment for.
             for (const SponsorCategory c : kAllSponsorCategories)
                 l.settings.sponsor_categories[std::string(category_key(c))] = SponsorMode::Disabled;
         },
         {}},
        // A live stream has no length to take fractions of: no marks at all
        // (not its seconds over 1, which would paint most of the bar).
        {"live stream of duration 0", "v_live", [](Library&) {}, {}},
        {"duration 0 without the live flag", "v_live", [](Library& l) { l.find_video("v_live")->live = false; }, {}},
    };
    for (const Case& c : cases) {
        // Starts each case from a fresh library, because the previous case's change lambda edited
        // it.
        library = watch_library();
        c.change(library);
        // A stale mark set before the build. An expected empty list then shows that the page
        // cleared the player's marks instead of leaving the old ones in place.
        player->set_sponsor_marks({mark(0.3f, 0.4f, SponsorCategory::Preview)});  // from an earlier page
        build(c.video);
        EXPECT_TRUE(same_marks(player->sponsor_marks(), c.marks)) << c.name;
        // The stage, the column's first child, carries the id "sb_timeline" only when there are
        // marks; otherwise it has no id.
        const Widget& stage = *page_column(*page).children()[0];
        EXPECT_EQ(stage.widget_id(), c.marks.empty() ? std::nullopt : std::optional<std::string_view>("sb_timeline"))
            << c.name;
    }
}

TEST_F(WatchFixture, QualitySettingSelectsThePreferredQuality) {
    // The fixed option list; selected is an index into it.
    const std::vector<std::string> options = {"1080p", "720p", "480p", "auto"};
    struct Case {
        std::string preferred;
        std::size_t selected;
    } cases[] = {{"1080p", 0}, {"720p", 1}, {"480p", 2}, {"auto", 3}, {"4k", 0}, {"", 0}};
    for (const Case& c : cases) {
        library.settings.preferred_quality = c.preferred;
        build("v_engine");
        // The same player goes through all six builds, so a size of one also shows that rebuilding
        // does not add settings.
        ASSERT_EQ(player->settings().size(), 1u);
        const auto& s = player->settings()[0];
        EXPECT_EQ(s.id, "resolution");
        EXPECT_EQ(s.kind, 9u);
        EXPECT_EQ(s.label, "Resolution");
        EXPECT_EQ(s.value, 1);
        EXPECT_EQ(s.options, options);
        EXPECT_EQ(s.selected, c.selected) << c.preferred;
    }
}

TEST_F(WatchFixture, UnknownVideoShowsItsEmptyStateAndLeavesThePlayerAlone) {
    player->set_sponsor_marks({mark(0.1f, 0.2f, SponsorCategory::Sponsor)});
    build("v_missing");
    // The empty state shows only these two texts; the second is empty.
    EXPECT_EQ(texts_of(*page), (std::vector<std::string>{"Video unavailable", ""}));
    EXPECT_EQ(host(), nullptr);
    // The mark set before the build is still there and no setting was added, so an unknown id
    // leaves the player untouched.
    EXPECT_EQ(player->sponsor_marks().size(), 1u);
    EXPECT_TRUE(player->settings().empty());
    // The padding 24 around the empty state, which fills the width.
    const Flex& column = page_column(*page);
    // With width 1194 the state box spans 24 to 1170.
    expect_rect(column.children()[0]->bounds(), 24, 24, 1194 - 24, column.children()[0]->bounds().y1, "state");
}

// ---- the skip button ----

TEST_F(WatchFixture, SkipButtonShowsInsideShownSegmentsOnly) {
    struct Case {
        std::string name;
        std::string video;
        double position;
        std::function<void(Library&)> change;
        // Empty when no button should show; otherwise the time its click must skip to, which is
        // the segment's end in seconds.
        std::optional<double> skip_to;  // the button and its target
    } cases[] = {
        {"inside the shown intro", "v_engine", 10, [](Library&) {}, 30.0},
        {"at the intro's start", "v_engine", 0, [](Library&) {}, 30.0},
        {"exactly at the intro's end", "v_engine", 30, [](Library&) {}, std::nullopt},
        {"inside the skipped sponsor", "v_engine", 90, [](Library&) {}, std::nullopt},
        {"SponsorBlock off", "v_engine", 10, [](Library& l) { l.settings.sponsorblock = false; }, std::nullopt},
        {"sponsor switched to shown", "v_engine", 90,
         [](Library& l) { l.settings.sponsor_categories["sponsor"] = SponsorMode::Show; }, 120.0},
        // Skipping needs the length, which a live stream lacks.
        {"live stream inside its shown intro", "v_live", 2, [](Library&) {}, std::nullopt},
    };
    for (const Case& c : cases) {
        library = watch_library();
        c.change(library);
        // The playback position in seconds, on the same scale as the segment bounds.
        library.position = c.position;
        build(c.video);
        const Widget* button = find_id(*page, "sb_skip_btn");
        // The button's presence must match the case before its click is checked; cases with no
        // button stop at this point.
        ASSERT_EQ(button != nullptr, c.skip_to.has_value()) << c.name;
        if (!button) continue;
        EXPECT_EQ(click(*button), (std::vector<ControlIntent>{intent::SkipSegment{*c.skip_to}})) << c.name;
    }
}

TEST_F(WatchFixture, SkipButtonSitsAtTheLowerRightOfThePlayer) {
    // Twelve seconds falls inside the intro, which is set to Show, so the button appears.
    library.position = 12;
    build("v_engine");
    const auto& button = dynamic_cast<const Flex&>(need("sb_skip_btn"));
    const ui::Rect player_box = host()->bounds();
    // The button's right edge is 16 inside the player and its bottom is 52 above the player's
    // bottom.
    EXPECT_NEAR(button.bounds().x1, player_box.x1 - 16, kTolerance);
    EXPECT_NEAR(button.bounds().y1, player_box.y1 - 52, kTolerance);
    EXPECT_EQ(button.accessibility()->name, "Skip Intermission / intro");
    EXPECT_EQ(texts_of(button), std::vector<std::string>{"Skip Intermission / intro"});
    EXPECT_EQ(button.background()->fill, ui::Color::rgba8(0, 0, 0, 200));
    EXPECT_EQ(button.background()->border->color, ui::Color::rgba8(255, 255, 255, 40));
    // On hover the fill changes to the theme accent and the border goes away.
    EXPECT_EQ(button.hover_background()->fill, h.env.theme.accent);
    EXPECT_FALSE(button.hover_background()->border.has_value());
    // A click on the player beside the button reaches the player, not the button.
    const auto c = player_box.center();
    h.send(*page, vorn_ui_test::press(c.x, c.y));
    h.send(*page, vorn_ui_test::release(c.x, c.y));
    EXPECT_TRUE(take_intents(queue).empty());
}

// ---- the main column ----

TEST_F(WatchFixture, TitleCountsAndChannelLineFollowTheLibrary) {
    struct Case {
        std::string name;
        std::function<void(Library&)> change;
        std::string title, likes, dislikes, subscribe;
        bool like_active;
    } cases[] = {
        {"defaults", [](Library&) {}, "How the analytical engine works", "1.2K", "—", "Subscribe", false},
        {"liked, subscribed, dislikes known",
         [](Library& l) {
             l.likes = {"v_engine"};
             l.subscriptions = {"c_ada"};
             l.dislikes["v_engine"] = 5400;
         },
         "How the analytical engine works", "1.2K", "5.4K", "Subscribed", true},
        {"crowd titles off", [](Library& l) { l.settings.dearrow_titles = false; }, "Engines of the mind", "1.2K", "—",
         "Subscribe", false},
        {"dislikes off", [](Library& l) { l.settings.return_dislike = false; }, "How the analytical engine works",
         "1.2K", "", "Subscribe", false},
    };
    for (const Case& c : cases) {
        library = watch_library();
        c.change(library);
        build("v_engine");
        const ui::Theme& theme = h.env.theme;
        EXPECT_TRUE(has_text(*page, c.title)) << c.name;
        EXPECT_TRUE(has_text(*page, "45K views • 2 days ago")) << c.name;
        const auto& like = dynamic_cast<const Flex&>(need("like_btn"));
        EXPECT_EQ(texts_of(like), std::vector<std::string>{c.likes}) << c.name;
        // The like button uses the selection colour only while the video is liked.
        EXPECT_EQ(like.background()->fill, c.like_active ? theme.selection : theme.control) << c.name;
        const Widget* dislike = find_id(*page, "dislike_pill");
        EXPECT_EQ(dislike != nullptr, !c.dislikes.empty()) << c.name;
        if (dislike) {
            EXPECT_EQ(texts_of(*dislike), std::vector<std::string>{c.dislikes}) << c.name;
            // The dislike pill shows a count and is not a control, so it must not take focus.
            EXPECT_FALSE(dislike->is_focusable()) << c.name;  // a count, no control
        }
        const auto& subscribe = dynamic_cast<const Flex&>(need("subscribe_btn"));
        EXPECT_EQ(texts_of(subscribe), std::vector<std::string>{c.subscribe}) << c.name;
        // The subscribe button uses the selection colour when not subscribed, the reverse of the
        // like button.
        EXPECT_EQ(subscribe.background()->fill, c.subscribe == "Subscribe" ? theme.selection : theme.control);
        // The queue button's id is built from the video id.
        EXPECT_NE(find_id(*page, "queue_btn_v_engine"), nullptr);
        EXPECT_TRUE(has_text(*page, "12K subscribers")) << c.name;
    }
}

// The creator row is found by its label because it has no widget id. Without a library channel,
// its only text is the name.
TEST_F(WatchFixture, ChannelOutsideTheLibraryHasNoSubscriberLine) {
    build("v_quiet");
    const Flex* creator = by_label(*page, "Open creator: Nobody Known");
    ASSERT_NE(creator, nullptr);
    EXPECT_EQ(texts_of(*creator), std::vector<std::string>{"Nobody Known"});
}

TEST_F(WatchFixture, AVideoWithoutADescriptionShowsNoEmptyBox) {
    // Both an empty description and a whitespace-only one must produce no description box.
    for (const char* description : {"", " \n\t"}) {
        library.find_video("v_quiet")->description = description;
        build("v_quiet");
        EXPECT_EQ(find_id(*page, "video_description"), nullptr) << '"' << description << '"';
    }
    // v_engine keeps its description, so the box must appear for a video that has text.
    build("v_engine");
    ASSERT_NE(find_id(*page, "video_description"), nullptr);
    EXPECT_TRUE(has_text(need("video_description"), "Notes on the analytical engine, its mill and its store."));
}

// The line under the title joins only what the video has, as the cards do.
using Display = WatchFixture;

TEST_F(Display, WatchPageMetaLineHasNoDanglingSeparator) {
    struct Case {
        std::uint64_t views;
        const char* published;
        bool live;
        const char* line;
    } cases[] = {
        {1000, "", false, "1K views"},
        {0, "2 days ago", false, "2 days ago"},
        {1071, "", true, "1K watching"},
    };
    for (const Case& c : cases) {
        // The changes stay in the fixture's library from one case to the next. Each case sets all
        // three fields, so nothing carries over.
        Video& v = *library.find_video("v_engine");
        v.views = c.views;
        v.published = c.published;
        v.live = c.live;
        build("v_engine");
        EXPECT_TRUE(has_text(*page, c.line)) << c.line;
        // A meta line ending in the separator would mean an empty part was still joined.
        for (const std::string& text : texts_of(*page)) EXPECT_FALSE(text.ends_with(" • ")) << text;
    }
}

TEST_F(WatchFixture, ControlsQueueTheirIntents) {
    // Gives r1 a distinct title so its up-next row can be found by its label.
    library.find_video("r1")->title = "The difference engine";
    build("v_engine");
    struct Case {
        std::string name;
        std::function<const Widget*(const Widget&)> find;
        ControlIntent intent;
    } cases[] = {
        {"like", [](const Widget& p) { return find_id(p, "like_btn"); }, intent::ToggleLike{"v_engine"}},
        {"share", [](const Widget& p) { return find_id(p, "share_btn"); }, intent::CopyShareLink{"v_engine"}},
        {"subscribe", [](const Widget& p) { return find_id(p, "subscribe_btn"); }, intent::ToggleSubscription{"c_ada"}},
        {"settings", [](const Widget& p) { return find_id(p, "watch_settings"); }, intent::Navigate{Route::settings()}},
        {"creator", [](const Widget& p) { return by_label(p, "Open creator: Ada Lovelace"); },
         intent::OpenCreator{"c_ada"}},
        {"autoplay", [](const Widget& p) -> const Widget* { return all_of<widgets::Switch>(p).at(0); },
         intent::ToggleSetting{Setting::Autoplay}},
        {"up next", [](const Widget& p) { return by_label(p, "Open video: The difference engine"); },
         intent::OpenVideo{"r1"}},
    };
    // The page is built once; clicks queue intents but do not rebuild the page, so every lookup
    // uses the same tree.
    for (const Case& c : cases) {
        const Widget* w = c.find(*page);
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(click(*w), std::vector<ControlIntent>{c.intent}) << c.name;
    }
    // Exactly one switch on the page: the autoplay one, shown on with the fixture's settings.
    const auto switches = all_of<widgets::Switch>(*page);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_TRUE(switches[0]->on());
    EXPECT_EQ(switches[0]->label(), "Autoplay");
}

TEST_F(WatchFixture, NoticesShowTheNewestFour) {
    build("v_engine");
    // With no notices the page has no "notices" widget at all.
    EXPECT_EQ(find_id(*page, "notices"), nullptr);
    library.notices = {"n1", "n2", "n3", "n4", "n5", "n6"};
    build("v_engine");
    // Of six notices, the first four in list order are shown.
    EXPECT_EQ(texts_of(need("notices")), (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
}

TEST_F(WatchFixture, CommentsFollowTheShowCommentsSetting) {
    build("v_engine");
    // The heading shows the comment count: 2 for v_engine.
    EXPECT_TRUE(has_text(*page, "2 Comments"));
    for (const char* text : {"Pinned", "Charles Babbage", "1 day ago", "The mill is the heart of it.", "2.5K",
                             "3 replies", "Mary Somerville", "Lovely notes.", "7"})
        EXPECT_TRUE(has_text(*page, text)) << text;
    EXPECT_FALSE(has_text(*page, "0 replies"));
    const auto texts = texts_of(*page);
    // Only the first comment produces a "Pinned" label.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Pinned"), 1);

    // Hiding comments keeps the count heading and replaces the entries with a note.
    library.settings.show_comments = false;
    build("v_engine");
    EXPECT_TRUE(has_text(*page, "2 Comments"));
    EXPECT_TRUE(has_text(*page, "Comments hidden (enable in settings)."));
    EXPECT_FALSE(has_text(*page, "Charles Babbage"));

    library.settings.show_comments = true;
    // A video with no comments shows "0 Comments" and no hidden note while comments are on.
    build("v_quiet");
    EXPECT_TRUE(has_text(*page, "0 Comments"));
    EXPECT_FALSE(has_text(*page, "Comments hidden (enable in settings)."));
}

TEST_F(WatchFixture, UpNextListsTheFirstSixOfTheLibrarysList) {
    build("v_engine");
    std::vector<std::string> rows;
    // Collects the up-next rows, in the order all_of yields them, as the Flex widgets whose intent
    // opens a video.
    for (const Flex* f : all_of<Flex>(*page))
        if (f->intent() && std::holds_alternative<intent::OpenVideo>(*f->intent()))
            rows.push_back(std::get<intent::OpenVideo>(*f->intent()).video_id);
    // By default the rows are r1 to r6: the first three library videos do not appear, and the
    // seventh is past the limit.
    EXPECT_EQ(rows, (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5", "r6"}));

    // With up_next_for set to the watched id, the explicit list is used. "unknown" has no library
    // video and is dropped, and the order of the rest is kept.
    library.up_next_for = "v_engine";
    library.up_next = {"v_quiet", "unknown", "r7"};
    build("v_engine");
    rows.clear();
    for (const Flex* f : all_of<Flex>(*page))
        if (f->intent() && std::holds_alternative<intent::OpenVideo>(*f->intent()))
            rows.push_back(std::get<intent::OpenVideo>(*f->intent()).video_id);
    EXPECT_EQ(rows, (std::vector<std::string>{"v_quiet", "r7"}));
}

// ---- renders ----

ui::offscreen::RenderedImage render_page(Scrollable& page, Harness& h, double width, double height, float scale) {
    ui::Scene scene;
    // Draws the page into a scene scaled by the display scale. The presence rectangle stays in
    // logical pixels.
    ui::widget::DrawContext dcx{h.env.theme, h.text, h.permissions};
    page.draw_with_presence(scene, ui::Affine::scale(scale), dcx,
                            ui::widget::PresenceContext{ui::Rect{0, 0, width, height}});
    // The target is in physical pixels: 560 at scale 2 becomes 1120 wide.
    auto renderer = ui::offscreen::OffscreenRenderer::create(static_cast<std::uint32_t>(width * scale),
                                                             static_cast<std::uint32_t>(height * scale));
    EXPECT_TRUE(renderer.has_value());
    // The scene is rendered over the theme's background colour.
    auto image = renderer->render_resilient(scene, h.env.theme.background);
    EXPECT_TRUE(image.has_value());
    return std::move(*image);
}

TEST_F(WatchFixture, RendersInEveryThemeWidthAndScale) {
    // Without this variable the renders are only checked, not written.
    const char* dir = std::getenv("VORN_SARN_WATCH_SHOTS");
    struct Theme {
        const char* name;
        ui::Theme theme;
    } themes[] = {{"dark", ui::Theme::dark()}, {"light", ui::Theme::light()}, {"contrast", ui::Theme::high_contrast()}};
    struct Shot {
        const char* name;
        const char* video;
        double width, height;
        float scale;
        bool every_theme;
        std::function<void(Library&)> change;
    } shots[] = {
        {"wide", "v_engine", 1194, 800, 1.0f, true, [](Library&) {}},
        {"narrow", "v_engine", 560, 800, 1.0f, true, [](Library&) {}},
        {"wide-x2", "v_engine", 1194, 800, 2.0f, true, [](Library&) {}},
        {"narrow-x2", "v_engine", 560, 800, 2.0f, true, [](Library&) {}},
        {"threshold-939", "v_engine", 939, 800, 1.0f, false, [](Library&) {}},
        {"threshold-940", "v_engine", 940, 800, 1.0f, false, [](Library&) {}},
        {"full-wide", "v_engine", 1194, 2000, 1.0f, false, [](Library&) {}},
        {"full-narrow", "v_engine", 560, 2600, 1.0f, false, [](Library&) {}},
        {"comments-hidden", "v_engine", 1194, 2000, 1.0f, false, [](Library& l) { l.settings.show_comments = false; }},
        {"no-comments", "v_quiet", 1194, 1400, 1.0f, false, [](Library&) {}},
        {"live", "v_live", 1194, 1400, 1.0f, false, [](Library&) {}},
        {"unknown", "v_missing", 1194, 800, 1.0f, false, [](Library&) {}},
        {"unknown-narrow-x2", "v_missing", 560, 800, 2.0f, false, [](Library&) {}},
    };
    for (const Shot& s : shots) {
        for (const Theme& t : themes) {
            // Shots not marked every_theme render only in the dark theme.
            if (!s.every_theme && std::string_view(t.name) != "dark") continue;
            // A fresh library for each shot, so one shot's change lambda does not reach the next.
            library = watch_library();
            library.position = 12;  // inside the shown intro: the skip button shows
            library.likes = {"v_engine"};
            library.notices = {"Skipped Sponsor (1:00–2:00)", "Link copied: https://youtu.be/v_engine"};
            s.change(library);
            // A fresh player for each render, so marks and settings from an earlier shot do not
            // show.
            player = std::make_shared<VideoPlayer>();
            // Reveals the player's controls so the render shows them.
            player->reveal_controls();
            // The player's size follows the 800-high window; the picture shows
            // as much of the page as its own height holds.
            Scrollable& p = build(s.video, s.width, 800, s.scale, t.theme);
            // Lays the built page out again at the shot's height, after the 800-high build sized
            // the player.
            h.layout(p, s.width, s.height);
            const auto image = render_page(p, h, s.width, s.height, s.scale);
            // The image width must match the width in physical pixels.
            ASSERT_EQ(image.width, static_cast<std::uint32_t>(s.width * s.scale));
            if (dir) {
                auto png = ui::offscreen::encode_png(image.width, image.height, image.rgba);
                ASSERT_TRUE(png.has_value());
                // The file name combines the shot and the theme, for example watch-wide-dark.png.
                const auto path = std::filesystem::path(dir) / fmt::format("watch-{}-{}.png", s.name, t.name);
                // The PNG is written with write_file_atomically, and the test fails if that
                // returns no value.
                ASSERT_TRUE(ui::offscreen::write_file_atomically(path, *png).has_value());
            }
        }
    }
}

}  // namespace
}  // namespace sarn::screens::test
