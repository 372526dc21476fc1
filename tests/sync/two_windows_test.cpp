// Two windows of the program on one home folder: two real device-sync
// workers, each with its own transport, over one peer store, against phones
// on 127.0.0.1. What one window pairs, approves or revokes holds in the other
// and after a restart, and a device revoked in one window is never contacted
// by the other after that. Then a phone whose lists hold entries that do not
// decode.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_phone.h"
#include "file_lock/file_lock.h"
#include "sarn/sync/peer_store.h"
#include "sarn/sync/worker.h"
#include "worker_waits.h"

namespace sarn {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoneApproved = "Paste a Grayjay pairing invite to add your first device.";
constexpr std::string_view kSomeApproved = "Approved devices are ready to sync.";
constexpr std::string_view kAuthenticated = "Device authenticated. Review its fingerprint and approve access.";
constexpr std::string_view kApproved = "Device approved. Sync is ready.";
constexpr std::string_view kRevoked = "Device revoked. Its key can no longer sync.";
constexpr std::string_view kUpToDate = "Device sync is up to date.";
constexpr std::string_view kRefused =
    "That is not a Grayjay pairing invite. In Grayjay, open Sync → Add device and copy the invite it shows: it begins "
    "with grayjay://.";

const std::string kWww = "https://www.youtube.com/";

bool await(DeviceSyncHandle& handle, std::string_view text, std::vector<PullResult>* pulled = nullptr) {
    return testing::await_status(handle, text, 20s, pulled);
}

void stop(DeviceSyncHandle& handle) { testing::stop_worker(handle); }

const PeerRecord* record_of(const std::vector<PeerRecord>& peers, const std::string& id) {
    for (const PeerRecord& r : peers) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TwoWindows : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("sarn-two-windows-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        store = dir / "vorn-sarn" / "grayjay-peers.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A window's worker: the real transport, with the same device key as
    // every other window of the same user.
    DeviceSyncHandle window() {
        DeviceSyncWorkerOptions options;
        options.timing = SyncTiming{2000ms, 700ms, 1500ms};
        return start_device_sync_worker_with(
            "Vorn Sarn", [] { return std::expected<std::vector<std::uint8_t>, std::string>(SyncBytes(32, 7)); },
            store, options);
    }

    std::vector<PeerRecord> on_disk() {
        auto loaded = load_peer_store(store);
        EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
        return loaded.value_or(std::vector<PeerRecord>{});
    }

    // One pass that ends with `outcome`; a refused pairing after it tells
    // the next pass's closing status from this one's.
    static void pass(DeviceSyncHandle& handle, std::string_view outcome = kUpToDate,
                     std::vector<PullResult>* pulled = nullptr) {
        ASSERT_TRUE(handle.send(sync_command::SyncNow{}));
        ASSERT_TRUE(await(handle, outcome, pulled)) << handle.status_text();
        handle.send(sync_command::Pair{"not an invite"});
        ASSERT_TRUE(await(handle, kRefused, pulled)) << handle.status_text();
    }

    static std::string pair(DeviceSyncHandle& handle, testing::FakeGrayjayPhone& phone) {
        const std::size_t before = handle.peers().size();
        handle.send(sync_command::Pair{phone.invite("CODE0001")});
        EXPECT_TRUE(await(handle, kAuthenticated)) << handle.status_text();
        EXPECT_GT(handle.peers().size(), before);
        return handle.peers().empty() ? std::string() : handle.peers().back().id;
    }

    // The phone's pushes reach it after the pass's status; wait for them.
    static void await_pushes(testing::FakeGrayjayPhone& phone, std::size_t count) {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (phone.pushes() < count && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(phone.pushes(), count);
    }

    // Two windows on the store, each started without devices.
    std::pair<DeviceSyncHandle, DeviceSyncHandle> two_windows() {
        auto a = window();
        auto b = window();
        EXPECT_TRUE(await(a, kNoneApproved));
        EXPECT_TRUE(await(b, kNoneApproved));
        return {std::move(a), std::move(b)};
    }

    // Pairs the phone in this window and approves it there.
    static std::string approved(DeviceSyncHandle& handle, testing::FakeGrayjayPhone& phone) {
        const std::string id = pair(handle, phone);
        handle.send(sync_command::Approve{id});
        EXPECT_TRUE(await(handle, kApproved)) << handle.status_text();
        return id;
    }

    std::filesystem::path dir;
    std::filesystem::path store;
    testing::FakeGrayjayPhone kitchen{"Kitchen phone", {}, {}};
    testing::FakeGrayjayPhone tablet{"Tablet", {}, {}};
};

// Window A pairs a phone that B approves; B pairs and approves another one.
// Neither window's pass drops the other's device, and both windows sync both.
TEST_F(TwoWindows, PairingsAndApprovalsOfEitherWindowHoldInBothAndAfterARestart) {
    auto [a, b] = two_windows();
    const std::string kitchen_id = pair(a, kitchen);
    b.send(sync_command::Approve{kitchen_id});
    ASSERT_TRUE(await(b, kApproved)) << b.status_text();
    ASSERT_NE(record_of(b.peers(), kitchen_id), nullptr);
    EXPECT_TRUE(record_of(b.peers(), kitchen_id)->is_approved());

    const std::string tablet_id = approved(b, tablet);
    pass(b);
    await_pushes(kitchen, 1);
    await_pushes(tablet, 1);
    const std::vector<PeerRecord> stored_peers = on_disk();
    for (const std::string& id : {kitchen_id, tablet_id}) {
        const PeerRecord* stored = record_of(stored_peers, id);
        ASSERT_NE(stored, nullptr) << id;
        EXPECT_TRUE(stored->is_approved()) << id;
        EXPECT_TRUE(stored->last_sync_at.has_value()) << id;
    }

    // A, which saw neither the approval nor the tablet, syncs both too.
    pass(a);
    await_pushes(kitchen, 2);
    await_pushes(tablet, 2);
    ASSERT_EQ(a.peers().size(), 2u);
    EXPECT_TRUE(a.peers()[0].is_approved());
    EXPECT_TRUE(a.peers()[1].is_approved());
    stop(a);
    stop(b);

    auto restarted = window();
    ASSERT_TRUE(await(restarted, kSomeApproved));
    ASSERT_EQ(restarted.peers().size(), 2u);
    pass(restarted);
    await_pushes(kitchen, 3);
    await_pushes(tablet, 3);
    stop(restarted);
}

// A revokes the kitchen phone: B's passes leave it revoked on disk and never
// connect to it again, while they go on syncing the tablet.
TEST_F(TwoWindows, ADeviceRevokedInOneWindowIsNeverContactedByTheOther) {
    auto [a, b] = two_windows();
    const std::string kitchen_id = approved(a, kitchen);
    const std::string tablet_id = approved(a, tablet);
    pass(b);
    await_pushes(kitchen, 1);

    a.send(sync_command::Revoke{kitchen_id});
    ASSERT_TRUE(await(a, kRevoked));
    const std::size_t connections = kitchen.peer().connections();
    const auto revoked_at = record_of(on_disk(), kitchen_id)->revoked_at;
    ASSERT_TRUE(revoked_at.has_value());

    pass(b);
    pass(b);
    await_pushes(tablet, 3);
    EXPECT_EQ(kitchen.peer().connections(), connections);
    EXPECT_EQ(kitchen.pushes(), 1u);
    EXPECT_EQ(record_of(b.peers(), kitchen_id)->revoked_at, revoked_at);
    EXPECT_EQ(record_of(on_disk(), kitchen_id)->revoked_at, revoked_at);
    EXPECT_TRUE(record_of(on_disk(), tablet_id)->is_approved());
    stop(a);
    stop(b);

    auto restarted = window();
    ASSERT_TRUE(await(restarted, kSomeApproved));
    pass(restarted);
    EXPECT_EQ(kitchen.peer().connections(), connections);
    EXPECT_EQ(record_of(restarted.peers(), kitchen_id)->revoked_at, revoked_at);
    stop(restarted);
}

// A revokes the phone while B waits for its answer to a pull: B takes
// nothing of that pull, pushes nothing to it and does not write it back as
// approved.
TEST_F(TwoWindows, ARevocationDuringTheOtherWindowsPullIsNotUndone) {
    kitchen.subscribe({kWww + "channel/UCkitchen", {}, "UCkitchen", "Kitchen", {}, 5});
    auto [a, b] = two_windows();
    const std::string id = approved(a, kitchen);

    kitchen.hold_answers();
    ASSERT_TRUE(b.send(sync_command::SyncNow{}));
    ASSERT_TRUE(kitchen.await_held_exchange(10s));
    a.send(sync_command::Revoke{id});
    ASSERT_TRUE(await(a, kRevoked));
    const std::size_t connections = kitchen.peer().connections();
    kitchen.release_answers();

    std::vector<PullResult> pulled;
    ASSERT_TRUE(await(b, kUpToDate, &pulled)) << b.status_text();
    EXPECT_TRUE(pulled.empty());
    pass(b, kNoneApproved);
    EXPECT_EQ(kitchen.pushes(), 0u);
    EXPECT_EQ(kitchen.peer().connections(), connections);
    ASSERT_EQ(on_disk().size(), 1u);
    EXPECT_TRUE(on_disk()[0].revoked_at.has_value());
    EXPECT_FALSE(on_disk()[0].last_sync_at.has_value());
    EXPECT_TRUE(b.peers()[0].revoked_at.has_value());
    stop(a);
    stop(b);
}

// Every write takes the lock beside the store and waits for it; a store that
// another tool broke is said and never replaced.
TEST_F(TwoWindows, WritesWaitForTheLockAndNeverReplaceABrokenStore) {
    auto a = window();
    ASSERT_TRUE(await(a, kNoneApproved));
    const std::string id = approved(a, kitchen);

    {
        auto held = file_lock::FileLock::acquire(store.string() + ".lock", 1s);
        ASSERT_TRUE(held.has_value());
        a.send(sync_command::Revoke{id});
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(on_disk()[0].revoked_at.has_value());
    }
    ASSERT_TRUE(await(a, kRevoked));
    EXPECT_TRUE(on_disk()[0].revoked_at.has_value());

    const std::string broken = R"({"version":1,"peers":[{"id":"x"}]})";
    std::ofstream(store, std::ios::trunc) << broken;
    const std::string says = "Nothing was changed: the list of paired devices could not be read.";
    a.send(sync_command::Approve{id});
    ASSERT_TRUE(await(a, says)) << a.status_text();
    EXPECT_EQ(a.state(), DeviceSyncState::NeedsAttention);
    a.send(sync_command::Pair{"not an invite"});
    ASSERT_TRUE(await(a, kRefused));
    a.send(sync_command::Revoke{id});
    ASSERT_TRUE(await(a, says)) << a.status_text();
    pass(a, kNoneApproved);
    stop(a);
    EXPECT_EQ(file_text(store), broken);
}

// What a pass writes at its end goes onto the store as the other window
// left it: only the sync fields of devices still approved there, and never
// over a sync that window recorded later.
TEST_F(TwoWindows, APassWritesOnlyTheSyncFieldsOfDevicesStillApproved) {
    struct Case {
        const char* name;
        PeerRecord on_disk;  // as the other window left it
        std::optional<std::string> error;
        PeerRecord expected;
    };
    PeerRecord approved;
    approved.id = "PHONE";
    approved.name = "Phone";
    approved.descriptor = PeerDescriptor{"PHONE", {"127.0.0.1"}, 12315};
    approved.approved_at = 100;
    approved.last_sync_at = 400;
    approved.last_error = "transport error: io: Connection refused";
    auto with = [&](auto change) {
        PeerRecord r = approved;
        change(r);
        return r;
    };
    const std::uint64_t at = 500;  // when this window's pass ended with the device
    const Case cases[] = {
        {"synced", approved, std::nullopt, with([&](PeerRecord& r) {
             r.last_sync_at = at;
             r.last_error.reset();
         })},
        {"failed", approved, "transport error: io: Broken pipe",
         with([](PeerRecord& r) { r.last_error = "transport error: io: Broken pipe"; })},
        {"revoked meanwhile", with([](PeerRecord& r) { r.revoked_at = 450; }), std::nullopt,
         with([](PeerRecord& r) { r.revoked_at = 450; })},
        {"paired again, waiting for approval", with([](PeerRecord& r) { r.pending_approval = true; }), std::nullopt,
         with([](PeerRecord& r) { r.pending_approval = true; })},
        {"synced later by the other window", with([](PeerRecord& r) { r.last_sync_at = 600; r.last_error.reset(); }),
         "transport error: io: Broken pipe", with([](PeerRecord& r) { r.last_sync_at = 600; r.last_error.reset(); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerRecord other = approved;
        other.id = "OTHER";
        std::vector<PeerRecord> peers{other, c.on_disk};
        const bool changed = apply_sync_outcomes(peers, {PeerSyncOutcome{"PHONE", at, c.error}});
        EXPECT_EQ(peers, (std::vector<PeerRecord>{other, c.expected}));
        EXPECT_EQ(changed, c.expected != c.on_disk);
    }
}

// A phone's subscriptions package read entry by entry: what decodes is taken
// and pushed against as usual, the device's line says how many entries were
// left out, and a package that does not read at all says so. A removal whose
// time does not read still keeps its channel from being pushed.
TEST_F(TwoWindows, APhonesListIsReadEntryByEntry) {
    const std::string good1 = R"({"channel":{"id":{"platform":"YouTube","value":"UCone"},"name":"One","url":")" + kWww +
                              R"(channel/UCone"},"creationTime":100})";
    const std::string good2 = R"({"channel":{"id":{"platform":"YouTube","value":"UCtwo"},"name":"Two","url":")" + kWww +
                              R"(channel/UCtwo"},"creationTime":100})";
    const std::string bad = R"({"channel":{"id":{"platform":"YouTube"},"name":7,"url":"x"}})";
    // Removed on the phone at 200 after it was subscribed here at 100, and
    // removed at a time that does not read.
    const std::string removals =
        R"("subscriptionRemovals":{")" + kWww + R"(channel/UCgone":200,")" + kWww + R"(channel/UCuntimed":"soon"}})";
    const std::string good_package = R"({"subscriptions":[)" + good1 + "]," + removals;
    const std::string watched = R"({"video":{"url":"https://www.youtube.com/watch?v=abc"}})";
    struct Case {
        const char* name;
        std::string package;
        std::string history;
        std::vector<std::string> taken;
        std::string line;  // the device's last_error
        bool pushed;
    };
    const std::string untimed_note = "1 of the peer's 2 removal times could not be read";
    const Case cases[] = {
        {"one bad entry among good ones", R"({"subscriptions":[)" + good1 + "," + bad + "," + good2 + "]," + removals,
         "[]", {kWww + "channel/UCone", kWww + "channel/UCtwo"},
         "1 of the peer's 3 subscriptions could not be read; " + untimed_note, true},
        {"every entry bad", R"({"subscriptions":[)" + bad + "," + bad + "]," + removals, "[]", {},
         "2 of the peer's 2 subscriptions could not be read; " + untimed_note, true},
        {"the list not an array", R"({"subscriptions":{"a":1},)" + removals, "[]", {},
         "transport error: the peer's subscription list could not be read: `subscriptions` is not an array", false},
        {"not JSON", R"({"subscriptions":[)", "[]", {},
         "transport error: the peer's subscription list could not be read: not JSON", false},
        {"a bad entry in its watch history", good_package, "[" + watched + R"(,{"video":[]}])",
         {kWww + "channel/UCone"}, untimed_note + "; 1 of the peer's 2 history entries could not be read", true},
        {"its watch history not an array", good_package, R"({"video":{}})", {kWww + "channel/UCone"},
         untimed_note + "; the peer's watch history could not be read: not a JSON array", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        testing::FakeGrayjayPhone phone("Kitchen phone", {}, {});
        phone.answer_subscriptions_with(c.package);
        phone.answer_history_with(c.history);
        PeerRecord approved;
        approved.id = phone.peer().public_key();
        approved.name = "Kitchen phone";
        approved.descriptor = phone.peer().descriptor();
        approved.approved_at = 1;
        ASSERT_TRUE(save_peer_store(store, {approved}).has_value());

        auto handle = window();
        ASSERT_TRUE(await(handle, kSomeApproved));
        sync_command::SyncNow now;
        for (const char* local : {"UCgone", "UCuntimed", "UCkept"}) {
            const std::string url = kWww + "channel/" + local;
            now.channels.push_back(PeerChannel{url, {}, local, local, 100});
        }
        ASSERT_TRUE(handle.send(now));
        std::vector<PullResult> pulled;
        ASSERT_TRUE(await(handle, "1 device operation(s) failed.", &pulled)) << handle.status_text();
        ASSERT_EQ(handle.peers().size(), 1u);
        EXPECT_EQ(handle.peers()[0].last_error, c.line);
        EXPECT_FALSE(handle.peers()[0].last_sync_at.has_value());
        EXPECT_EQ(on_disk()[0].last_error, c.line);
        EXPECT_EQ(pulled.empty() ? std::vector<std::string>{} : pulled[0].subscription_urls, c.taken);
        stop(handle);
        if (c.pushed) {
            await_pushes(phone, 1);
            const auto package = nlohmann::json::parse(phone.pushed_packages().at(0));
            ASSERT_EQ(package["subscriptions"].size(), 1u);
            EXPECT_EQ(package["subscriptions"][0]["channel"]["url"], kWww + "channel/UCkept");
        } else {
            EXPECT_EQ(phone.pushes(), 0u);
        }
    }
}

}  // namespace
}  // namespace sarn
