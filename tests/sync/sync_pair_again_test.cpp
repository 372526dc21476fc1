// Pairing a device the worker already knows: over a scripted transport for
// every state the stored record may be in, then against a phone on 127.0.0.1
// that is revoked here and paired again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "fake_phone.h"
#include "sarn/sync/peer_store.h"
#include "sarn/sync/worker.h"
#include "worker_waits.h"

namespace sarn {
namespace {

using namespace std::chrono_literals;

// The worker's status texts, matched character for character by the waits below, so any change of
// wording on the worker's side has to be made here as well.
constexpr std::string_view kAlreadyApproved = "This device is already paired. Sync is ready.";
constexpr std::string_view kAlreadyPending = "This device is already paired and awaits your approval.";
constexpr std::string_view kAuthenticated = "Device authenticated. Review its fingerprint and approve access.";
constexpr std::string_view kNoneApproved = "Paste a Grayjay pairing invite to add your first device.";
constexpr std::string_view kSomeApproved = "Approved devices are ready to sync.";

// The one id that every accepted invite pairs and every stored record carries, so pairing again
// always meets the stored record instead of adding a second device.
const std::string kPeer = "PHONEKEYPHONEKEYPHONEKEYPHONEKEYPHONEKEY000=";

// What the transport did, shared between the test and the worker's transport.
struct Wire {
    // Guards all three lists: the transport fills them on the worker's thread while the test reads
    // them on its own.
    std::mutex mutex;
    // Every register_peer call in order, with the descriptor it was given; the first test reads
    // entry 1 to see the registration made at the invite's address.
    std::vector<std::pair<std::string, PeerDescriptor>> registered;
    // Ids passed to forget_peer: expected empty after any pairing again, and holding kPeer after a
    // revoked device's failed save.
    std::vector<std::string> forgotten;
    // The address each push went to, per peer.
    std::map<std::string, std::vector<std::string>> pushed_to;
};

// An invite "at:{address}" pairs kPeer at that address.
class InviteTransport final : public SyncTransport {
public:
    // The Wire is shared so the test can still read it once the worker owns the transport.
    explicit InviteTransport(std::shared_ptr<Wire> wire) : m_wire(std::move(wire)) {}
    std::string name() const override { return "invites"; }
    bool is_available() const override { return true; }
    std::expected<std::string, DeviceSyncError> pair(std::string_view invite) override {
        if (!invite.starts_with("at:")) return std::unexpected(DeviceSyncError::pairing("peer refused authorization"));
        m_routes[kPeer] = PeerDescriptor{kPeer, {std::string(invite.substr(3))}, 12315};
        return kPeer;
    }
    std::expected<void, DeviceSyncError> push_subscriptions(std::string_view id,
                                                            const sync_command::SyncNow&) override {
        // A peer with no route (never paired or registered, or forgotten) cannot be pushed to;
        // only the route's first address is recorded, and that is what the tests compare.
        auto route = m_routes.find(std::string(id));
        if (route == m_routes.end()) return std::unexpected(DeviceSyncError::pairing("unknown peer"));
        std::lock_guard lock(m_wire->mutex);
        m_wire->pushed_to[std::string(id)].push_back(route->second.addresses.front());
        return {};
    }
    std::expected<PullResult, DeviceSyncError> pull(std::string_view id) override {
        // Any routed peer pulls an empty result, so the tests see a pass only through its pushes.
        if (!m_routes.contains(std::string(id))) return std::unexpected(DeviceSyncError::pairing("unknown peer"));
        return PullResult{};
    }
    // The descriptor given here replaces any earlier route for that id, including one set by pair.
    std::expected<void, DeviceSyncError> register_peer(std::string_view id, const PeerDescriptor& d) override {
        std::lock_guard lock(m_wire->mutex);
        m_wire->registered.emplace_back(std::string(id), d);
        m_routes[std::string(id)] = d;
        return {};
    }
    // After this, push and pull for the id fail with "unknown peer" until it is paired or
    // registered again.
    void forget_peer(std::string_view id) override {
        std::lock_guard lock(m_wire->mutex);
        m_wire->forgotten.emplace_back(id);
        m_routes.erase(std::string(id));
    }
    // A copy of the current route, or nullopt before any pair or register_peer and after
    // forget_peer.
    std::optional<PeerDescriptor> peer_route(std::string_view id) const override {
        auto it = m_routes.find(std::string(id));
        if (it == m_routes.end()) return std::nullopt;
        return it->second;
    }

private:
    std::shared_ptr<Wire> m_wire;
    // Routes by peer id: written by pair and register_peer, erased by forget_peer, read by the
    // push, pull and route calls; not held under the Wire mutex.
    std::map<std::string, PeerDescriptor> m_routes;
};

// Which record, if any, start() writes to the store before spawning the worker.
enum class Stored { None, Approved, Pending, Revoked };

// Gives each field a value the tests can recognize, to tell what pairing again keeps (name,
// last_sync_at, approved_at) from what it replaces (address, error, revoked_at). Only
// pending_approval and revoked_at depend on the state; Revoked gets revoked_at 200, later than
// approved_at 100.
PeerRecord stored_record(Stored state) {
    PeerRecord r;
    r.id = kPeer;
    r.name = "Kitchen phone";
    r.descriptor = PeerDescriptor{kPeer, {"10.0.0.1"}, 12315};
    r.approved_at = 100;
    r.pending_approval = state == Stored::Pending;
    if (state == Stored::Revoked) r.revoked_at = 200;
    r.last_sync_at = 150;
    r.last_error = "transport error: io: Connection refused";
    return r;
}

class SyncBothWays : public ::testing::Test {
protected:
    void SetUp() override {
        // Joining the process id and the test name keeps concurrent runs and separate tests off
        // each other's store.
        dir = std::filesystem::temp_directory_path() /
              ("sarn-pair-again-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that died before TearDown left behind.
        std::filesystem::remove_all(dir);
        // The store's parent directories do not exist yet, so the first save has to create them.
        store = dir / "vorn-sarn" / "grayjay-peers.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Called once per case inside a loop, after the previous case's handle was stopped, so it
    // wipes the directory and hands out a fresh Wire. For None nothing is saved and the worker
    // starts with no store file.
    DeviceSyncHandle start(Stored state) {
        std::filesystem::remove_all(dir);
        wire = std::make_shared<Wire>();
        if (state != Stored::None) {
            // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
            // returning void.
            EXPECT_TRUE(save_peer_store(store, {stored_record(state)}).has_value());
        }
        return spawn_device_sync_worker(store, "LOCALKEY", std::make_unique<InviteTransport>(wire));
    }

    static bool await(DeviceSyncHandle& handle, std::string_view text, std::chrono::milliseconds timeout = 10s) {
        return testing::await_status(handle, text, timeout);
    }

    static void stop(DeviceSyncHandle& handle) { testing::stop_worker(handle); }

    // Copied under the lock. operator[] inserts an empty list for kPeer if nothing was pushed, so
    // an empty result means no push.
    std::vector<std::string> pushes() {
        std::lock_guard lock(wire->mutex);
        return wire->pushed_to[kPeer];
    }

    std::filesystem::path dir;
    std::filesystem::path store;
    std::shared_ptr<Wire> wire;
};

// A pass, then a command that always answers, so that the pass is over when
// its answer arrives whether or not the pass synced anything.
void pass_then_settle(DeviceSyncHandle& handle) {
    // The refusal's status text appears only once the worker has reached the Pair command, which
    // relies on the worker handling the two commands in the order sent.
    ASSERT_TRUE(handle.send(sync_command::SyncNow{}));
    ASSERT_TRUE(handle.send(sync_command::Pair{"refused"}));
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
        // Pulled results are drained and dropped on every poll.
        handle.drain_device_sync([](PullResult) {});
        if (handle.status_text() == "pairing failed: peer refused authorization") return;
        std::this_thread::sleep_for(2ms);
    }
    // Reached only after 10 s without the refusal text; reports the last status seen.
    FAIL() << handle.status_text();
}

TEST_F(SyncBothWays, PairingAKnownDeviceAgainSaysWhatItIsAndKeepsItsNewAddress) {
    struct Case {
        Stored stored;
        std::string_view status;
        bool pending_after;  // waits for approval after the pairing
    };
    // A stored Approved or Pending record is reported as already paired and keeps its state; a
    // Revoked one is handled like an unknown device and goes back to pending, the same as None.
    const Case cases[] = {
        {Stored::Approved, kAlreadyApproved, false},
        {Stored::Pending, kAlreadyPending, true},
        {Stored::Revoked, kAuthenticated, true},
        {Stored::None, kAuthenticated, true},
    };
    for (const Case& c : cases) {
        // The trace prints the enum's position: 0 None, 1 Approved, 2 Pending, 3 Revoked.
        SCOPED_TRACE(static_cast<int>(c.stored));
        auto handle = start(c.stored);
        // Only an approved stored record gives the "some approved" text; a pending or revoked one
        // counts as none approved.
        ASSERT_TRUE(await(handle, c.stored == Stored::Approved ? kSomeApproved : kNoneApproved));
        handle.send(sync_command::Pair{"at:10.0.0.9"});
        ASSERT_TRUE(await(handle, c.status)) << handle.status_text();
        // Ready even where approval is still pending.
        EXPECT_EQ(handle.state(), DeviceSyncState::Ready);

        ASSERT_EQ(handle.peers().size(), 1u);
        const PeerRecord& record = handle.peers()[0];
        EXPECT_EQ(record.pending_approval, c.pending_after);
        EXPECT_FALSE(record.revoked_at.has_value());
        EXPECT_EQ(record.descriptor.addresses, std::vector<std::string>{"10.0.0.9"});
        // The stored "Connection refused" error is cleared by the successful pairing.
        EXPECT_FALSE(record.last_error.has_value());
        if (c.stored != Stored::None) {
            EXPECT_EQ(record.name, "Kitchen phone");
            EXPECT_EQ(record.last_sync_at, std::optional<std::uint64_t>(150));
        }
        // Waiting again for approval starts the wait now.
        if (c.stored == Stored::Revoked) {
            // The stored times are small numbers, so any clock reading taken at pairing exceeds
            // 200; Approved and Pending keep the stored 100.
            EXPECT_GT(record.approved_at, 200u);
        } else if (c.stored != Stored::None) {
            EXPECT_EQ(record.approved_at, 100u);
        }
        // What the worker holds is exactly what it saved.
        auto saved = load_peer_store(store);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(*saved, handle.peers());

        // An approved device syncs at once, at the new address; the others
        // only once approved.
        pass_then_settle(handle);
        if (c.pending_after) {
            EXPECT_TRUE(pushes().empty());
            handle.send(sync_command::Approve{kPeer});
            ASSERT_TRUE(await(handle, "Device approved. Sync is ready."));
            pass_then_settle(handle);
        }
        EXPECT_EQ(pushes(), std::vector<std::string>{"10.0.0.9"});
        EXPECT_TRUE(handle.peers()[0].last_sync_at.has_value());
        stop(handle);
        // The handle is stopped first, so the worker no longer writes the Wire while it is read.
        std::lock_guard lock(wire->mutex);
        // Pairing again never forgets the peer on the transport.
        EXPECT_TRUE(wire->forgotten.empty());
        if (c.stored == Stored::Approved) {
            ASSERT_EQ(wire->registered.size(), 2u);  // at the start, then at the invite's address
            EXPECT_EQ(wire->registered[1].second.addresses, std::vector<std::string>{"10.0.0.9"});
        }
    }
}

TEST_F(SyncBothWays, AFailedSaveLeavesTheDeviceAsTheListHoldsIt) {
    // Approved and Revoked are the two stored states whose pairing would change the record: a new
    // address, or a lifted revocation.
    for (Stored stored : {Stored::Approved, Stored::Revoked}) {
        SCOPED_TRACE(static_cast<int>(stored));
        auto handle = start(stored);
        ASSERT_TRUE(await(handle, stored == Stored::Approved ? kSomeApproved : kNoneApproved));
        // A directory where the file goes: no save can replace it.
        std::filesystem::remove(store);
        // With a directory at the store path, store_trouble later reports "something other than a
        // file".
        std::filesystem::create_directories(store / "blocker");
        handle.send(sync_command::Pair{"at:10.0.0.9"});
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        // Polls for up to 10 s, draining results, until the failed save turns the state to
        // NeedsAttention.
        while (handle.state() != DeviceSyncState::NeedsAttention && std::chrono::steady_clock::now() < give_up) {
            handle.drain_device_sync([](PullResult) {});
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(handle.state(), DeviceSyncState::NeedsAttention);
        EXPECT_EQ(handle.status_text(), "Nothing was changed: the list of paired devices could not be read.");
        ASSERT_TRUE(handle.store_trouble().has_value());
        EXPECT_NE(handle.store_trouble()->find("something other than a file"), std::string::npos);
        ASSERT_EQ(handle.peers().size(), 1u);
        // Nothing was changed in memory either: the list equals the record stored at start, with
        // its old address and error.
        EXPECT_EQ(handle.peers()[0], stored_record(stored));

        // The approved device is still synced where the list says; the
        // revoked one is not synced at all (its pass fails to save too).
        ASSERT_TRUE(handle.send(sync_command::SyncNow{}));
        ASSERT_TRUE(await(handle, stored == Stored::Approved ? "Devices synced, but the outcome could not be saved."
                                                             : kNoneApproved));
        const std::vector<std::string> expected_pushes =
            stored == Stored::Approved ? std::vector<std::string>{"10.0.0.1"} : std::vector<std::string>{};
        EXPECT_EQ(pushes(), expected_pushes);
        stop(handle);
        // Only the revoked device ends up forgotten on the transport.
        if (stored == Stored::Revoked) {
            std::lock_guard lock(wire->mutex);
            EXPECT_EQ(wire->forgotten, std::vector<std::string>{kPeer});
        }
    }
}

// The real worker and transport against a phone on 127.0.0.1: paired and
// synced, paired again, revoked, and brought back by a new invite through
// approval; a restart finds it approved.
TEST_F(SyncBothWays, ARevokedPhoneComesBackThroughANewInviteAndApproval) {
    testing::FakeGrayjayPhone phone("Google-Pixel 7a", {}, {});
    // No store from an earlier run, so the first start reports none approved.
    std::filesystem::remove_all(dir);
    auto start_real = [&] {
        DeviceSyncWorkerOptions options;
        options.timing = SyncTiming{2000ms, 700ms, 1500ms};
        // Every call returns the same 32 bytes, so the restart at the end works from the same
        // device key material.
        return start_device_sync_worker_with(
            "Vorn Sarn", [] { return std::expected<std::vector<std::uint8_t>, std::string>(SyncBytes(32, 7)); },
            store, options);
    };
    // Each pass ends with its own push on the phone's side; a refused pairing
    // after it tells the next pass's closing status from this one's.
    auto synced_pass = [&](DeviceSyncHandle& handle, std::size_t pushes_after) {
        // The phone may count its push after the status has changed, hence the second wait on its
        // counter.
        ASSERT_TRUE(handle.send(sync_command::SyncNow{}));
        ASSERT_TRUE(await(handle, "Device sync is up to date.", 20s)) << handle.status_text();
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (phone.pushes() < pushes_after && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(phone.pushes(), pushes_after);
        handle.send(sync_command::Pair{"not an invite"});
        // Matched in full; a different text fails the wait, not just the check.
        ASSERT_TRUE(await(handle, "That is not a Grayjay pairing invite. In Grayjay, open Sync → Add device and copy the invite it shows: it begins with grayjay://."));
    };
    auto handle = start_real();
    ASSERT_TRUE(await(handle, kNoneApproved));
    // A first invite: a new device, pending until approved.
    handle.send(sync_command::Pair{phone.invite("CODE0001")});
    ASSERT_TRUE(await(handle, kAuthenticated, 20s)) << handle.status_text();
    ASSERT_EQ(handle.peers().size(), 1u);
    // The id as the worker stored it, used below for Approve and Revoke.
    const std::string id = handle.peers()[0].id;
    handle.send(sync_command::Approve{id});
    ASSERT_TRUE(await(handle, "Device approved. Sync is ready."));
    // The phone's push count is cumulative over the whole test: 1 and 2 here, still 2 after the
    // revocation, then 3, and 4 after the restart.
    synced_pass(handle, 1);

    // The same phone's invite again: still approved, still synced.
    handle.send(sync_command::Pair{phone.invite("CODE0002")});
    // A second invite from an approved phone keeps it approved, with no approval step before the
    // next pass.
    ASSERT_TRUE(await(handle, kAlreadyApproved, 20s)) << handle.status_text();
    EXPECT_TRUE(handle.peers()[0].is_approved());
    synced_pass(handle, 2);

    handle.send(sync_command::Revoke{id});
    ASSERT_TRUE(await(handle, "Device revoked. Its key can no longer sync."));
    // A pass after the revocation ends with the none-approved text and the push count stays at 2.
    ASSERT_TRUE(handle.send(sync_command::SyncNow{}));
    ASSERT_TRUE(await(handle, kNoneApproved));
    EXPECT_EQ(phone.pushes(), 2u);

    // A new invite: waiting for approval like a new device, and not synced before.
    handle.send(sync_command::Pair{phone.invite("CODE0003")});
    ASSERT_TRUE(await(handle, kAuthenticated, 20s)) << handle.status_text();
    ASSERT_EQ(handle.peers().size(), 1u);
    // The new invite lifts the revocation but the device waits for approval again; the pass at 302
    // ends back at the authenticated text without a push, which is why the count only reaches 3
    // after approval.
    EXPECT_TRUE(handle.peers()[0].pending_approval);
    EXPECT_FALSE(handle.peers()[0].revoked_at.has_value());
    ASSERT_TRUE(handle.send(sync_command::SyncNow{}));
    ASSERT_TRUE(await(handle, kAuthenticated));
    handle.send(sync_command::Approve{id});
    ASSERT_TRUE(await(handle, "Device approved. Sync is ready."));
    synced_pass(handle, 3);
    {
        // The record on disk after approval is approved and synced; this is what the restart
        // reads.
        auto saved = load_peer_store(store);
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ(saved->size(), 1u);
        EXPECT_TRUE((*saved)[0].is_approved());
        EXPECT_TRUE((*saved)[0].last_sync_at.has_value());
    }
    stop(handle);

    // A restart finds it approved and syncs it.
    auto restarted = start_real();
    // The restart reports an approved device with no approval step.
    ASSERT_TRUE(await(restarted, kSomeApproved));
    synced_pass(restarted, 4);
    stop(restarted);
}

}  // namespace
}  // namespace sarn
