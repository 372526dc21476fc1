// The device-sync worker's commands and bookkeeping over a scripted transport.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <mutex>
#include <sstream>

#include "file_lock/file_lock.h"
#include "sarn/sync/peer_store.h"
#include "sarn/sync/worker.h"
#include "worker_waits.h"

namespace {

using namespace sarn;
using namespace std::chrono_literals;

// Shared between the test and the transport the worker owns.
struct Script {
    std::mutex mutex;
    std::map<std::string, std::expected<PullResult, DeviceSyncError>> pulls;
    std::vector<std::pair<std::string, std::vector<std::string>>> pushes;
    std::vector<std::string> forgotten;
    std::vector<std::string> registered;
    std::string pair_result;
    int pull_calls = 0;
    // Runs on the worker's thread as a push begins: after the pass's last
    // read of the store, before it writes its outcomes. Another window acts
    // here.
    std::function<void(const std::string& id)> on_push;
};

class ScriptedTransport final : public SyncTransport {
public:
    explicit ScriptedTransport(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    std::string name() const override { return "scripted"; }
    bool is_available() const override { return true; }
    std::expected<std::string, DeviceSyncError> pair(std::string_view invite) override {
        if (invite == "bad") return std::unexpected(DeviceSyncError::pairing("peer refused authorization"));
        std::lock_guard lock(m_script->mutex);
        m_routes[m_script->pair_result] = PeerDescriptor{m_script->pair_result, {"10.0.0.2"}, 12315};
        return m_script->pair_result;
    }
    std::expected<void, DeviceSyncError> push_subscriptions(std::string_view id, const sync_command::SyncNow& c) override {
        if (m_script->on_push) m_script->on_push(std::string(id));
        std::lock_guard lock(m_script->mutex);
        std::vector<std::string> urls;
        for (const PeerChannel& channel : c.channels) urls.push_back(channel.url);
        m_script->pushes.emplace_back(std::string(id), std::move(urls));
        return {};
    }
    std::expected<PullResult, DeviceSyncError> pull(std::string_view id) override {
        std::lock_guard lock(m_script->mutex);
        ++m_script->pull_calls;
        auto it = m_script->pulls.find(std::string(id));
        if (it == m_script->pulls.end()) return PullResult{};
        return it->second;
    }
    std::expected<void, DeviceSyncError> register_peer(std::string_view id, const PeerDescriptor& d) override {
        std::lock_guard lock(m_script->mutex);
        if (d.port == 0) return std::unexpected(DeviceSyncError::peer_store("stored peer connection metadata is invalid"));
        m_script->registered.emplace_back(id);
        m_routes[std::string(id)] = d;
        return {};
    }
    void forget_peer(std::string_view id) override {
        std::lock_guard lock(m_script->mutex);
        m_script->forgotten.emplace_back(id);
        m_routes.erase(std::string(id));
    }
    std::optional<PeerDescriptor> peer_route(std::string_view id) const override {
        auto it = m_routes.find(std::string(id));
        if (it == m_routes.end()) return std::nullopt;
        return it->second;
    }

private:
    std::shared_ptr<Script> m_script;
    std::map<std::string, PeerDescriptor> m_routes;
};

PeerRecord record(const std::string& id, bool pending = false, bool revoked = false) {
    PeerRecord r;
    r.id = id;
    r.name = "Grayjay " + id.substr(0, 8);
    r.descriptor = PeerDescriptor{id, {"10.0.0.1"}, 12315};
    r.approved_at = 1;
    r.pending_approval = pending;
    if (revoked) r.revoked_at = 2;
    return r;
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("sarn-worker-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        store = dir / "vorn-sarn" / "grayjay-peers.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    DeviceSyncHandle start(std::vector<PeerRecord> peers, DeviceSyncWorkerOptions options = {}) {
        if (!peers.empty()) {
            EXPECT_TRUE(save_peer_store(store, peers).has_value());
        }
        return spawn_device_sync_worker(store, "LOCALKEY", std::make_unique<ScriptedTransport>(script), options);
    }

    // Drains until a status with this text arrives; collects every pull.
    bool await(DeviceSyncHandle& handle, const std::string& text, std::chrono::milliseconds timeout = 5s) {
        return sarn::testing::await_status(handle, text, timeout, &pulled);
    }

    static void stop(DeviceSyncHandle& handle) { sarn::testing::stop_worker(handle); }

    std::filesystem::path dir;
    std::filesystem::path store;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::vector<PullResult> pulled;
};

TEST_F(WorkerTest, StartsWithTheRightTextAndRegistersOnlyApprovedDevices) {
    {
        auto handle = start({});
        EXPECT_EQ(handle.status_text(), "Loading approved devices…");
        ASSERT_TRUE(await(handle, "Paste a Grayjay pairing invite to add your first device."));
        EXPECT_EQ(handle.local_key(), "LOCALKEY");
        stop(handle);
    }
    {
        auto handle = start({record("approved"), record("pending", true), record("revoked", false, true)});
        ASSERT_TRUE(await(handle, "Approved devices are ready to sync."));
        EXPECT_EQ(handle.peers().size(), 3u);
        stop(handle);
        std::lock_guard lock(script->mutex);
        EXPECT_EQ(script->registered, std::vector<std::string>{"approved"});
    }
    {
        PeerRecord broken = record("broken");
        broken.descriptor.port = 0;
        auto handle = start({broken});
        ASSERT_TRUE(await(handle, "Could not restore Grayjay broken: peer store error: stored peer connection metadata is invalid"));
        EXPECT_EQ(handle.state(), DeviceSyncState::NeedsAttention);
        stop(handle);
    }
}

TEST_F(WorkerTest, PairApproveRevokeAndTheirRefusals) {
    script->pair_result = "NEWPEERKEY";
    auto handle = start({record("old")});
    ASSERT_TRUE(await(handle, "Approved devices are ready to sync."));

    handle.send(sync_command::Pair{"bad"});
    ASSERT_TRUE(await(handle, "pairing failed: peer refused authorization"));

    handle.send(sync_command::Pair{"good"});
    ASSERT_TRUE(await(handle, "Device authenticated. Review its fingerprint and approve access."));
    ASSERT_EQ(handle.peers().size(), 2u);
    EXPECT_EQ(handle.peers()[1].name, "Grayjay NEWPEERK");
    EXPECT_TRUE(handle.peers()[1].pending_approval);

    // Pairing again while it is still pending leaves it waiting for approval.
    handle.send(sync_command::Pair{"good"});
    ASSERT_TRUE(await(handle, "This device is already paired and awaits your approval."));
    EXPECT_TRUE(handle.peers()[1].pending_approval);

    handle.send(sync_command::Approve{"unknown"});
    handle.send(sync_command::Approve{"NEWPEERKEY"});
    ASSERT_TRUE(await(handle, "Device approved. Sync is ready."));
    EXPECT_FALSE(handle.peers()[1].pending_approval);

    // Pairing an approved device again keeps it approved.
    handle.send(sync_command::Pair{"good"});
    ASSERT_TRUE(await(handle, "This device is already paired. Sync is ready."));
    EXPECT_FALSE(handle.peers()[1].pending_approval);
    EXPECT_EQ(handle.peers().size(), 2u);

    handle.send(sync_command::Revoke{"old"});
    ASSERT_TRUE(await(handle, "Device revoked. Its key can no longer sync."));
    const auto first_stamp = handle.peers()[0].revoked_at;
    EXPECT_TRUE(first_stamp.has_value());
    // Approving a revoked device does nothing; revoking it again stamps it again.
    handle.send(sync_command::Approve{"old"});
    handle.send(sync_command::Revoke{"old"});
    stop(handle);
    auto stored = load_peer_store(store);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE((*stored)[0].revoked_at.has_value());
    EXPECT_FALSE((*stored)[1].pending_approval);
}

// The statuses of a pairing, approval or revocation name the act, so that its
// failure is said beside the pairing field and a pass's is not.
using SaidWhereActed = WorkerTest;

TEST_F(SaidWhereActed, TheStatusesOfADeviceActNameIt) {
    script->pair_result = "NEWPEERKEY";
    auto handle = start({});
    ASSERT_TRUE(await(handle, "Paste a Grayjay pairing invite to add your first device."));
    EXPECT_EQ(handle.device_act_failure(), std::nullopt);

    handle.send(sync_command::Pair{"bad"});
    ASSERT_TRUE(await(handle, "pairing failed: peer refused authorization"));
    EXPECT_EQ(handle.device_act_failure(), "pairing failed: peer refused authorization");
    // A pass says nothing of the pairing.
    handle.send(sync_command::SyncNow{});
    ASSERT_TRUE(await(handle, "Paste a Grayjay pairing invite to add your first device."));
    EXPECT_EQ(handle.device_act_failure(), "pairing failed: peer refused authorization");

    handle.send(sync_command::Pair{"good"});
    ASSERT_TRUE(await(handle, "Device authenticated. Review its fingerprint and approve access."));
    EXPECT_EQ(handle.device_act_failure(), std::nullopt);
    stop(handle);
}

TEST_F(WorkerTest, SixtyFourRecordsRefuseANewDevice) {
    std::vector<PeerRecord> full;
    for (int i = 0; i < 64; ++i) full.push_back(record("peer" + std::to_string(i), false, i % 2 == 0));
    script->pair_result = "NEWPEERKEY";
    auto handle = start(full);
    ASSERT_TRUE(await(handle, "Approved devices are ready to sync."));
    handle.send(sync_command::Pair{"good"});
    ASSERT_TRUE(await(handle, "peer store error: the approved-device limit has been reached"));
    EXPECT_EQ(handle.peers().size(), 64u);
    stop(handle);
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->forgotten, std::vector<std::string>{"NEWPEERKEY"});
}

TEST_F(WorkerTest, PassMergesCountsFailuresAndPushesNoChannelRemovedSinceItWasSubscribed) {
    const std::string www = "https://www.youtube.com/";
    // Removed on the phone at 200 (seconds).
    script->pulls["a"] = PullResult{{"chan1", "chan2"},
                                    {"v1"},
                                    std::nullopt,
                                    {{"UCremoved", 200},
                                     {www + "channel/UCgone", 200},
                                     {www + "@left", 200},
                                     {www + "channel/UCback", 200},
                                     {www + "channel/UCtie", 200}}};
    script->pulls["b"] = std::unexpected(DeviceSyncError::transport("io: Connection refused"));
    script->pulls["c"] = PullResult{{"chan2", "chan3"}, {"v1", "v2"}, std::nullopt, {{www + "channel/UCgone", 250}}};
    auto handle = start({record("a"), record("b"), record("c"), record("d", true)});
    ASSERT_TRUE(await(handle, "Approved devices are ready to sync."));

    sync_command::SyncNow now;
    // Subscribed here at 100, before the removals: every spelling of a
    // removed channel stays back; a longer id is another channel.
    for (const std::string& url : {www + "channel/UCkept", std::string("https://youtube.com/channel/UCgone"),
                                  std::string("https://m.youtube.com/channel/UCgone"), www + "@left",
                                  www + "channel/UCgone2"}) {
        now.channels.push_back(PeerChannel{url, {}, url, url, 100});
    }
    now.channels.push_back(PeerChannel{www + "channel/UCremoved", {}, "UCremoved", "Removed", 100});
    now.channels.push_back(PeerChannel{www + "channel/UCx", {www + "@left"}, "UCx", "X", 100});
    // Subscribed here after the removal goes with its later time; at the same
    // second the phone keeps its removal.
    now.channels.push_back(PeerChannel{www + "channel/UCback", {}, "UCback", "Back", 300});
    now.channels.push_back(PeerChannel{www + "channel/UCtie", {}, "UCtie", "Tie", 200});
    handle.send(now);
    ASSERT_TRUE(await(handle, "1 device operation(s) failed."));
    ASSERT_EQ(pulled.size(), 1u);
    EXPECT_EQ(pulled[0].subscription_urls, (std::vector<std::string>{"chan1", "chan2", "chan3"}));
    EXPECT_EQ(pulled[0].history_urls, (std::vector<std::string>{"v1", "v2"}));
    // Each removal once, at the latest time a device removed it.
    EXPECT_EQ(pulled[0].subscription_removals,
              (std::vector<PulledRemoval>{{"UCremoved", 200},
                                          {www + "channel/UCgone", 250},
                                          {www + "@left", 200},
                                          {www + "channel/UCback", 200},
                                          {www + "channel/UCtie", 200}}));
    EXPECT_EQ(handle.peers()[1].last_error, "transport error: io: Connection refused");
    EXPECT_TRUE(handle.peers()[0].last_sync_at.has_value());
    EXPECT_FALSE(handle.peers()[1].last_sync_at.has_value());
    {
        std::lock_guard lock(script->mutex);
        ASSERT_EQ(script->pushes.size(), 2u);
        for (const auto& [id, subscriptions] : script->pushes) {
            EXPECT_EQ(subscriptions,
                      (std::vector<std::string>{www + "channel/UCkept", www + "channel/UCgone2", www + "channel/UCback"}))
                << id;
        }
    }
    stop(handle);
}

TEST_F(WorkerTest, EmptyPassSendsNothingAndResyncRepeatsTheLastCommand) {
    DeviceSyncWorkerOptions options;
    options.resync_interval = 150ms;
    auto handle = start({}, options);
    ASSERT_TRUE(await(handle, "Paste a Grayjay pairing invite to add your first device."));
    // Silence before any SyncNow runs nothing.
    std::this_thread::sleep_for(400ms);
    handle.drain_device_sync({});
    EXPECT_EQ(handle.status_text(), "Paste a Grayjay pairing invite to add your first device.");
    stop(handle);

    script->pulls["a"] = PullResult{{"chan"}, {}, std::nullopt, {}};
    auto second = start({record("a")}, options);
    ASSERT_TRUE(await(second, "Approved devices are ready to sync."));
    sync_command::SyncNow now;
    now.channels = {PeerChannel{"https://www.youtube.com/channel/UCmine", {}, "UCmine", "Mine"}};
    second.send(now);
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < give_up) {
        {
            std::lock_guard lock(script->mutex);
            if (script->pushes.size() >= 3) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    stop(second);
    std::lock_guard lock(script->mutex);
    ASSERT_GE(script->pushes.size(), 3u);
    for (const auto& push : script->pushes) {
        EXPECT_EQ(push.second, std::vector<std::string>{"https://www.youtube.com/channel/UCmine"});
    }
}

TEST_F(WorkerTest, ABrokenStoreEndsTheWorker) {
    std::filesystem::create_directories(store.parent_path());
    std::ofstream(store) << R"({"version":2,"peers":[]})";
    auto handle = start({});
    ASSERT_TRUE(await(handle, "Your paired devices could not be loaded."));
    EXPECT_EQ(handle.state(), DeviceSyncState::NeedsAttention);
    stop(handle);
    EXPECT_FALSE(handle.send(sync_command::SyncNow{}));
}

// ---- what another window does while this one works, and a store that
// cannot be read or written ----

using NothingLeftBehind = WorkerTest;

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the worker's list, as its statuses show it, passes `test`.
bool await_peers(DeviceSyncHandle& handle, const std::function<bool(const std::vector<PeerRecord>&)>& test) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < give_up) {
        handle.drain_device_sync({});
        if (test(handle.peers())) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

const PeerRecord* find_record(const std::vector<PeerRecord>& peers, const std::string& id) {
    for (const PeerRecord& r : peers) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

// Another window pairs a tablet while this window's pass talks to the phone,
// after the pass read the store for the last time: the pass's end records
// the phone's sync onto the store as it is then, and the tablet stays.
TEST_F(NothingLeftBehind, APairingMadeInTheOtherWindowDuringAPassSurvivesItsEnd) {
    auto handle = start({record("phone")});
    ASSERT_TRUE(await(handle, "Approved devices are ready to sync."));
    script->on_push = [&](const std::string&) {
        auto paired = update_peer_store(store, [](std::vector<PeerRecord>& peers) {
            peers.push_back(record("tablet", true));
            return true;
        });
        ASSERT_TRUE(paired && !paired->write_error);
    };
    handle.send(sync_command::SyncNow{});
    ASSERT_TRUE(await(handle, "Device sync is up to date.")) << handle.status_text();

    auto stored = load_peer_store(store);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0].id, "phone");
    EXPECT_TRUE((*stored)[0].last_sync_at.has_value());
    EXPECT_EQ((*stored)[1].id, "tablet");
    EXPECT_TRUE((*stored)[1].pending_approval);
    // The window shows the tablet waiting for approval too.
    ASSERT_EQ(handle.peers().size(), 2u);
    EXPECT_TRUE(handle.peers()[1].pending_approval);
    stop(handle);
}

// This window still holds two devices as waiting for approval when another
// window revokes them: once after this window last read the store, once
// while this window's approval waits for the store's lock. Approving either
// leaves it revoked, on disk and here, and no pass contacts it.
TEST_F(NothingLeftBehind, ApprovingADeviceTheOtherWindowRevokedLeavesItRevoked) {
    auto handle = start({record("kitchen", true), record("tablet", true)});
    ASSERT_TRUE(await(handle, "Paste a Grayjay pairing invite to add your first device."));
    auto revoke = [](std::vector<PeerRecord>& peers, const std::string& id) {
        for (PeerRecord& r : peers) {
            if (r.id == id) r.revoked_at = 5;
        }
    };

    // Revoked in the other window after this one read the store.
    auto revoked = update_peer_store(store, [&](std::vector<PeerRecord>& peers) {
        revoke(peers, "kitchen");
        return true;
    });
    ASSERT_TRUE(revoked && !revoked->write_error);
    handle.send(sync_command::Approve{"kitchen"});
    ASSERT_TRUE(await_peers(handle, [](const auto& peers) {
        const PeerRecord* kitchen = find_record(peers, "kitchen");
        return kitchen != nullptr && kitchen->revoked_at.has_value();
    })) << "the approval undid the revocation";

    // Revoked in the other window while this one's approval waits for the
    // lock: the other window read the store and writes it under the lock.
    {
        auto lock = file_lock::FileLock::acquire(store.string() + ".lock", 1s);
        ASSERT_TRUE(lock.has_value());
        auto read = load_peer_store(store);
        ASSERT_TRUE(read.has_value());
        handle.send(sync_command::Approve{"tablet"});
        std::this_thread::sleep_for(200ms);
        revoke(*read, "tablet");
        ASSERT_TRUE(save_peer_store(store, *read).has_value());
    }
    ASSERT_TRUE(await_peers(handle, [](const auto& peers) {
        const PeerRecord* tablet = find_record(peers, "tablet");
        return tablet != nullptr && tablet->revoked_at.has_value();
    })) << "the approval undid the revocation";

    handle.send(sync_command::SyncNow{});
    ASSERT_TRUE(await(handle, "Paste a Grayjay pairing invite to add your first device."));
    stop(handle);
    auto stored = load_peer_store(store);
    ASSERT_TRUE(stored.has_value());
    for (const PeerRecord& r : *stored) {
        EXPECT_TRUE(r.revoked_at.has_value()) << r.id;
        EXPECT_FALSE(r.is_approved()) << r.id;
    }
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->pull_calls, 0);
    EXPECT_TRUE(script->registered.empty());
}

// The store stops reading while a pass talks to the devices. The pass's
// outcome stays on each device's own line (the one that synced never reads
// "Could not sync"), why it could not be stored is said once, above the
// devices, naming the file, and the file is left as it is. Once the store
// reads again the trouble goes.
TEST_F(NothingLeftBehind, APassWhoseOutcomeCannotBeStoredSaysSoAboveTheDevices) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        std::string why;
    } cases[] = {
        {"damaged bytes", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::trunc) << "{\"version\":1,\xff"; },
         "its contents are damaged"},
        {"a newer version", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::trunc) << R"({"version":2,"peers":[]})"; },
         "written by a newer version"},
        {"a folder in its place",
         [](const std::filesystem::path& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         },
         "something other than a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        script = std::make_shared<Script>();
        script->pulls["tablet"] = std::unexpected(DeviceSyncError::transport("io: Connection refused"));
        auto handle = start({record("phone"), record("tablet")});
        ASSERT_TRUE(await(handle, "Approved devices are ready to sync."));
        script->on_push = [&](const std::string&) { c.spoil(store); };
        handle.send(sync_command::SyncNow{});
        ASSERT_TRUE(await(handle, "1 device operation(s) failed, and the outcome could not be saved."))
            << handle.status_text();
        EXPECT_EQ(handle.state(), DeviceSyncState::NeedsAttention);
        ASSERT_EQ(handle.peers().size(), 2u);
        EXPECT_TRUE(handle.peers()[0].last_sync_at.has_value());
        EXPECT_EQ(handle.peers()[0].last_error, std::nullopt);
        EXPECT_EQ(handle.peers()[1].last_error, "transport error: io: Connection refused");
        ASSERT_TRUE(handle.store_trouble().has_value());
        const std::string& trouble = *handle.store_trouble();
        EXPECT_NE(trouble.find(store.string()), std::string::npos) << trouble;
        EXPECT_NE(trouble.find(c.why), std::string::npos) << trouble;
        EXPECT_NE(trouble.find("Sync now"), std::string::npos) << trouble;
        EXPECT_EQ(trouble.find("exception"), std::string::npos) << trouble;
        EXPECT_EQ(trouble.find("parse"), std::string::npos) << trouble;
        EXPECT_EQ(trouble.find('\xff'), std::string::npos) << trouble;
        EXPECT_FALSE(handle.store_unread());
        const std::string spoiled = std::filesystem::is_regular_file(store) ? file_bytes(store) : std::string();

        // A second pass, the store still spoiled: synced, not stored, said
        // the same way, the file untouched.
        script->on_push = nullptr;
        script->pulls.erase("tablet");
        handle.send(sync_command::SyncNow{});
        ASSERT_TRUE(await(handle, "Devices synced, but the outcome could not be saved.")) << handle.status_text();
        EXPECT_EQ(handle.peers()[1].last_error, std::nullopt);
        EXPECT_TRUE(handle.peers()[1].last_sync_at.has_value());
        if (std::filesystem::is_regular_file(store)) {
            EXPECT_EQ(file_bytes(store), spoiled);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(store));
        }

        // Mended: the next pass stores its outcome and the trouble goes.
        std::filesystem::remove_all(store);
        ASSERT_TRUE(save_peer_store(store, {record("phone"), record("tablet")}).has_value());
        handle.send(sync_command::SyncNow{});
        ASSERT_TRUE(await(handle, "Device sync is up to date.")) << handle.status_text();
        EXPECT_EQ(handle.store_trouble(), std::nullopt);
        stop(handle);
        auto stored = load_peer_store(store);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE((*stored)[0].last_sync_at.has_value());
        EXPECT_TRUE((*stored)[1].last_sync_at.has_value());
    }
}

// A window opened on a store that does not read says which file and why in
// the user's words (never the decoder's text), claims no devices, and leaves
// the file as it is.
TEST_F(NothingLeftBehind, AWindowOpenedOnAStoreThatDoesNotReadSaysWhichFileAndWhy) {
    const struct {
        const char* name;
        std::string content;
        std::string why;
    } cases[] = {
        {"not JSON, with a stray byte", "\xff{\"version\":1}", "its contents are damaged"},
        {"a record without its name", R"({"version":1,"peers":[{"id":"x"}]})", "its contents are damaged"},
        {"a newer version", R"({"version":2,"peers":[]})", "written by a newer version of Sarn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(store.parent_path());
        std::ofstream(store, std::ios::binary) << c.content;
        auto handle = start({});
        ASSERT_TRUE(await(handle, "Your paired devices could not be loaded.")) << handle.status_text();
        EXPECT_EQ(handle.state(), DeviceSyncState::NeedsAttention);
        EXPECT_TRUE(handle.store_unread());
        EXPECT_TRUE(handle.peers().empty());
        ASSERT_TRUE(handle.store_trouble().has_value());
        const std::string& trouble = *handle.store_trouble();
        EXPECT_NE(trouble.find(store.string()), std::string::npos) << trouble;
        EXPECT_NE(trouble.find(c.why), std::string::npos) << trouble;
        EXPECT_NE(trouble.find("reopen Sarn"), std::string::npos) << trouble;
        EXPECT_EQ(trouble.find("exception"), std::string::npos) << trouble;
        EXPECT_EQ(trouble.find("parse"), std::string::npos) << trouble;
        EXPECT_EQ(trouble.find('\xff'), std::string::npos) << trouble;
        stop(handle);
        EXPECT_EQ(file_bytes(store), c.content);
    }
}

}  // namespace
