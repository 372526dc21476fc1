#include "sarn/sync/worker.h"

#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <limits>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "runtime_portal_xdg/secret.h"
#include "sarn/model/platform_url.h"
#include "sarn/sync/invite.h"
#include "sarn/sync/packages.h"
#include "sarn/sync/peer_store.h"

namespace sarn {
namespace {

// The removals a peer reported, in every spelling we may hold them: as sent
// and in canonical form, each with the latest time it was removed.
using RemovalTimes = std::map<std::string, std::int64_t, std::less<>>;

void add_removals(RemovalTimes& removed, const std::vector<PulledRemoval>& removals) {
    auto add = [&](std::string url, std::int64_t at) {
        auto [it, added] = removed.emplace(std::move(url), at);
        if (!added) it->second = std::max(it->second, at);
    };
    for (const PulledRemoval& r : removals) {
        // Removed at a time that did not read: at any time, as far as a push goes.
        const std::int64_t at = r.time_unreadable ? std::numeric_limits<std::int64_t>::max() : r.removed_at;
        add(r.url, at);
        if (auto canonical = normalize_watch_url(r.url)) add(std::move(*canonical), at);
    }
}

// When a peer removed the channel a local entry (a channel id, a handle or an
// address) names: the latest removal of it, its canonical address or the
// channel address built from it; none when the peer removed none of them.
std::optional<std::int64_t> removed_at(const RemovalTimes& removed, std::string_view entry) {
    if (removed.empty()) return std::nullopt;
    std::optional<std::int64_t> latest;
    auto take = [&](std::string_view spelling) {
        if (auto it = removed.find(spelling); it != removed.end()) latest = std::max(latest.value_or(it->second), it->second);
    };
    take(entry);
    if (auto canonical = normalize_watch_url(entry)) take(*canonical);
    std::string_view bare = trim_ascii(entry);
    while (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
    if (bare.empty() || bare.starts_with("http")) return latest;
    std::string built(kPlatformBareOrigin);
    built.append(bare);
    take(built);
    built = std::string(kPlatformBareOrigin) + "channel/" + std::string(bare);
    take(built);
    return latest;
}

// Whether the peer removed the channel no earlier than it was subscribed
// here: pushing it could not bring it back (the peer adds a channel only when
// it was subscribed after the removal), and the import removes it here too
// when the removal is the later act.
bool removed_since_subscribed(const RemovalTimes& removed, const PeerChannel& channel) {
    std::optional<std::int64_t> latest;
    auto take = [&](std::string_view spelling) {
        if (auto at = removed_at(removed, spelling)) latest = std::max(latest.value_or(*at), *at);
    };
    take(channel.url);
    take(channel.id);
    for (const std::string& alternative : channel.alternatives) take(alternative);
    return latest && *latest >= channel.created_at;
}

void merge_removals(std::vector<PulledRemoval>& merged, const std::vector<PulledRemoval>& pulled) {
    for (const PulledRemoval& removal : pulled) {
        auto same = std::find_if(merged.begin(), merged.end(), [&](const PulledRemoval& m) { return m.url == removal.url; });
        if (same == merged.end()) {
            merged.push_back(removal);
        } else {
            same->removed_at = std::max(same->removed_at, removal.removed_at);
            same->time_unreadable = same->time_unreadable && removal.time_unreadable;
        }
    }
}

// The name a paired device shows: the one it announced (without control
// characters, at most 64 bytes), else "Grayjay " and the id's first 8 characters.
std::string device_name(const std::optional<std::string>& announced, const std::string& id) {
    const std::string name = announced ? peer_display_text(*announced, kNoticeTextMaxBytes) : std::string();
    return name.empty() ? "Grayjay " + id.substr(0, 8) : name;
}

template <typename Item, typename Key>
void append_new(std::vector<Item>& merged, std::vector<Item>& pulled, Key key) {
    for (Item& item : pulled) {
        const bool known = std::any_of(merged.begin(), merged.end(), [&](const Item& m) { return key(m) == key(item); });
        if (!known) merged.push_back(std::move(item));
    }
}

// The worker of one window. Other windows on the same home folder run
// workers of their own over the same store, so the store on disk, not this
// worker's copy, says which devices are paired, approved or revoked: every
// command changes it under its lock (update_peer_store), and a pass reads it
// again before it starts and before each connection it opens.
class Worker {
public:
    Worker(std::filesystem::path store_path, std::string local_key, std::unique_ptr<SyncTransport> transport,
           QueueSender<SyncWorkerEvent> events, std::shared_ptr<const SyncSnapshotCell> snapshot,
           DeviceSyncWorkerOptions options)
        : m_store_path(std::move(store_path)),
          m_local_key(std::move(local_key)),
          m_transport(std::move(transport)),
          m_events(std::move(events)),
          m_snapshot(std::move(snapshot)),
          m_options(options) {}

    void run(QueueReceiver<SyncCommand>& commands) {
        PeerStoreStamp stamp;
        auto loaded = read_peer_store(m_store_path, &stamp);
        if (!loaded) {
            // Said on the settings page above the devices; the file is left
            // as it is, and no row claims there are no devices.
            m_store_unread = true;
            (void)store_failed(loaded.error(), PeerStoreUse::Start);
            post(DeviceSyncState::NeedsAttention, "Your paired devices could not be loaded.");
            return;
        }
        m_peers = std::move(*loaded);
        m_read_stamp = stamp;
        bool any_approved = false;
        for (const PeerRecord& record : m_peers) {
            if (!record.is_approved()) continue;
            any_approved = true;
            if (auto r = m_transport->register_peer(record.id, record.descriptor); !r) {
                post(DeviceSyncState::NeedsAttention, fmt::format("Could not restore {}: {}", record.name, r.error().display()));
                return;
            }
        }
        post(DeviceSyncState::Ready, any_approved ? "Approved devices are ready to sync."
                                                  : "Paste a Grayjay pairing invite to add your first device.");
        for (;;) {
            std::optional<SyncCommand> command;
            const QueueWait waited = commands.receive_for(m_options.resync_interval, command);
            if (waited == QueueWait::Closed) return;
            if (waited == QueueWait::TimedOut) {
                // Periodic passes begin with the interface's first SyncNow.
                if (m_last_sync) {
                    sync_command::SyncNow again = *m_last_sync;
                    sync_pass(again);
                }
                continue;
            }
            if (std::holds_alternative<sync_command::Shutdown>(*command)) return;
            if (auto* pair = std::get_if<sync_command::Pair>(&*command)) {
                m_act = DeviceAct::Pair;
                run_pair(pair->invite);
                sodium_memzero(pair->invite.data(), pair->invite.size());
            } else if (auto* approve = std::get_if<sync_command::Approve>(&*command)) {
                m_act = DeviceAct::Approve;
                run_approve(approve->peer_id);
            } else if (auto* revoke = std::get_if<sync_command::Revoke>(&*command)) {
                m_act = DeviceAct::Revoke;
                run_revoke(revoke->peer_id);
            } else if (auto* now = std::get_if<sync_command::SyncNow>(&*command)) {
                sync_pass(*now);
            }
            m_act.reset();
        }
    }

private:
    void post(DeviceSyncState state, std::string message) {
        m_state = state;
        m_message = message;
        m_events.try_send(sync_event::Status{
            SyncStatusEvent{m_local_key, std::move(message), m_peers, state, m_act, m_store_trouble, m_store_unread}});
    }

    // The store could not be read or written: what the settings page says
    // of it from now on, until it reads or writes again; returns what the
    // act that needed it says.
    std::string store_failed(const PeerStoreFailure& failure, PeerStoreUse use) {
        m_store_trouble = peer_store_trouble_text(m_store_path, failure, use);
        return failure.writing ? "Nothing was changed: the list of paired devices could not be saved."
                               : "Nothing was changed: the list of paired devices could not be read.";
    }

    // The last status again, with the list as it was read since (the handle
    // drops it when nothing changed).
    // It is no act's outcome: the act's line is left as it was.
    void post_again() {
        const std::optional<DeviceAct> act = std::exchange(m_act, std::nullopt);
        post(m_state, m_message);
        m_act = act;
    }

    static PeerRecord* find(std::vector<PeerRecord>& list, std::string_view id, bool skip_revoked) {
        for (PeerRecord& r : list) {
            if (r.id == id && (!skip_revoked || !r.revoked_at)) return &r;
        }
        return nullptr;
    }

    // The list as the store holds it becomes this worker's. A device that is
    // revoked there, or gone from it, is dropped from the transport at once,
    // so that no later connection reaches it.
    void adopt(std::vector<PeerRecord> list) {
        m_read_stamp.reset();
        m_store_trouble.reset();
        std::vector<PeerRecord> before = std::exchange(m_peers, std::move(list));
        auto drop_unless_kept = [&](const std::string& id) {
            if (find(m_peers, id, true) == nullptr && m_transport->peer_route(id)) m_transport->forget_peer(id);
        };
        for (const PeerRecord& r : before) drop_unless_kept(r.id);
        for (const PeerRecord& r : m_peers) drop_unless_kept(r.id);
    }

    // Approved devices the transport does not know at their stored address
    // (approved, or paired again at another address, in another window) are
    // registered. One whose address does not pass is dropped from the
    // transport and its error kept for the pass to say.
    void register_approved() {
        for (const PeerRecord& r : m_peers) {
            if (!r.is_approved() || m_transport->peer_route(r.id) == r.descriptor) continue;
            if (auto registered = m_transport->register_peer(r.id, r.descriptor); registered) {
                m_unroutable.erase(r.id);
            } else {
                if (m_transport->peer_route(r.id)) m_transport->forget_peer(r.id);
                m_unroutable.insert_or_assign(r.id, registered.error());
            }
        }
    }

    // Reads the store again, when it was replaced since it was last read
    // here, and takes it as the list. When it no longer loads the worker goes
    // on with the list it read last (a store that does not load is never
    // written, so no window can have changed it since).
    void refresh() {
        if (!m_read_stamp || peer_store_stamp(m_store_path) != m_read_stamp) {
            PeerStoreStamp stamp;
            if (auto read = read_peer_store(m_store_path, &stamp)) {
                adopt(std::move(*read));
                m_read_stamp = stamp;
            } else {
                (void)store_failed(read.error(), PeerStoreUse::Command);
            }
        }
        register_approved();
    }

    // After a failed pairing the transport goes back to what `list` holds:
    // an approved device at its stored address, a revoked one not at all.
    void undo_pair(const std::string& id, std::vector<PeerRecord>& list) {
        const PeerRecord* record = find(list, id, false);
        if (record == nullptr) return;
        if (record->is_approved()) (void)m_transport->register_peer(id, record->descriptor);
        if (record->revoked_at) m_transport->forget_peer(id);
    }

    // Pairing a device the store already holds says what it is: an approved
    // one stays approved at the invite's address, a pending one keeps waiting
    // for approval, and a revoked one waits for approval like a new device.
    void run_pair(const std::string& invite) {
        post(DeviceSyncState::Pairing, "Waiting for approval on the other device…");
        auto paired = m_transport->pair(invite);
        if (!paired) {
            // An invite that does not read is said in the user's words, not
            // the decoder's.
            auto read = read_pairing_invite(invite);
            const bool invite_fault = !read && read.error().error == paired.error();
            post(DeviceSyncState::NeedsAttention,
                 invite_fault ? invite_refusal_text(read.error()) : paired.error().display());
            return;
        }
        const std::string& id = *paired;
        auto route = m_transport->peer_route(id);
        if (!route) {
            post(DeviceSyncState::NeedsAttention,
                 DeviceSyncError::peer_store("transport did not expose a public peer route").display());
            return;
        }
        const auto announced = m_transport->announced_name(id);
        enum class Was { New, Approved, Pending, Revoked };
        Was was = Was::New;
        bool full = false;
        auto pairing = [&](std::vector<PeerRecord>& peers) {
            PeerRecord* existing = find(peers, id, false);
            if (existing == nullptr && peers.size() >= kPeerStoreMaxRecords) {
                full = true;
                return false;
            }
            if (existing == nullptr) {
                PeerRecord record;
                record.id = id;
                record.name = device_name(announced, id);
                record.descriptor = *route;
                record.approved_at = unix_now_seconds();
                record.pending_approval = true;
                peers.push_back(std::move(record));
                return true;
            }
            was = existing->is_approved() ? Was::Approved : existing->revoked_at ? Was::Revoked : Was::Pending;
            existing->descriptor = *route;
            existing->last_error.reset();
            if (announced) existing->name = device_name(announced, id);
            if (was == Was::Revoked) {
                existing->revoked_at.reset();
                existing->pending_approval = true;
                existing->approved_at = unix_now_seconds();
            }
            return true;
        };
        auto updated = update_peer_store(m_store_path, pairing);
        if (!updated) {
            undo_pair(id, m_peers);
            post(DeviceSyncState::NeedsAttention, store_failed(updated.error(), PeerStoreUse::Command));
            return;
        }
        if (full) {
            m_transport->forget_peer(id);
            adopt(std::move(updated->peers));
            post(DeviceSyncState::NeedsAttention,
                 DeviceSyncError::peer_store("the approved-device limit has been reached").display());
            return;
        }
        if (updated->write_error) {
            undo_pair(id, updated->peers);
            adopt(std::move(updated->peers));
            post(DeviceSyncState::NeedsAttention, store_failed(*updated->write_error, PeerStoreUse::Command));
            return;
        }
        adopt(std::move(updated->peers));
        if (was == Was::Approved) {
            if (auto registered = m_transport->register_peer(id, *route); !registered) {
                post(DeviceSyncState::NeedsAttention, registered.error().display());
                return;
            }
        }
        switch (was) {
            case Was::Approved: post(DeviceSyncState::Ready, "This device is already paired. Sync is ready."); break;
            case Was::Pending:
                post(DeviceSyncState::Ready, "This device is already paired and awaits your approval.");
                break;
            case Was::New:
            case Was::Revoked:
                post(DeviceSyncState::Ready, "Device authenticated. Review its fingerprint and approve access.");
                break;
        }
    }

    // A device revoked in another window is not approved here: the
    // revocation stands, and the list shows it.
    void run_approve(const std::string& id) {
        std::optional<PeerRecord> approved;
        auto updated = update_peer_store(m_store_path, [&](std::vector<PeerRecord>& peers) {
            PeerRecord* record = find(peers, id, true);
            if (record == nullptr) return false;
            record->pending_approval = false;
            record->approved_at = unix_now_seconds();
            approved = *record;
            return true;
        });
        if (!updated) {
            post(DeviceSyncState::NeedsAttention, store_failed(updated.error(), PeerStoreUse::Command));
            return;
        }
        adopt(std::move(updated->peers));
        if (updated->write_error) {
            post(DeviceSyncState::NeedsAttention, store_failed(*updated->write_error, PeerStoreUse::Command));
            return;
        }
        if (!approved) {
            post_again();
            return;
        }
        if (auto registered = m_transport->register_peer(approved->id, approved->descriptor); !registered) {
            post(DeviceSyncState::NeedsAttention, registered.error().display());
            return;
        }
        m_unroutable.erase(approved->id);
        post(DeviceSyncState::Ready, "Device approved. Sync is ready.");
    }

    void run_revoke(const std::string& id) {
        bool revoked = false;
        auto updated = update_peer_store(m_store_path, [&](std::vector<PeerRecord>& peers) {
            PeerRecord* record = find(peers, id, false);
            if (record == nullptr) return false;
            record->revoked_at = unix_now_seconds();
            record->last_error.reset();
            revoked = true;
            return true;
        });
        if (!updated) {
            post(DeviceSyncState::NeedsAttention, store_failed(updated.error(), PeerStoreUse::Command));
            return;
        }
        // Revoked (or gone from the store): dropped from the transport here.
        adopt(std::move(updated->peers));
        if (updated->write_error) {
            post(DeviceSyncState::NeedsAttention, store_failed(*updated->write_error, PeerStoreUse::Command));
        } else if (revoked) {
            post(DeviceSyncState::Ready, "Device revoked. Its key can no longer sync.");
        } else {
            post_again();
        }
    }

    // Whether the store, read again now, still has the device approved; the
    // outcomes of this pass so far stay on the list the statuses show.
    bool still_approved(const std::string& id, const std::vector<PeerSyncOutcome>& outcomes) {
        refresh();
        (void)apply_sync_outcomes(m_peers, outcomes);
        const PeerRecord* record = find(m_peers, id, true);
        return record != nullptr && record->is_approved();
    }

    void sync_pass(const sync_command::SyncNow& requested) {
        m_last_sync = requested;
        // The library as it is now: what the interface published last, which
        // is never older than a command it sent.
        const SyncSnapshotCell::Snapshot published = m_snapshot ? m_snapshot->current() : nullptr;
        const sync_command::SyncNow& command = published ? *published : requested;
        // Devices paired, approved or revoked in another window since.
        refresh();
        std::vector<std::string> targets;
        for (const PeerRecord& r : m_peers) {
            if (r.is_approved()) targets.push_back(r.id);
        }
        if (targets.empty()) {
            // Nothing was synced: the state says what is missing instead.
            const bool pending = std::any_of(m_peers.begin(), m_peers.end(), [](const PeerRecord& r) {
                return r.pending_approval && !r.revoked_at;
            });
            post(DeviceSyncState::Ready, pending ? "Device authenticated. Review its fingerprint and approve access."
                                                 : "Paste a Grayjay pairing invite to add your first device.");
            return;
        }
        post(DeviceSyncState::Syncing, "Syncing approved devices…");
        PullResult merged;
        RemovalTimes removed;  // what the peers removed, as far as this pass got
        std::vector<PeerSyncOutcome> outcomes;
        std::size_t failures = 0;
        auto failed = [&](const std::string& id, std::string text) {
            outcomes.push_back(PeerSyncOutcome{id, unix_now_seconds(), std::move(text)});
            ++failures;
        };
        for (const std::string& id : targets) {
            // Revoked in another window since the pass began: not contacted.
            if (!still_approved(id, outcomes)) continue;
            if (auto unroutable = m_unroutable.find(id); unroutable != m_unroutable.end()) {
                failed(id, unroutable->second.display());
                continue;
            }
            auto pulled = m_transport->pull(id);
            if (!pulled) {
                failed(id, pulled.error().display());
                continue;
            }
            // Revoked during the pull: nothing it sent is taken, nothing is sent to it.
            if (!still_approved(id, outcomes)) continue;
            append_new(merged.subscription_urls, pulled->subscription_urls, [](const std::string& u) { return u; });
            append_new(merged.history_urls, pulled->history_urls, [](const std::string& u) { return u; });
            append_new(merged.channels, pulled->channels, [](const PulledChannel& c) { return c.url; });
            append_new(merged.history, pulled->history, [](const PulledHistoryEntry& e) { return e.url; });
            if (pulled->settings) merged.settings = pulled->settings;
            merge_removals(merged.subscription_removals, pulled->subscription_removals);
            add_removals(removed, pulled->subscription_removals);
            if (pulled->incomplete) {
                // Without the peer's subscriptions (and their removals) a push
                // could send back what the user removed there: none this pass.
                failed(id, pulled->incomplete->display());
                continue;
            }

            // The later act wins: a channel a peer removed after it was
            // subscribed here is not pushed back; one subscribed here since
            // goes with its later time.
            sync_command::SyncNow push = command;
            std::erase_if(push.channels, [&](const PeerChannel& c) { return removed_since_subscribed(removed, c); });
            if (auto pushed = m_transport->push_subscriptions(id, push); !pushed) {
                failed(id, pushed.error().display());
            } else if (pulled->left_out) {
                // Synced, but not all of it: the device's line says what was left out.
                failed(id, *pulled->left_out);
            } else {
                outcomes.push_back(PeerSyncOutcome{id, unix_now_seconds(), std::nullopt});
            }
        }
        // Only the sync fields of the devices synced go onto the store as it
        // is now; whatever another window changed meanwhile stays.
        auto written = update_peer_store(
            m_store_path, [&](std::vector<PeerRecord>& peers) { return apply_sync_outcomes(peers, outcomes); });
        std::optional<PeerStoreFailure> store_failure;
        if (!written) {
            store_failure = written.error();
        } else {
            adopt(std::move(written->peers));
            store_failure = written->write_error;
        }
        if (store_failure) {
            // The outcomes stay on the list this window shows, each on its
            // own device; why they could not be stored is said above the
            // devices, never on one device's line. The file is left as it is.
            (void)apply_sync_outcomes(m_peers, outcomes);
            (void)store_failed(*store_failure, PeerStoreUse::PassEnd);
        }
        if (!merged.subscription_urls.empty() || !merged.history_urls.empty() || merged.settings ||
            !merged.subscription_removals.empty()) {
            m_events.try_send(sync_event::Pulled{std::move(merged)});
        }
        if (store_failure) {
            post(DeviceSyncState::NeedsAttention,
                 failures == 0 ? std::string("Devices synced, but the outcome could not be saved.")
                               : fmt::format("{} device operation(s) failed, and the outcome could not be saved.",
                                             failures));
        } else if (failures == 0) {
            post(DeviceSyncState::Ready, "Device sync is up to date.");
        } else {
            post(DeviceSyncState::NeedsAttention, fmt::format("{} device operation(s) failed.", failures));
        }
    }

    std::filesystem::path m_store_path;
    std::string m_local_key;
    std::unique_ptr<SyncTransport> m_transport;
    QueueSender<SyncWorkerEvent> m_events;
    std::shared_ptr<const SyncSnapshotCell> m_snapshot;  // none: each pass sends its command's library
    DeviceSyncWorkerOptions m_options;
    // The list as the store held it when this worker last read or wrote it,
    // and the file it read last; none after this worker wrote the store (the
    // file it wrote is read again once, as the next refresh finds it).
    std::vector<PeerRecord> m_peers;
    std::optional<PeerStoreStamp> m_read_stamp;
    // Approved devices whose stored address the transport refused.
    std::map<std::string, DeviceSyncError, std::less<>> m_unroutable;
    std::optional<sync_command::SyncNow> m_last_sync;
    DeviceSyncState m_state = DeviceSyncState::Ready;
    std::string m_message;
    // The device act the command being carried out asks for; its statuses say so.
    std::optional<DeviceAct> m_act;
    // Why the store could not be read or written last (none once it was),
    // and whether it was never read at all.
    std::optional<std::string> m_store_trouble;
    bool m_store_unread = false;
};

}  // namespace

void device_sync_worker(std::filesystem::path store_path, std::string local_key,
                        std::unique_ptr<SyncTransport> transport, QueueSender<SyncWorkerEvent> events,
                        QueueReceiver<SyncCommand> commands, std::shared_ptr<const SyncSnapshotCell> snapshot,
                        DeviceSyncWorkerOptions options) {
    Worker worker(std::move(store_path), std::move(local_key), std::move(transport), std::move(events),
                  std::move(snapshot), options);
    worker.run(commands);
}

DeviceSyncHandle spawn_device_sync_worker(std::filesystem::path store_path, std::string local_key,
                                          std::unique_ptr<SyncTransport> transport, DeviceSyncWorkerOptions options) {
    auto [command_sender, command_receiver] = make_queue<SyncCommand>(kSyncCommandCapacity);
    auto [event_sender, event_receiver] = make_queue<SyncWorkerEvent>(0);
    auto snapshot = std::make_shared<SyncSnapshotCell>();
    try {
        std::thread thread([store_path = std::move(store_path), local_key = std::move(local_key),
                            transport = std::move(transport), events = std::move(event_sender),
                            commands = std::move(command_receiver), snapshot, options]() mutable {
            // Linux keeps 15 characters of a thread name.
            pthread_setname_np(pthread_self(), std::string("sarn-grayjay-sync").substr(0, 15).c_str());
            device_sync_worker(std::move(store_path), std::move(local_key), std::move(transport), std::move(events),
                               std::move(commands), std::move(snapshot), options);
        });
        thread.detach();
    } catch (const std::system_error&) {
        return device_sync_start_failed("Could not start the device-sync worker.");
    }
    return DeviceSyncHandle(std::move(event_receiver), std::move(command_sender), "Loading approved devices…",
                            DeviceSyncState::Ready, std::move(snapshot));
}

DeviceSyncHandle start_device_sync_worker_with(std::string_view device_name, const SecretSource& secret,
                                               std::optional<std::filesystem::path> store_path,
                                               DeviceSyncWorkerOptions options) {
    auto material = secret();
    if (!material) return device_sync_start_failed(DeviceSyncError::device_key(material.error()).display());
    if (material->size() < kSecretMinBytes) {
        sodium_memzero(material->data(), material->size());
        return device_sync_start_failed(
            DeviceSyncError::device_key("host secret broker returned insufficient key material").display());
    }
    auto keypair = derive_device_keypair(*material);
    sodium_memzero(material->data(), material->size());
    if (!keypair) return device_sync_start_failed(keypair.error().display());

    auto config = SyncTransportConfig::create(*keypair, std::string(device_name));
    if (options.timing) config.timing = *options.timing;
    if (!store_path) {
        auto found = default_peer_store_path();
        if (!found) return device_sync_start_failed(found.error().display());
        store_path = *found;
    }
    const std::string local_key = keypair->public_key();
    return spawn_device_sync_worker(std::move(*store_path), local_key,
                                    std::make_unique<GrayjaySyncTransport>(std::move(config)), options);
}

DeviceSyncHandle start_device_sync_worker(std::string_view device_name) {
    return start_device_sync_worker_with(device_name, [] { return runtime_portal_xdg::Secret::retrieve(); }, std::nullopt);
}

}  // namespace sarn
