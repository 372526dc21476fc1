// Device sync both ways, at the root: the times of the user's acts as the
// shared document keeps them (one too far ahead is unknown), what a push
// sends of them, which act wins when the library and a phone disagree, the
// time a removal under one key gives the channel's other keys, the
// spellings a removal is found under, the addresses a push sends, and every
// pass sending the library as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "page_test_support.h"
#include "root_harness.h"
#include "sarn/actions/library_maps.h"
#include "sarn/actions/shared_reducer.h"
#include "sarn/sync/peer_store.h"
#include "sarn/sync/worker.h"

namespace sarn {
namespace {

using namespace std::chrono_literals;
using test::quiet_options;
using test::RootHarness;

using namespace screens::test::sync_ids;

Channel channel(std::string id, std::string name, std::string handle) {
    return screens::test::channel_with_handle(std::move(id), std::move(name), std::move(handle));
}

// Writes the subscription key as one change committed at `at` (seconds), as
// an act of the user at that time would have.
void set_at(automerge::Document& document, const std::string& key, bool subscribed, std::int64_t at) {
    ASSERT_TRUE(apply_shared_action(action::SetSubscription{key, subscribed}, document).has_value());
    automerge::CommitOptions options;
    options.time = at;
    ASSERT_TRUE(document.commit(options).has_value());
}

std::int64_t now_s() { return static_cast<std::int64_t>(unix_now_seconds()); }

// A root over a Library of the test's, whose device-sync worker end the
// test holds.
struct Root {
    explicit Root(Library library = {}) {
        auto [handle, worker] = test::controlled_sync();
        peer.emplace(std::move(worker));
        h.emplace(SarnApp::create(quiet_options()).with_library(std::move(library)).with_device_sync(std::move(handle)));
        h->frame();
        (void)peer->commands.try_receive();  // the first frame's pass
    }
    void set(const std::string& key, bool subscribed, std::int64_t at) { set_at(h->document(), key, subscribed, at); }
    void pulled(PullResult result) {
        ASSERT_TRUE(peer->events.try_send(sync_event::Pulled{std::move(result)}));
        h->frame();
    }
    const Library& library() { return h->app().library(); }
    // What the next pass would send.
    sync_command::SyncNow published() {
        auto current = h->app().device_sync().snapshot_cell()->current();
        EXPECT_NE(current, nullptr);
        return current ? *current : sync_command::SyncNow{};
    }
    std::optional<test::SyncPeer> peer;
    std::optional<RootHarness> h;
};

bool pushes_channel(const sync_command::SyncNow& push, const std::string& url) {
    return std::any_of(push.channels.begin(), push.channels.end(), [&](const PeerChannel& c) { return c.url == url; });
}

bool removes(const sync_command::SyncNow& push, const std::string& url) {
    return std::any_of(push.removals.begin(), push.removals.end(), [&](const PeerRemoval& r) { return r.url == url; });
}

TEST(SyncBothWays, ChangeTimesAreTheCommitTimesOfTheActsAndOutliveASave) {
    automerge::Document document;
    const std::int64_t before = now_s();
    vorn_ui::bound_dispatch::DispatchState state;
    ASSERT_TRUE(vorn_ui::action_host::ActionHost::dispatch_with_context(
        state, document, kSharedActionKind, TypedSarnAction(action::SetSubscription{kA, true}), nullptr));
    const std::int64_t after = now_s();
    set_at(document, kB, false, 1'600'000'000);

    auto times_in = [](const automerge::Document& doc) {
        const LibraryMaps subscriptions = LibraryMaps::root(doc).child(doc, "subscriptions");
        return std::pair{subscriptions.change_time(doc, kA), subscriptions.change_time(doc, kB)};
    };
    // The runtime's dispatch commits with the clock's seconds.
    const auto [dispatched, explicit_time] = times_in(document);
    ASSERT_TRUE(dispatched.has_value());
    EXPECT_GE(*dispatched, before);
    EXPECT_LE(*dispatched, after);
    EXPECT_EQ(explicit_time, 1'600'000'000);

    // A saved document keeps them.
    auto loaded = automerge::Document::load(document.save());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(times_in(*loaded), times_in(document));
    // A write not yet committed has no time; its commit gives it one.
    ASSERT_TRUE(apply_shared_action(action::SetSubscription{kC, true}, *loaded).has_value());
    const LibraryMaps subscriptions = LibraryMaps::root(*loaded).child(*loaded, "subscriptions");
    EXPECT_EQ(subscriptions.change_time(*loaded, kC), std::nullopt);
    automerge::CommitOptions at;
    at.time = 1'700'000'000;
    loaded->commit(at);
    EXPECT_EQ(subscriptions.change_time(*loaded, kC), 1'700'000'000);

    // The root reads them into the Library from the loaded document.
    Root root;
    ASSERT_TRUE(root.h->document().merge(*loaded).has_value());
    root.h->frame();
    const std::map<std::string, std::int64_t, std::less<>> expected = {
        {kA, *dispatched}, {kB, 1'600'000'000}, {kC, 1'700'000'000}};
    EXPECT_EQ(root.library().subscription_times, expected);
}

TEST(SyncBothWays, ThePushCarriesWhenEachActWasMade) {
    Library library;
    library.channels = {channel(kA, "Alpha", "@alpha")};
    Root root(std::move(library));
    // Alpha followed under two keys, the later at 1500; Bravo subscribed,
    // then removed at 2500; Charlie removed at 3000.
    root.set(kA, true, 1000);
    root.set(kBare + "@alpha", true, 1500);
    root.set(kB, true, 2000);
    root.set(kB, false, 2500);
    root.set(kC, false, 3000);
    root.h->frame();

    const sync_command::SyncNow push = root.published();
    EXPECT_EQ(push, device_sync_snapshot(root.library()));
    EXPECT_EQ(push.channels,
              (std::vector<PeerChannel>{{kWww + "channel/" + kA, {kWww + "@alpha"}, kA, "Alpha", 1500}}));
    EXPECT_EQ(push.removals, (std::vector<PeerRemoval>{{kWww + "channel/" + kB, 2500}, {kWww + "channel/" + kC, 3000}}));

    // A subscription whose time nothing tells goes as the epoch.
    Library unknown;
    unknown.subscriptions = {kB};
    EXPECT_EQ(device_sync_snapshot(unknown).channels,
              (std::vector<PeerChannel>{{kWww + "channel/" + kB, {}, kB, kWww + "channel/" + kB, 0}}));
}

TEST(SyncBothWays, TheLaterActWinsBothWays) {
    struct Row {
        const char* what;
        std::optional<bool> here;                 // subscribed (true) or removed (false) here
        std::int64_t here_at;                     // when
        std::optional<std::int64_t> phone_since;  // subscribed on the phone, at
        std::optional<std::int64_t> phone_removed;
        bool subscribed;  // here, after the pull
    };
    const Row rows[] = {
        {"subscribed there after the removal here", false, 1000, 2000, std::nullopt, true},
        {"subscribed there before the removal here", false, 2000, 1000, std::nullopt, false},
        {"subscribed there in the second of the removal", false, 2000, 2000, std::nullopt, false},
        {"subscribed there at an unknown time", false, 2000, 0, std::nullopt, false},
        {"removed there after the subscription here", true, 1000, std::nullopt, 2000, false},
        {"removed there before the subscription here", true, 2000, std::nullopt, 1000, true},
        {"removed there in the second of the subscription", true, 2000, std::nullopt, 2000, true},
        {"removed there at an unknown time", true, 2000, std::nullopt, 0, true},
        {"removed there, then subscribed there again", true, 1000, 3000, 2000, true},
        {"removed there after subscribing there", true, 1000, 1500, 2000, false},
        {"new from the phone", std::nullopt, 0, 1000, std::nullopt, true},
        {"removed there, never here", std::nullopt, 0, std::nullopt, 2000, false},
    };
    const std::string url = kWww + "channel/" + kA;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Root root;
        if (row.here) root.set(kA, *row.here, row.here_at);
        root.h->frame();

        PullResult pulled;
        if (row.phone_since) {
            pulled.subscription_urls = {url};
            pulled.channels = {PulledChannel{url, kA, "Alpha", "", {}, *row.phone_since}};
        }
        if (row.phone_removed) pulled.subscription_removals = {{url, *row.phone_removed}};
        root.pulled(pulled);
        EXPECT_EQ(root.library().is_subscribed(kA), row.subscribed);

        // What goes back to the phone says the same: the channel with a
        // time no removal beats, or its removal.
        const sync_command::SyncNow push = root.published();
        EXPECT_EQ(pushes_channel(push, url), row.subscribed);
        EXPECT_EQ(removes(push, url), !row.subscribed && row.here.has_value());
        if (row.phone_removed && !row.phone_since) {
            for (const PeerChannel& c : push.channels) EXPECT_GE(c.created_at, *row.phone_removed);
        }
        // An act taken from the phone keeps the time it was made there.
        if (row.subscribed && row.phone_since && !row.here.value_or(false)) {
            for (const PeerChannel& c : push.channels) EXPECT_EQ(c.created_at, *row.phone_since);
        }
        if (!row.subscribed && row.here == true) {
            for (const PeerRemoval& r : push.removals) EXPECT_EQ(r.removed_at, *row.phone_removed);
        }
        // The next pass with the same message changes nothing.
        const std::vector<std::string> subscriptions = root.library().subscriptions;
        root.pulled(pulled);
        EXPECT_EQ(root.library().subscriptions, subscriptions);
    }

    // However long after the phone's act a pass takes it in, the phone's
    // next act is told from it by the phone's times: a channel subscribed
    // there at 1000 and removed there at 1500 goes, and one removed there at
    // 1000 and subscribed there again at 1500 comes back.
    {
        SCOPED_TRACE("acts taken in late");
        Root root;
        root.h->frame();
        PullResult subscribed;
        subscribed.subscription_urls = {url};
        subscribed.channels = {PulledChannel{url, kA, "Alpha", "", {}, 1000}};
        root.pulled(subscribed);
        ASSERT_TRUE(root.library().is_subscribed(kA));
        PullResult removed;
        removed.subscription_removals = {{url, 1500}};
        root.pulled(removed);
        EXPECT_FALSE(root.library().is_subscribed(kA));
        subscribed.channels[0].created_at = 2000;
        root.pulled(subscribed);
        EXPECT_TRUE(root.library().is_subscribed(kA));
    }
}

TEST(SyncBothWays, APhonesLaterRemovalRemovesTheChannelUnderEveryKey) {
    Library library;
    library.channels = {channel(kA, "Alpha", "@alpha")};
    Root root(std::move(library));
    root.set(kA, true, 1000);
    root.set(kBare + "@alpha", true, 1200);
    root.set(kBare + "channel/" + kA + "/", true, 1100);
    root.set(kB, true, 1000);
    root.h->frame();
    ASSERT_EQ(root.library().subscriptions.size(), 4u);

    // Removed on the phone under its handle address, after 1200 but before
    // the second key's time: not yet.
    PullResult pulled;
    pulled.subscription_removals = {{kWww + "@alpha", 1150}};
    root.pulled(pulled);
    EXPECT_TRUE(root.library().is_subscribed(kA));
    pulled.subscription_removals = {{kWww + "@alpha", 1300}};
    root.pulled(pulled);
    EXPECT_FALSE(root.library().is_subscribed(kA));
    EXPECT_EQ(root.library().subscriptions, std::vector<std::string>{kB});
}

// A time the document holds for an act that lies further ahead of now than
// a phone's clock may (a clock that ran ahead, a time in milliseconds) is
// unknown, as a phone's own is: it beats no act of the phone's, and a push
// sends it as the epoch. Within that bound it counts as it stands.
TEST(TwoWindows, AStoredTimeFurtherAheadThanAPhonesClockIsUnknown) {
    const std::int64_t now = now_s();
    const struct {
        const char* what;
        std::int64_t stored;
        bool known;
    } rows[] = {
        {"now", now, true},
        {"a minute ahead", now + 60, true},
        {"a year ahead", now + 365 * 86'400, false},
        {"in milliseconds", now * 1000, false},
    };
    const std::string url = kWww + "channel/" + kA;
    const std::int64_t phone_acted = now - 60;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        {
            // Subscribed here at the stored time, removed on the phone a
            // minute ago.
            Root root;
            root.set(kA, true, row.stored);
            root.h->frame();
            const sync_command::SyncNow push = root.published();
            ASSERT_EQ(push.channels.size(), 1u);
            EXPECT_EQ(push.channels[0].created_at, row.known ? row.stored : 0);
            PullResult pulled;
            pulled.subscription_removals = {{url, phone_acted}};
            root.pulled(pulled);
            EXPECT_EQ(root.library().is_subscribed(kA), row.known);
            // What goes back says the same, and the next pass keeps it.
            EXPECT_EQ(pushes_channel(root.published(), url), row.known);
            EXPECT_EQ(removes(root.published(), url), !row.known);
            root.pulled(pulled);
            EXPECT_EQ(root.library().is_subscribed(kA), row.known);
        }
        {
            // Removed here at the stored time, subscribed on the phone a
            // minute ago.
            Root root;
            root.set(kA, true, 1000);
            root.set(kA, false, row.stored);
            root.h->frame();
            const sync_command::SyncNow push = root.published();
            ASSERT_EQ(push.removals.size(), 1u);
            EXPECT_EQ(push.removals[0].removed_at, row.known ? row.stored : 0);
            PullResult pulled;
            pulled.subscription_urls = {url};
            pulled.channels = {PulledChannel{url, kA, "Alpha", "", {}, phone_acted}};
            root.pulled(pulled);
            EXPECT_EQ(root.library().is_subscribed(kA), !row.known);
        }
    }
}

// A channel removed under one of its keys goes under the others dated as
// that removal, not when a frame saw it: a phone's subscription made after
// the removal brings it back, and the push sends the removal's time.
TEST(TwoWindows, ARemovedChannelsOtherKeysKeepTheRemovalsTime) {
    Library library;
    library.channels = {channel(kA, "Alpha", "@alpha")};
    Root root(std::move(library));
    const std::string handle_key = kBare + "@alpha";
    root.set(kA, true, 1000);
    root.set(handle_key, true, 1100);
    root.h->frame();
    // Removed under its id (on a page, or by another window) at 1500.
    root.set(kA, false, 1500);
    root.h->frame();
    root.h->frame();
    ASSERT_FALSE(root.library().is_subscribed(kA));
    ASSERT_TRUE(root.library().subscriptions.empty());
    for (const std::string& key : {kA, handle_key}) {
        const auto at = root.library().subscription_times.find(key);
        ASSERT_NE(at, root.library().subscription_times.end()) << key;
        EXPECT_EQ(at->second, 1500) << key;
    }
    const sync_command::SyncNow push = root.published();
    ASSERT_FALSE(push.removals.empty());
    for (const PeerRemoval& removal : push.removals) EXPECT_EQ(removal.removed_at, 1500) << removal.url;

    PullResult pulled;
    pulled.subscription_urls = {kWww + "@alpha"};
    pulled.channels = {PulledChannel{kWww + "@alpha", kA, "Alpha", "", {}, 2000}};
    root.pulled(pulled);
    EXPECT_TRUE(root.library().is_subscribed(kA));
}

TEST(SyncBothWays, ARemovalIsFoundUnderEverySpellingThePhoneSends) {
    struct Row {
        const char* what;
        std::string removed_key;  // removed here at 2000
        PulledChannel pulled;     // its url, id and alternatives
        bool known_handle;        // the Library knows A's handle
        bool same_channel;        // the removal holds for it
    };
    const auto pulled = [](std::string url, std::string id, std::vector<std::string> alternatives = {}) {
        return PulledChannel{std::move(url), std::move(id), "", "", std::move(alternatives), 0};
    };
    const Row rows[] = {
        {"its channel address", kA, pulled(kWww + "channel/" + kA, ""), false, true},
        {"another origin and a trailing slash", kA, pulled("https://m.youtube.com/channel/" + kA + "/", ""), false, true},
        {"a handle address with the id", kA, pulled(kWww + "@alpha", kA), false, true},
        {"a handle address with the channel address beside it", kA,
         pulled(kWww + "@alpha", "", {kWww + "channel/" + kA}), false, true},
        {"a handle address of a known channel", kA, pulled(kWww + "@alpha", ""), true, true},
        {"a handle address, removed here under it", kBare + "@alpha",
         pulled(kWww + "channel/" + kA, kA, {kWww + "@alpha"}), false, true},
        {"a handle address nothing ties to it", kA, pulled(kWww + "@alpha", ""), false, false},
        {"another channel", kA, pulled(kWww + "channel/" + kB, kB), false, false},
    };
    for (const Row& row : rows) {
        for (const std::int64_t subscribed_there : {1000, 3000}) {
            SCOPED_TRACE(::testing::Message() << row.what << ", subscribed there at " << subscribed_there);
            Library library;
            if (row.known_handle) library.channels = {channel(kA, "Alpha", "@alpha")};
            Root root(library);
            root.set(row.removed_key, false, 2000);
            root.h->frame();
            PullResult message;
            message.subscription_urls = {row.pulled.url};
            message.channels = {row.pulled};
            message.channels[0].created_at = subscribed_there;
            const bool imported = !row.same_channel || subscribed_there > 2000;
            root.pulled(message);
            EXPECT_EQ(!root.library().subscriptions.empty(), imported);

            // After a restart: a new root over the saved document.
            auto saved = automerge::Document::load(root.h->document().save());
            ASSERT_TRUE(saved.has_value());
            Root again(library);
            ASSERT_TRUE(again.h->document().merge(*saved).has_value());
            again.h->frame();
            again.pulled(message);
            EXPECT_EQ(!again.library().subscriptions.empty(), imported);
        }
    }
}

TEST(SyncBothWays, EveryPushedAddressOpensAChannel) {
    struct Row {
        std::string address;
        bool opens;
    };
    const Row rows[] = {
        {kWww + "channel/" + kA, true},
        {kWww + "@alpha", true},
        {kWww + "@al.pha_-1", true},
        {kWww + "@\u00f1and\u00fa", true},
        {kWww + kA, false},
        {kBare + "channel/" + kA, false},
        {kWww + "channel/" + kA + "/", false},
        {kWww + "channel/notanid", false},
        {kWww + "@", false},
        {kWww + "@alpha/videos", false},
        {kWww + "@al pha", false},
        {kWww + "c/legacy", false},
        {kWww + "user/legacy", false},
        {kWww, false},
        {"@alpha", false},
    };
    for (const Row& row : rows) EXPECT_EQ(opens_channel(row.address), row.opens) << row.address;

    Library library;
    library.channels = {channel(kB, "Bravo", kBare + "c/bravo"), channel("ch_nohandle", "No handle", ""),
                        channel(kC, "Charlie", "@charlie")};
    library.subscriptions = {kBare + kA, kB, "ch_nohandle", kBare + "channel/" + kC + "/", kBare + "@delta"};
    library.subscription_removals = {kWww + "UCeeeeeeeeeeeeeeeeeeeeee", "https://m.youtube.com/@echo/"};
    const sync_command::SyncNow push = device_sync_snapshot(library);
    EXPECT_EQ(push.channels, (std::vector<PeerChannel>{
                                 {kWww + "channel/" + kB, {}, kB, "Bravo", 0},
                                 {kWww + "channel/" + kC, {}, kC, "Charlie", 0},
                                 {kWww + "@delta", {}, kWww + "@delta", kWww + "@delta", 0},
                             }));
    EXPECT_EQ(push.removals, (std::vector<PeerRemoval>{{kWww + "@echo", 0}}));
    for (const PeerChannel& c : push.channels) {
        EXPECT_TRUE(opens_channel(c.url)) << c.url;
        for (const std::string& alternative : c.alternatives) EXPECT_TRUE(opens_channel(alternative)) << alternative;
    }
    for (const PeerRemoval& r : push.removals) EXPECT_TRUE(opens_channel(r.url)) << r.url;
}

// ---- every pass, over the real worker ----

// Records what each push sent; pulls answer nothing.
struct Pushes {
    std::mutex mutex;
    std::vector<sync_command::SyncNow> sent;
    std::atomic<bool> transport_gone{false};  // the worker has ended
};

class RecordingTransport final : public SyncTransport {
public:
    explicit RecordingTransport(std::shared_ptr<Pushes> pushes) : m_pushes(std::move(pushes)) {}
    ~RecordingTransport() override { m_pushes->transport_gone = true; }
    std::string name() const override { return "recording"; }
    bool is_available() const override { return true; }
    std::expected<std::string, DeviceSyncError> pair(std::string_view) override {
        return std::unexpected(DeviceSyncError::pairing("not here"));
    }
    std::expected<void, DeviceSyncError> push_subscriptions(std::string_view, const sync_command::SyncNow& c) override {
        std::lock_guard lock(m_pushes->mutex);
        m_pushes->sent.push_back(c);
        return {};
    }
    std::expected<PullResult, DeviceSyncError> pull(std::string_view) override { return PullResult{}; }
    std::expected<void, DeviceSyncError> register_peer(std::string_view, const PeerDescriptor&) override { return {}; }
    void forget_peer(std::string_view) override {}
    std::optional<PeerDescriptor> peer_route(std::string_view) const override { return std::nullopt; }

private:
    std::shared_ptr<Pushes> m_pushes;
};

// Removes the folder once the worker, which writes the peer store after every
// pass and ends after its handle, has let its transport go.
struct FolderAfterWorker {
    std::filesystem::path dir;
    std::shared_ptr<Pushes> pushes;
    ~FolderAfterWorker() {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (!pushes->transport_gone && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(2ms);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

TEST(SyncBothWays, EveryAutomaticPassSendsTheLibraryAsItIsThen) {
    const auto dir = std::filesystem::temp_directory_path() / ("sarn-both-ways-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const auto store = dir / "vorn-sarn" / "grayjay-peers.json";
    PeerRecord phone;
    phone.id = "PHONEKEY";
    phone.name = "Phone";
    phone.descriptor = PeerDescriptor{"PHONEKEY", {"127.0.0.1"}, 12315};
    phone.approved_at = 1;
    ASSERT_TRUE(save_peer_store(store, {phone}).has_value());
    auto pushes = std::make_shared<Pushes>();
    const FolderAfterWorker folder{dir, pushes};
    DeviceSyncWorkerOptions options;
    options.resync_interval = 50ms;
    auto handle = spawn_device_sync_worker(store, "LOCALKEY", std::make_unique<RecordingTransport>(pushes), options);
    RootHarness h(SarnApp::create(quiet_options()).with_library(Library{}).with_device_sync(std::move(handle)));

    auto sent = [&] {
        std::lock_guard lock(pushes->mutex);
        return pushes->sent;
    };
    // Frames until a push satisfies `pred`; answers its index.
    auto frames_until_push = [&](auto pred, std::size_t from) -> std::optional<std::size_t> {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < give_up) {
            h.frame();
            const auto all = sent();
            for (std::size_t i = from; i < all.size(); ++i) {
                if (pred(all[i])) return i;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    };
    const std::string alpha = kWww + "channel/" + kA;
    const std::string bravo = kWww + "channel/" + kB;

    // The first frame's pass finds the library empty; the shared document
    // arrives after it, with Alpha subscribed.
    h.frame();
    automerge::Document arriving;
    set_at(arriving, kA, true, now_s());
    ASSERT_TRUE(h.document().merge(arriving).has_value());
    auto first = frames_until_push([&](const sync_command::SyncNow& p) { return pushes_channel(p, alpha); }, 0);
    ASSERT_TRUE(first.has_value()) << "no pass sent the subscribed channel";
    ASSERT_TRUE(h.app().library().is_subscribed(kA));

    // Unsubscribed from Alpha, subscribed to Bravo: the next passes send
    // Bravo and Alpha's removal, and never Alpha again.
    h.run({intent::ToggleSubscription{kA}});
    h.run({intent::ToggleSubscription{kB}});
    auto changed = frames_until_push(
        [&](const sync_command::SyncNow& p) { return pushes_channel(p, bravo) && !pushes_channel(p, alpha); }, *first);
    ASSERT_TRUE(changed.has_value()) << "no pass sent the library as it is now";
    ASSERT_TRUE(frames_until_push([](const sync_command::SyncNow&) { return true; }, *changed + 3).has_value());
    const auto all = sent();
    for (std::size_t i = *changed; i < all.size(); ++i) {
        EXPECT_FALSE(pushes_channel(all[i], alpha)) << i;
        EXPECT_TRUE(pushes_channel(all[i], bravo)) << i;
        EXPECT_TRUE(removes(all[i], alpha)) << i;
    }
}

}  // namespace
}  // namespace sarn
