#pragma once
// The interface side of device sync. Owned and called by the interface thread
// only; the worker thread sees nothing of it but the two queue ends. The
// pending invite and the library's description for the passes (the snapshot
// cell) are the values both may reach, each behind its own lock.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sarn/sync/error.h"
#include "sarn/sync/invite.h"
#include "sarn/sync/messages.h"
#include "sarn/sync/queue.h"
#include "sarn/sync/snapshot_cell.h"

namespace sarn {

inline constexpr std::size_t kSyncCommandCapacity = 8;

// The settings page's invite field edits `text` in place under `mutex`.
struct PendingInvite {
    std::mutex mutex;
    std::string text;
};

class DeviceSyncHandle {
public:
    // `snapshot` is the cell the worker reads; a handle without one makes its own.
    DeviceSyncHandle(QueueReceiver<SyncWorkerEvent> events, std::optional<QueueSender<SyncCommand>> commands,
                     std::string status_text, DeviceSyncState state,
                     std::shared_ptr<SyncSnapshotCell> snapshot = nullptr);
    DeviceSyncHandle(DeviceSyncHandle&& other) noexcept;
    DeviceSyncHandle& operator=(DeviceSyncHandle&&) = delete;
    DeviceSyncHandle(const DeviceSyncHandle&) = delete;
    DeviceSyncHandle& operator=(const DeviceSyncHandle&) = delete;
    // Sends Shutdown to the worker.
    ~DeviceSyncHandle();

    // The offline and sample handle: no worker, "Start the live app to initialize device sync."
    static DeviceSyncHandle unavailable();

    // Offers a command without waiting; false when there is no worker, the
    // queue holds 8 commands, or the worker has ended. A SyncNow's library is
    // published first (see publish_snapshot).
    bool send(SyncCommand command);

    // Hands the worker the library as it is now, for the passes to come; true
    // when it differs from the one published last (only then is the cell
    // written). Starts no pass.
    bool publish_snapshot(sync_command::SyncNow snapshot);
    const std::shared_ptr<SyncSnapshotCell>& snapshot_cell() const { return m_snapshot_cell; }

    // The trimmed invite; the buffer is wiped with zeros and left empty.
    std::string take_pairing_invite();
    // The same for an invite that decodes (read_pairing_invite); an empty
    // field gives an empty text. An invite that does not decode is left in
    // the field, to be mended, and why is answered.
    std::expected<std::string, InviteRefusal> take_valid_pairing_invite();
    // An invite taken but never sent goes back into the field, unless the
    // field holds a text again; `invite` is wiped either way.
    void return_pairing_invite(std::string& invite);

    // Why the last pairing, approval or revocation the user asked for failed,
    // until a newer one goes out or succeeds: the settings page says it
    // beside the pairing field. The worker's failures come with its
    // statuses (drain_device_sync); the interface's own refusals are told
    // here.
    const std::optional<std::string>& device_act_failure() const { return m_act_failure; }
    void refuse_device_act(std::string why) { m_act_failure = std::move(why); }
    void clear_device_act_failure() { m_act_failure.reset(); }

    // Takes every waiting event without blocking. A status that differs from the
    // current one replaces it; a status of a device act sets or clears that
    // act's failure; pulled results go to `import` in arrival order.
    // Returns true when the shown state changed (the page needs rebuilding).
    bool drain_device_sync(const std::function<void(PullResult)>& import);

    const std::string& status_text() const { return m_status_text; }
    const std::vector<PeerRecord>& peers() const { return m_peers; }
    const std::optional<std::string>& local_key() const { return m_local_key; }
    DeviceSyncState state() const { return m_state; }
    // Why the list of paired devices cannot be read or written, while it
    // cannot (SyncStatusEvent::store_trouble).
    const std::optional<std::string>& store_trouble() const { return m_store_trouble; }
    // The list was never read: the rows say nothing of the devices.
    bool store_unread() const { return m_store_unread; }
    bool has_worker() const { return m_commands.has_value(); }
    // True while a worker exists and has not ended.
    bool worker_running() const { return m_commands.has_value() && !m_commands->is_closed(); }
    const std::shared_ptr<PendingInvite>& pending_invite() const { return m_pending_invite; }

    // Used by the fixed demo state.
    void set_status(SyncStatusEvent status);

private:
    std::optional<QueueReceiver<SyncWorkerEvent>> m_events;
    std::optional<QueueSender<SyncCommand>> m_commands;
    std::string m_status_text;
    std::vector<PeerRecord> m_peers;
    std::optional<std::string> m_local_key;
    DeviceSyncState m_state;
    std::shared_ptr<PendingInvite> m_pending_invite = std::make_shared<PendingInvite>();
    std::shared_ptr<SyncSnapshotCell> m_snapshot_cell;
    // What was published last, to compare with without taking the cell's lock.
    SyncSnapshotCell::Snapshot m_published;
    std::optional<std::string> m_act_failure;
    std::optional<std::string> m_store_trouble;
    bool m_store_unread = false;
};

// Overwrites the whole allocation of a text that held a secret with zeros
// and leaves it empty.
void wipe_text(std::string& text);

// The unavailable handle with `message` as its text.
DeviceSyncHandle device_sync_start_failed(std::string message);

// The fixed state of the --device-sync launch switch: two sample devices.
DeviceSyncHandle demo_device_sync_handle();

}  // namespace sarn
