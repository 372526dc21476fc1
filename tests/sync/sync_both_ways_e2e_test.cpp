// Device sync both ways, end to end: the root widget and the real worker
// against a phone that keeps Grayjay's rules, on 127.0.0.1, with nothing but
// the automatic passes after pairing. The later act wins on either side, a
// restart changes nothing, and every time that goes out is in seconds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_phone.h"
#include "live_root.h"

namespace sarn {
namespace {

using namespace std::chrono_literals;
using namespace sarn::testing;
using test::RootHarness;

const std::string kAlpha = "UCalphaalphaalphaalpha01";
const std::string kBravo = "UCbravobravobravobravo02";
const std::string kLocal = "UClocallocallocallocal04";
const std::string kWww = "https://www.youtube.com/";
// The keys the pulled channels are followed under here.
const std::string kAlphaKey = "https://youtube.com/channel/" + kAlpha;
const std::string kBravoKey = "https://youtube.com/@bravo";

class NoCatalogue final : public LiveCatalogBackend {
public:
    std::string_view name() const override { return "no catalogue"; }
    CatalogResult<CatalogPage> search(std::string_view) override { return std::unexpected(std::string("none")); }
    CatalogResult<CatalogPage> video(std::string_view) override { return std::unexpected(std::string("none")); }
    CatalogResult<CatalogPage> channel(std::string_view) override { return std::unexpected(std::string("none")); }
    CatalogResult<CatalogPage> related(std::string_view) override { return std::unexpected(std::string("none")); }
    CatalogResult<CatalogPage> trending() override { return std::unexpected(std::string("none")); }
    CatalogResult<SearchItems> search_items(std::string_view) override { return std::unexpected(std::string("none")); }
    CatalogResult<PlaylistAnswer> fetch_playlist(std::string_view) override {
        return std::unexpected(std::string("none"));
    }
};

std::int64_t now_s() { return static_cast<std::int64_t>(unix_now_seconds()); }

class SyncBothWays : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("sarn-both-ways-e2e-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { remove_test_folder(dir); }

    std::unique_ptr<RootHarness> start_root() {
        DeviceSyncWorkerOptions worker;
        worker.timing = SyncTiming{2000ms, 700ms, 800ms};
        worker.resync_interval = 200ms;
        return start_live_root(dir, worker, []() -> CatalogResult<std::unique_ptr<LiveCatalogBackend>> {
            return std::make_unique<NoCatalogue>();
        });
    }

    std::vector<std::string> phone_urls() const {
        std::vector<std::string> out;
        for (const PhoneChannel& c : phone->subscriptions()) out.push_back(c.url);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Frames through two more pushes: a whole automatic pass ran after now.
    void another_pass(RootHarness& h) {
        const std::size_t seen = phone->pushes();
        ASSERT_TRUE(frames_until(h, [&] { return phone->pushes() >= seen + 2; })) << h.app().device_sync().status_text();
        h.frame();
    }

    // The first second after `at`: an act made then is later than `at`.
    static std::int64_t after(std::int64_t at) {
        while (now_s() <= at) std::this_thread::sleep_for(20ms);
        return now_s();
    }

    static std::int64_t time_of(RootHarness& h, const std::string& key) {
        const auto& times = h.app().library().subscription_times;
        auto it = times.find(key);
        EXPECT_NE(it, times.end()) << key;
        return it == times.end() ? 0 : it->second;
    }

    std::filesystem::path dir;
    std::unique_ptr<FakeGrayjayPhone> phone;
};

TEST_F(SyncBothWays, TheLaterActWinsOnBothSidesThroughAutomaticPassesAndARestart) {
    const std::int64_t started = now_s();
    const std::int64_t day_ago = started - 86400;
    const std::string alpha = kWww + "channel/" + kAlpha;
    const std::string bravo = kWww + "@bravo";
    const std::string local = kWww + "channel/" + kLocal;
    const PhoneChannel phone_bravo{bravo, {kWww + "channel/" + kBravo}, kBravo, "Bravo", std::nullopt, day_ago};
    phone = std::make_unique<FakeGrayjayPhone>(
        "Phone", std::vector<PhoneChannel>{{alpha, {}, kAlpha, "Alpha", std::nullopt, day_ago}, phone_bravo},
        std::vector<PhoneWatch>{});
    auto h = start_root();
    const Library& library = h->app().library();
    ASSERT_TRUE(frames_until(*h, [&] {
        return h->app().device_sync().status_text() == "Paste a Grayjay pairing invite to add your first device.";
    }));

    // Paired and approved; from here on only the automatic passes run.
    ASSERT_TRUE(h->app().perform_operation(operation_request(operation::PairDevice{phone->invite("CODE")})).is_handled());
    ASSERT_TRUE(frames_until(*h, [&] { return h->app().device_sync().peers().size() == 1; }));
    const std::string peer_id = h->app().device_sync().peers()[0].id;
    ASSERT_TRUE(frames_until(*h, [&] { return h->app().device_sync().peers()[0].pending_approval; }));
    ASSERT_TRUE(h->app().perform_operation(operation_request(operation::ApproveDevice{peer_id})).is_handled());
    ASSERT_TRUE(frames_until(*h, [&] { return library.is_subscribed(kAlpha) && library.is_subscribed(kBravo); }));

    // Unsubscribed from Bravo and subscribed to a channel here: the phone
    // drops the first and adds the second.
    h->run({intent::ToggleSubscription{kBravo}});
    h->run({intent::ToggleSubscription{kLocal}});
    ASSERT_TRUE(frames_until(*h, [&] { return phone_urls() == std::vector<std::string>{alpha, local}; }))
        << ::testing::PrintToString(phone_urls());
    EXPECT_FALSE(library.is_subscribed(kBravo));

    // The phone subscribes to Bravo again, later than it was removed here:
    // subscribed on both, and it stays so.
    phone->subscribe(PhoneChannel{phone_bravo.url, phone_bravo.alternatives, kBravo, "Bravo", std::nullopt,
                                  after(time_of(*h, kBravoKey))});
    ASSERT_TRUE(frames_until(*h, [&] { return library.is_subscribed(kBravo); }));
    another_pass(*h);
    EXPECT_TRUE(library.is_subscribed(kBravo));
    EXPECT_EQ(phone_urls(), (std::vector<std::string>{bravo, alpha, local}));

    // The phone removes Alpha, later than it was subscribed here: gone here.
    phone->unsubscribe(alpha, after(time_of(*h, kAlphaKey)));
    ASSERT_TRUE(frames_until(*h, [&] { return !library.is_subscribed(kAlpha); }));
    another_pass(*h);
    EXPECT_FALSE(library.is_subscribed(kAlpha));
    EXPECT_EQ(phone_urls(), (std::vector<std::string>{bravo, local}));

    // Subscribed here again after the phone's removal: it goes with its later
    // time, and the phone takes it.
    after(phone->removals().at(alpha));
    h->run({intent::ToggleSubscription{kAlpha}});
    ASSERT_TRUE(frames_until(*h, [&] { return phone_urls() == std::vector<std::string>{bravo, alpha, local}; }))
        << ::testing::PrintToString(phone_urls());
    EXPECT_TRUE(library.is_subscribed(kAlpha));

    // Restart: a new root over the same folders; its passes change nothing.
    const std::vector<std::string> subscriptions = library.subscriptions;
    keep_document(dir, *h);
    h.reset();
    h = start_root();
    h->frame();
    EXPECT_EQ(h->app().library().subscriptions, subscriptions);
    another_pass(*h);
    another_pass(*h);
    EXPECT_EQ(h->app().library().subscriptions, subscriptions);
    EXPECT_EQ(phone_urls(), (std::vector<std::string>{bravo, alpha, local}));

    // Every time that went out was the time of an act, on the phone or in
    // this test, in seconds; a channel that came from the phone went back
    // with the phone's own time, not with when it was taken in here.
    const std::int64_t ended = now_s();
    const auto packages = phone->pushed_packages();
    ASSERT_FALSE(packages.empty());
    bool alpha_went_back_at_the_phones_time = false;
    for (const std::string& package : packages) {
        const auto json = nlohmann::json::parse(package);
        for (const auto& entry : json["subscriptions"]) {
            const auto created = entry["creationTime"].get<std::int64_t>();
            EXPECT_TRUE(created == day_ago || created >= started) << package;
            EXPECT_LE(created, ended) << package;
            if (entry["channel"]["url"] == alpha && created == day_ago) alpha_went_back_at_the_phones_time = true;
        }
        for (const auto& [url, removed] : json["subscriptionRemovals"].items()) {
            EXPECT_GE(removed.get<std::int64_t>(), started) << url;
            EXPECT_LE(removed.get<std::int64_t>(), ended) << url;
        }
    }
    EXPECT_TRUE(alpha_went_back_at_the_phones_time);
    h.reset();
}

}  // namespace
}  // namespace sarn
