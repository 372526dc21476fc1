// Where what a paired device sent shows, through the root widget: its
// channels on the Subscriptions page and its watched videos on the History
// page, never on Home or among search results, also after a restart; and a
// pulled channel is subtitled by its handle or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "page_test_support.h"
#include "root_harness.h"
#include "sarn/app/palette_search.h"
#include "test_dir.h"

namespace sarn {
namespace {

using screens::test::control_names;
using screens::test::ids_with_prefix;
using screens::test::texts_of;
using screens::test::video_record;
using test::RootHarness;
using test::StalledWorkers;
using vorn_test::TempDir;

const std::string kWww = "https://www.youtube.com/";
const std::string kAlpha = "UCalphaalphaalphaalpha01";
const std::string kBravo = "UCbravobravobravobravo02";

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool any_holds(const std::vector<std::string>& texts, std::string_view part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// The phone: two channels, one by its channel address and one by its handle,
// and two watched videos of the first.
PullResult phone_pull() {
    PullResult pulled;
    pulled.subscription_urls = {kWww + "channel/" + kAlpha, kWww + "@bravo"};
    pulled.channels = {{kWww + "channel/" + kAlpha, kAlpha, "Alpha", "http://127.0.0.1:9/alpha.jpg"},
                       {kWww + "@bravo", kBravo, "Bravo", ""}};
    pulled.history_urls = {kWww + "watch?v=phone1", kWww + "watch?v=phone2"};
    pulled.history = {{kWww + "watch?v=phone1", 2000, "Phone clip one", "", kAlpha, "Alpha", "", 60, 5},
                      {kWww + "watch?v=phone2", 1000, "Phone clip two", "", kAlpha, "Alpha", "", 60, 5}};
    return pulled;
}

// A live root whose history and kept records lie in `data`, with a device
// sync handle whose worker end the test holds.
class LivePeerRoot {
public:
    LivePeerRoot(const std::filesystem::path& data, const StalledWorkers& workers) {
        auto [handle, peer] = test::controlled_sync();
        m_peer.emplace(std::move(peer));
        auto slot = std::make_shared<std::optional<DeviceSyncHandle>>(std::move(handle));
        SarnAppOptions options = workers.options();
        options.history_data_dir = std::optional<std::filesystem::path>(data);
        options.start_device_sync = [slot](std::string_view) {
            DeviceSyncHandle taken = std::move(**slot);
            slot->reset();
            return taken;
        };
        h.emplace(SarnApp::create(std::move(options)).start_live());
    }
    void pulled(PullResult result) {
        ASSERT_TRUE(m_peer->events.try_send(sync_event::Pulled{std::move(result)}));
        h->frame();
        h->frame();
    }
    void take(FetchResult result) {
        std::vector<std::string> channels;
        (void)h->app().apply_fetch_result(std::move(result), channels);
        h->frame();
    }
    const vorn_ui::widget::Widget& page(Route route) {
        h->run({intent::Navigate{std::move(route)}});
        h->frame();
        return *h->app().page_tree();
    }
    std::optional<RootHarness> h;

private:
    std::optional<test::SyncPeer> m_peer;
};

// Home, the search page and the runtime's search: none shows what the phone
// sent; the catalogue's video shows where it belongs. The action search
// finds the phone's watched videos and channels as the History and
// Subscriptions pages show them.
void expect_only_on_their_pages(LivePeerRoot& root, bool catalogue_on_home) {
    SCOPED_TRACE(catalogue_on_home ? "with the catalogue's feed" : "without a feed");
    const auto& home = root.page(Route::home());
    const auto home_texts = texts_of(home);
    EXPECT_FALSE(any_holds(home_texts, "Phone clip"));
    EXPECT_EQ(ids_with_prefix(home, "video_card_"),
              catalogue_on_home ? std::vector<std::string>{"video_card_cat1"} : std::vector<std::string>{});

    for (const char* query : {"clip", "Alpha", "Bravo"}) {
        SCOPED_TRACE(query);
        const auto texts = texts_of(root.page(Route::search(query)));
        EXPECT_FALSE(any_holds(texts, "Phone clip"));
        const auto controls = control_names(*root.h->app().page_tree());
        EXPECT_FALSE(contains(controls, "Open creator: Alpha"));
        EXPECT_FALSE(contains(controls, "Open creator: Bravo"));

        for (const auto& provider : root.h->app().search_providers()) {
            for (const auto& result : provider->search(query)) {
                EXPECT_NE(result.section, "Videos") << result.title;
                EXPECT_NE(result.section, "Creators") << result.title;
            }
        }
        const Library& library = root.h->app().library();
        PaletteSource source = palette_source_for(library);
        std::vector<std::string> found;
        for (const PaletteEntry& entry : palette_channel_matches(source, library, query)) found.push_back(entry.link);
        std::sort(found.begin(), found.end());
        const std::string query_text = query;
        const std::vector<std::string> watched = {"sarn://watch/phone1", "sarn://watch/phone2"};
        if (query_text == "clip") {
            EXPECT_EQ(found, watched);
        } else if (query_text == "Alpha") {  // its channel, and its videos by their channel's name
            EXPECT_EQ(found, (std::vector<std::string>{"sarn://channel/" + kAlpha, watched[0], watched[1]}));
        } else {
            EXPECT_EQ(found, std::vector<std::string>{"sarn://channel/" + kBravo});
        }
    }
    // The catalogue's own video is still found.
    if (catalogue_on_home) {
        EXPECT_TRUE(contains(texts_of(root.page(Route::search("Title cat1"))), "Title cat1"));
    }

    const auto& subscriptions = root.page(Route::subscriptions());
    const auto controls = control_names(subscriptions);
    EXPECT_TRUE(contains(controls, "Open creator: Alpha"));
    EXPECT_TRUE(contains(controls, "Open creator: Bravo"));
    EXPECT_FALSE(any_holds(texts_of(subscriptions), "need metadata"));
    EXPECT_FALSE(any_holds(texts_of(subscriptions), "Phone clip"));  // not uploads of Alpha

    const auto history = texts_of(root.page(Route::history()));
    EXPECT_TRUE(contains(history, "Phone clip one"));
    EXPECT_TRUE(contains(history, "Phone clip two"));
    EXPECT_FALSE(any_holds(history, "need metadata"));
}

TEST(SyncBothWays, PulledChannelsAndHistoryShowOnlyOnTheSubscriptionsAndHistoryPages) {
    TempDir data;
    StalledWorkers workers;
    std::vector<std::uint8_t> saved_document;
    {
        LivePeerRoot root(data.path(), workers);
        root.h->frame();
        root.take(FetchResult{FetchResult::HomeFeed{{video_record("cat1", "UCcatalogue")}}});
        root.pulled(phone_pull());
        expect_only_on_their_pages(root, true);

        // A new feed replaces the catalogue's videos: the pulled ones stay on
        // their pages and still stay off Home.
        root.take(FetchResult{FetchResult::HomeFeed{{video_record("cat1", "UCcatalogue")}}});
        root.pulled(phone_pull());
        expect_only_on_their_pages(root, true);
        root.h->app().finish_record_writes();
        saved_document = root.h->document().save();
    }

    // Started again without a feed: the kept records show them where they were.
    LivePeerRoot root(data.path(), workers);
    root.h->reopen(saved_document);
    expect_only_on_their_pages(root, false);
}

TEST(SyncBothWays, APulledChannelIsSubtitledByItsHandleOrNothing) {
    struct Case {
        std::string url;
        std::string id;  // as the phone sent it
        std::string name;
        std::string subtitle;
    };
    const Case cases[] = {
        {kWww + "@bravo", kBravo, "Bravo", "@bravo"},
        {"https://m.youtube.com/@mobile/", "", "Mobile", "@mobile"},
        {kWww + "@withpath/videos", "UCwithpathwithpathwith03", "With path", "@withpath"},
        {kWww + "channel/" + kAlpha, kAlpha, "Alpha", ""},
        {kWww + "channel/UCnoidsentnoidsentnoid04", "", "No id sent", ""},
        {kWww + "c/Legacy", "UClegacylegacylegacyle05", "Legacy", ""},
        {kWww + "c/Bare", "", "Bare", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto [handle, peer] = test::controlled_sync();
        RootHarness h(
            SarnApp::create(test::quiet_options()).with_library(Library{}).with_device_sync(std::move(handle)));
        h.frame();
        PullResult pulled;
        pulled.subscription_urls = {c.url};
        pulled.channels = {{c.url, c.id, c.name, ""}};
        ASSERT_TRUE(peer.events.try_send(sync_event::Pulled{std::move(pulled)}));
        h.frame();

        // The subscription reads its record, which pages name by its handle.
        const Library& library = h.app().library();
        ASSERT_EQ(library.subscriptions.size(), 1u);
        const Channel* record = library.subscription_channel(library.subscriptions[0]);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->name, c.name);
        EXPECT_TRUE(library.is_subscribed(record->id));
        EXPECT_EQ(Library::shown_handle(*record), c.subtitle);

        h.run({intent::Navigate{Route::subscriptions()}});
        h.frame();
        EXPECT_TRUE(contains(control_names(*h.app().page_tree()), "Open creator: " + c.name));
        h.run({intent::Navigate{Route::channel(record->id)}});
        h.frame();
        const auto texts = texts_of(*h.app().page_tree());
        EXPECT_TRUE(contains(texts, c.name));
        if (!c.subtitle.empty()) {
            EXPECT_TRUE(contains(texts, c.subtitle));
        }
        EXPECT_FALSE(any_holds(texts, "youtube.com"));
        EXPECT_FALSE(any_holds(texts, "UC"));
    }
}

// What a page shows of a channel's handle, for handles as the catalogue, the
// program's stubs and earlier kept records hold them.
TEST(SyncBothWays, AShownHandleIsNeverAnAddressOrAnId) {
    struct Case {
        std::string handle;
        std::string shown;
    };
    const Case cases[] = {
        {"@deep", "@deep"},
        {"LegacyUser", "LegacyUser"},
        {"UCchannelidchannelid0001", ""},  // the record's own id: the handle is unknown
        {"UCotheridotheridotherid2", ""},
        {"https://youtube.com/@kept", "@kept"},
        {"https://www.youtube.com/@kept/featured", "@kept"},
        {"https://youtube.com/channel/UCchannelidchannelid0001", ""},
        {"https://youtube.com/c/Legacy", ""},
        {"https://example.org/@elsewhere", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        Channel channel;
        channel.id = "UCchannelidchannelid0001";
        channel.handle = c.handle;
        EXPECT_EQ(Library::shown_handle(channel), c.shown) << c.handle;
    }
}

}  // namespace
}  // namespace sarn
