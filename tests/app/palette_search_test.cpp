#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "live_on_disk.h"
#include "page_test_support.h"
#include "root_harness.h"
#include "sarn/actions/owner_history.h"
#include "sarn/app/palette_search.h"
#include "test_dir.h"

namespace sarn {
namespace {

Video video(std::string id, std::string title) {
    Video v;
    v.id = std::move(id);
    v.title = std::move(title);
    v.channel_name = "Chan";
    v.seed = v.id;
    v.duration = 61;
    return v;
}
Channel channel(std::string id, std::string name, std::string handle) {
    Channel c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.handle = std::move(handle);
    c.seed = c.id;
    return c;
}

TEST(PaletteSearch, VideosFirstThenChannelsWithinFifty) {
    Library lib;
    for (int i = 0; i < 60; ++i) lib.videos.push_back(video("v" + std::to_string(i), "Rust talk " + std::to_string(i)));
    lib.channels = {channel("c1", "RUST Weekly", "@weekly")};
    PaletteSource source = palette_source_for(lib);
    const auto entries = palette_channel_matches(source, lib, "  rust ");
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(entries.front().link, "sarn://watch/v0");
    EXPECT_EQ(entries.front().kind, kPaletteVideoKind);
    EXPECT_EQ(entries.front().duration, 61u);
    EXPECT_EQ(entries.back().kind, kPaletteVideoKind);  // no room left for channels
}

TEST(PaletteSearch, ChannelsMatchByNameOrHandleAmongTheExaminedRecords) {
    Library lib;
    lib.channels = {channel("c1", "Deep SPACE", "@deep"), channel("c2", "Other", "@spacebar"),
                    channel("c3", "Nothing", "@none")};
    PaletteSource source = palette_source_for(lib);
    const auto entries = palette_channel_matches(source, lib, "sp");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].link, "sarn://channel/c1");
    EXPECT_EQ(entries[0].secondary, "@deep");
    EXPECT_EQ(entries[1].title, "Other");
    EXPECT_TRUE(palette_channel_matches(source, lib, "   ").empty());

    // With 40 video entries only the first ten channel records are looked at.
    Library many;
    for (int i = 0; i < 40; ++i) many.videos.push_back(video("v" + std::to_string(i), "zeta " + std::to_string(i)));
    for (int i = 0; i < 10; ++i) many.channels.push_back(channel("x" + std::to_string(i), "plain", "@plain"));
    many.channels.push_back(channel("late", "Zeta channel", "@zeta"));
    PaletteSource many_source = palette_source_for(many);
    const auto limited = palette_channel_matches(many_source, many, "zeta");
    EXPECT_EQ(limited.size(), 40u);
}

std::vector<std::string> links_of(const std::vector<PaletteEntry>& entries) {
    std::vector<std::string> out;
    for (const PaletteEntry& entry : entries) out.push_back(entry.link);
    return out;
}

// The kept records count where the library pages show them: a video that a
// list names and no catalogue record of the same id hides, a channel that is
// subscribed to; after the catalogue's own, within the fifty.
TEST(NothingLeftBehind, ThePaletteFindsTheKeptRecordsTheLibraryPagesShow) {
    Library lib;
    lib.videos = {video("cat", "Selfie tips"), video("both", "Catalogue title")};
    lib.kept_videos = {video("queued", "Selfie Waves"), video("liked", "Selfie Liked"),
                       video("watched", "Selfie Watched"), video("unlisted", "Selfie Forgotten"),
                       video("both", "Selfie stale title")};
    lib.queue = {"queued", "both"};
    lib.likes = {"liked"};
    lib.history = {"watched"};
    lib.channels = {channel("c1", "Selfie Club", "@club")};
    lib.kept_channels = {channel("kept", "Selfie Kept", "@kept"), channel("gone", "Selfie Gone", "@gone")};
    lib.subscriptions = {"kept"};

    const struct {
        const char* query;
        std::vector<std::string> links;
    } cases[] = {
        // Catalogue videos, then the listed kept ones; the catalogue's
        // channels, then the subscribed kept one.
        {"selfie",
         {"sarn://watch/cat", "sarn://watch/queued", "sarn://watch/liked", "sarn://watch/watched", "sarn://channel/c1",
          "sarn://channel/kept"}},
        {"  WAVES ", {"sarn://watch/queued"}},
        {"forgotten", {}},      // kept, but no list names it
        {"stale", {}},          // the catalogue's record of the id is the one shown
        {"@kept", {"sarn://channel/kept"}},  // by its handle
        {"gone", {}},           // kept, no longer subscribed
        {"   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        PaletteSource source = palette_source_for(lib);
        EXPECT_EQ(links_of(palette_channel_matches(source, lib, c.query)), c.links);
    }

    // Fifty catalogue matches leave no room for the kept ones.
    Library full = lib;
    for (int i = 0; i < 50; ++i) full.videos.push_back(video("f" + std::to_string(i), "Selfie " + std::to_string(i)));
    PaletteSource source = palette_source_for(full);
    const auto entries = palette_channel_matches(source, full, "selfie");
    ASSERT_EQ(entries.size(), kPaletteEntryLimit);
    EXPECT_EQ(std::count(entries.begin(), entries.end(),
                         PaletteEntry{"Selfie Waves", "Chan", "queued", "sarn://watch/queued",
                                      std::string(kPaletteVideoKind), 61}),
              0);
}

// What the action search finds in a window started again over the folder.
void expect_found_after_restart(test::RootHarness& h) {
    using test::page_text;
    using test::shows;
    ASSERT_TRUE(h.app().library().videos.empty());
    test::go(h, Route::queue());
    ASSERT_TRUE(shows(h.app(), "Selfie Waves")) << page_text(h.app());

    const struct {
        const char* query;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    } cases[] = {
        {"selfie", {"Selfie Waves"}, {"Selfie Sticks Reviewed", "No matches"}},
        {"yoga", {"Morning Yoga"}, {"No matches"}},
        {"harbour", {"Harbour Lights"}, {"No matches"}},
        {"tidal", {"Tidal Studio"}, {"No matches"}},
        {"sticks", {"No matches"}, {"Selfie Sticks Reviewed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        h.app().palette_text().publish(c.query);
        h.run({intent::OpenActionSearch{}});
        h.frame();
        ASSERT_TRUE(h.app().library().palette_open);
        ASSERT_EQ(h.app().library().palette_query, c.query);
        for (const std::string& text : c.shown) EXPECT_TRUE(shows(h.app(), text)) << page_text(h.app());
        for (const std::string& text : c.absent) EXPECT_FALSE(shows(h.app(), text)) << page_text(h.app());
        h.run({intent::CloseActionSearch{}});
        h.frame();
    }

    // A found video opens from the palette.
    h.app().palette_text().publish("selfie");
    h.run({intent::OpenActionSearch{}});
    h.frame();
    h.run({intent::OpenSearchResult{"sarn://watch/q1"}});
    h.frame();
    EXPECT_EQ(h.app().library().route, Route::watch("q1"));
}

// After a restart, with no feed yet: Ctrl+K finds the queued, liked and
// watched videos and the subscribed channel of the earlier run by a word of
// their names, as the Queue, History and Subscriptions pages show them; a
// video of the earlier feed that no list named is not found.
TEST(NothingLeftBehind, AfterARestartTheActionSearchFindsWhatTheListsKept) {
    using screens::test::channel_record;
    using test::LiveOnDisk;
    using test::RootHarness;
    using test::shows;
    using test::take;

    vorn_test::TempDir data;
    LiveOnDisk live(data.path());
    auto titled = [](std::string id, std::string title) {
        Video v = screens::test::video_record(std::move(id), "UCa");
        v.title = std::move(title);
        return v;
    };
    std::vector<std::uint8_t> saved_document;
    {
        RootHarness h(live.app());
        h.frame();
        h.apply_shared(action::SetQueueMembership{"q1", true});
        h.apply_shared(action::SetVideoLiked{"l1", true});
        h.apply_shared(action::SetSubscription{"UCa", true});
        ASSERT_TRUE(h.app().dispatch_history_action(OwnerHistoryAction::set_entry("w1", 1000, true, "m")));
        h.frame();
        take(h, FetchResult{FetchResult::HomeFeed{{titled("q1", "Selfie Waves"), titled("l1", "Morning Yoga"),
                                                    titled("w1", "Harbour Lights"),
                                                    titled("f1", "Selfie Sticks Reviewed")}}});
        take(h, FetchResult{FetchResult::ChannelPage{channel_record("UCa", "Tidal Studio", 10), {}}});
        h.app().finish_record_writes();
        saved_document = h.document().save();
    }

    {
        RootHarness h(live.app());
        h.reopen(saved_document);
        expect_found_after_restart(h);
    }
    // Looked at in each theme, wide and 560 wide (VORN_SHOT_DIR).
    const struct {
        const char* name;
        vorn_ui::Theme theme;
    } looks[] = {{"dark", vorn_ui::Theme::dark()},
                 {"light", vorn_ui::Theme::light()},
                 {"high-contrast", vorn_ui::Theme::high_contrast()}};
    for (const auto& look : looks) {
        for (const double width : {1280.0, 560.0}) {
            RootHarness h(live.app(), width, 800, 1.0f, look.theme);
            h.reopen(saved_document);
            h.app().palette_text().publish("selfie");
            h.run({intent::OpenActionSearch{}});
            h.frame();
            EXPECT_TRUE(shows(h.app(), "Selfie Waves")) << look.name << " " << width;
            h.shoot(fmt::format("palette-kept-{}-{}", look.name, width));
        }
    }
}

TEST(LibraryCatalog, GroupsOfAHundredWithOpenActions) {
    Library lib;
    for (int i = 0; i < 120; ++i) lib.videos.push_back(video("v" + std::to_string(i), "Video " + std::to_string(i)));
    lib.videos.push_back(video("v0", "Replaced title"));  // same id: one result
    for (int i = 0; i < 120; ++i) lib.history.push_back("v" + std::to_string(i));
    lib.history.insert(lib.history.begin(), "unknown");
    lib.channels = {channel("c1", "Chan", "@chan")};
    auto catalog = register_library_catalog(lib);
    const auto stats = catalog->stats();
    // 100 videos, 1 creator, 99 history entries (the unknown one counted toward the hundred).
    EXPECT_EQ(stats.entries, 200u);
    const auto creator = catalog->get("sarn.channel:c1");
    ASSERT_TRUE(creator.has_value());
    EXPECT_EQ(creator->section, "Creators");
    EXPECT_EQ(creator->icon, std::optional<std::uint16_t>(4));
    EXPECT_EQ(creator->action_address(), (vorn_ui::ActionAddress{"sarn.channel:c1", "open"}));
    SarnSearchProvider provider(catalog);
    EXPECT_EQ(provider.name(), "Sarn");
    EXPECT_FALSE(provider.search("chan").empty());
}

TEST(LibraryCatalog, UpsertRefusesResultsOfAnotherKey) {
    auto catalog = vorn_ui::search::SearchCatalog::make("Sarn");
    vorn_ui::search::SearchResult r;
    r.title = "T";
    r.action = vorn_ui::search::SearchResult::action_text({"sarn.video:a", "open"});
    catalog_upsert(*catalog, "sarn.video:b", "t", r);
    catalog_upsert(*catalog, "", "t", r);
    EXPECT_EQ(catalog->stats().entries, 0u);
    catalog_upsert(*catalog, "sarn.video:a", "t", r);
    EXPECT_EQ(catalog->stats().entries, 1u);
}

}  // namespace
}  // namespace sarn
