// The Subscriptions feed of the live root after a restart: the lists come
// back with the kept channel records but none of their videos, and opening
// the page asks for the uploads its channels lack, through a real fetch
// worker whose primary backend is the innertube client, from a stand-in on
// 127.0.0.1 that counts what it is asked. Beside it, the bookkeeping of
// those requests on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "../innertube/fake_platform.h"
#include "../support/stand_in_fetch.h"
#include "channel_answers.h"
#include "live_on_disk.h"
#include "page_test_support.h"
#include "root_harness.h"
#include "test_dir.h"

namespace sarn {
namespace {

using namespace std::chrono_literals;
using innertube::testing::FakePlatform;
using screens::test::channel_record;
using screens::test::video_record;
using test::page_text;
using test::RootHarness;
using test::shows;

std::string channel_id(int i) { return fmt::format("UCfeedchannel{:011}", i); }
std::string channel_name(int i) { return fmt::format("Followed {}", i); }
std::string upload_prefix(int i) { return fmt::format("up{}v", i); }

// The live root over files in `data`, its worker talking to the stand-in only.
SarnApp live_root(const std::filesystem::path& data, const std::string& origin) {
    SarnAppOptions options = test::quiet_options();
    options.history_data_dir = std::optional<std::filesystem::path>(data);
    options.fetch_config = [origin] { return support::stand_in_fetch_config(origin, 8); };
    return SarnApp::create(std::move(options)).start_live();
}

// What an earlier run kept of the channels it followed: their records, no videos.
void keep_channels(const std::filesystem::path& data, int count) {
    KeptRecordsStore store = KeptRecordsStore::open_in(data);
    KeptRecords records;
    for (int i = 0; i < count; ++i) records.channels.push_back(channel_record(channel_id(i), channel_name(i)));
    store.save(std::move(records));
    store.finish_writes();
}

bool frames_until(RootHarness& h, const std::function<bool()>& done, std::size_t* most_in_flight = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        h.frame();
        if (most_in_flight != nullptr) {
            *most_in_flight = std::max(*most_in_flight, h.app().record_requests().in_flight());
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

int asked(FakePlatform& platform, int i) { return platform.count("browse:" + channel_id(i)); }

TEST(NothingLeftBehind, SubscriptionsAskForTheUploadsTheirChannelsLackAfterARestart) {
    constexpr int kChannels = 5;
    constexpr int kRefused = 3;  // the stand-in has no answer for it: 404
    vorn_test::TempDir data;
    keep_channels(data.path(), kChannels);
    FakePlatform platform;
    ASSERT_TRUE(platform.started());
    for (int i = 0; i < kChannels; ++i) {
        if (i == kRefused) continue;
        platform.answer("browse:" + channel_id(i),
                        test::channel_answer(platform.origin(), channel_id(i), channel_name(i), upload_prefix(i)));
    }
    RootHarness h(live_root(data.path(), platform.origin()));
    for (int i = 0; i < kChannels; ++i) h.apply_shared(action::SetSubscription{channel_id(i), true});
    h.frame();
    ASSERT_TRUE(frames_until(h, [&] { return !h.app().library().home_loading; })) << "the home feed never ended";
    for (int i = 0; i < kChannels; ++i) EXPECT_EQ(asked(platform, i), 0) << "asked before the page was opened";

    test::go(h, Route::subscriptions());
    EXPECT_TRUE(shows(h.app(), "Uploads not loaded yet")) << page_text(h.app());
    std::size_t most = 0;
    ASSERT_TRUE(frames_until(h, [&] { return !h.app().library().subscription_uploads_loading; }, &most))
        << page_text(h.app());
    h.frame();
    EXPECT_LE(most, RecordRequests::kInFlight);
    const std::string page = page_text(h.app());
    for (int i = 0; i < kChannels; ++i) {
        EXPECT_EQ(asked(platform, i), 1) << channel_id(i);
        const bool listed = screens::test::find_id(screens::test::dump_tree(h.app()),
                                                   fmt::format("video_card_{}0001", upload_prefix(i)))
                                .has_value();
        EXPECT_EQ(listed, i != kRefused) << channel_id(i) << "\n" << page;
    }
    EXPECT_NE(page.find("1 channel couldn't be loaded"), std::string::npos) << page;
    EXPECT_NE(page.find(channel_name(kRefused) + ": "), std::string::npos) << page;
    EXPECT_EQ(page.find("Uploads not loaded yet"), std::string::npos) << page;

    // Away and back: only the channel that failed is asked for again, and
    // now that it answers its uploads join the others.
    platform.answer("browse:" + channel_id(kRefused),
                    test::channel_answer(platform.origin(), channel_id(kRefused), channel_name(kRefused),
                                         upload_prefix(kRefused)));
    test::go(h, Route::home());
    test::go(h, Route::subscriptions());
    ASSERT_TRUE(frames_until(h, [&] {
        return !h.app().library().subscription_uploads_loading &&
               screens::test::find_id(screens::test::dump_tree(h.app()),
                                      fmt::format("video_card_{}0001", upload_prefix(kRefused)))
                   .has_value();
    })) << page_text(h.app());
    for (int i = 0; i < kChannels; ++i) EXPECT_EQ(asked(platform, i), i == kRefused ? 2 : 1) << channel_id(i);
    EXPECT_FALSE(shows(h.app(), "couldn't be loaded")) << page_text(h.app());
}

// The requests on their own: a few at a time, each channel once, a channel
// that failed or did not answer asked again only when the page is opened
// again, and one answered as holding no uploads never again.
TEST(NothingLeftBehind, UploadRequestsGoAFewAtATimeOncePerChannelAndAgainAfterAFailure) {
    Library library;
    std::vector<std::string> entries;
    for (int i = 0; i < 5; ++i) {
        library.kept_channels.push_back(channel_record(channel_id(i), channel_name(i)));
        entries.push_back(channel_id(i));
    }
    // One followed by its address, one whose uploads the catalogue holds.
    entries.push_back("https://youtube.com/@unknown");
    library.kept_channels.push_back(channel_record(channel_id(9), channel_name(9)));
    library.videos.push_back(video_record("held", channel_id(9)));
    entries.push_back(channel_id(9));

    RecordRequests requests;
    auto t = RecordRequests::Clock::now();
    auto texts = [](const std::vector<FetchRequest>& out) {
        std::vector<std::string> got;
        for (const FetchRequest& r : out) {
            EXPECT_EQ(r.kind, FetchRequestKind::Channel);
            got.push_back(r.text);
        }
        return got;
    };

    EXPECT_EQ(texts(requests.next_uploads(library, entries, t)),
              (std::vector<std::string>{channel_id(0), channel_id(1), channel_id(2)}));
    EXPECT_TRUE(requests.uploads_loading());
    EXPECT_TRUE(requests.next_uploads(library, entries, t).empty());  // no place free

    // 0 loads, 1 fails, 2 has no uploads: the next three go.
    library.videos.push_back(video_record("v0", channel_id(0)));
    requests.channel_answered(channel_id(0), false, 1);
    requests.channel_answered(channel_id(1), true, 0);
    requests.channel_answered(channel_id(2), false, 0);
    EXPECT_EQ(texts(requests.next_uploads(library, entries, t)),
              (std::vector<std::string>{channel_id(3), channel_id(4), "https://youtube.com/@unknown"}));
    EXPECT_FALSE(requests.next_uploads(library, entries, t).size());

    // 3 and 4 answer; the address never does.
    requests.channel_answered(channel_id(3), false, 2);
    library.videos.push_back(video_record("v3", channel_id(3)));
    requests.channel_answered(channel_id(4), true, 0);
    EXPECT_TRUE(requests.next_uploads(library, entries, t).empty()) << "asked twice in one opening";
    EXPECT_TRUE(requests.uploads_loading());
    t += RecordRequests::kPatience;
    EXPECT_TRUE(requests.next_uploads(library, entries, t).empty());
    EXPECT_FALSE(requests.uploads_loading());

    // Opened again: the two that failed and the one that never answered.
    requests.forget_missing_uploads(library, entries);
    EXPECT_EQ(texts(requests.next_uploads(library, entries, t)),
              (std::vector<std::string>{channel_id(1), channel_id(4), "https://youtube.com/@unknown"}));
}

}  // namespace
}  // namespace sarn
