/*
 * Keeps the interface thread's side of device sync: commands go to the worker on one queue, and
 * drain_device_sync takes the worker's events from the other, caching the latest status and
 * handing pulled results to an import callback. Sending a SyncNow first publishes its library to
 * the shared snapshot cell, skipping one equal to the last. Taken or returned invite texts are
 * zeroed with libsodium, and destruction tells the worker to stop only while the handle still
 * holds the command sender.
 */
#include "sarn/sync/handle.h"

#include <sodium.h>

#include "sarn/model/text.h"
#include "sarn/sync/invite.h"
#include "sarn/sync/transport.h"

namespace sarn {

DeviceSyncHandle::DeviceSyncHandle(QueueReceiver<SyncWorkerEvent> events,
                                   std::optional<QueueSender<SyncCommand>> commands, std::string status_text,
                                   DeviceSyncState state, std::shared_ptr<SyncSnapshotCell> snapshot)
    : m_events(std::move(events)),
      m_commands(std::move(commands)),
      m_status_text(std::move(status_text)),
      m_state(state),
      m_snapshot_cell(snapshot ? std::move(snapshot) : std::make_shared<SyncSnapshotCell>()) {}

DeviceSyncHandle::DeviceSyncHandle(DeviceSyncHandle&& other) noexcept
    : m_events(std::move(other.m_events)),
      m_commands(std::move(other.m_commands)),
      m_status_text(std::move(other.m_status_text)),
      m_peers(std::move(other.m_peers)),
      m_local_key(std::move(other.m_local_key)),
      m_state(other.m_state),
      m_pending_invite(std::move(other.m_pending_invite)),
      m_snapshot_cell(std::move(other.m_snapshot_cell)),
      m_published(std::move(other.m_published)),
      m_act_failure(std::move(other.m_act_failure)),
      m_store_trouble(std::move(other.m_store_trouble)),
      m_store_unread(other.m_store_unread) {
    // A moved-from optional still holds a value; resetting both makes the source's destructor send
    // no Shutdown and its drain return false at once.
    other.m_events.reset();
    other.m_commands.reset();
    other.m_pending_invite = std::make_shared<PendingInvite>();
    other.m_snapshot_cell = std::make_shared<SyncSnapshotCell>();
}

DeviceSyncHandle::~DeviceSyncHandle() {
    if (m_commands) send(sync_command::Shutdown{});
}

DeviceSyncHandle DeviceSyncHandle::unavailable() { return device_sync_start_failed("Start the live app to initialize device sync."); }

DeviceSyncHandle device_sync_start_failed(std::string message) {
    auto [sender, receiver] = make_queue<SyncWorkerEvent>(0);
    (void)sender;  // nothing sends on it
    return DeviceSyncHandle(std::move(receiver), std::nullopt, std::move(message), DeviceSyncState::Unavailable);
}

bool DeviceSyncHandle::send(SyncCommand command) {
    if (!m_commands) return false;
    // Published before try_send, so the cell holds this library even when the queue refuses the
    // command.
    if (const auto* now = std::get_if<sync_command::SyncNow>(&command)) publish_snapshot(*now);
    return m_commands->try_send(std::move(command));
}

bool DeviceSyncHandle::publish_snapshot(sync_command::SyncNow snapshot) {
    // Compared by value: a SyncNow equal field by field to the last published one writes nothing
    // and returns false.
    if (m_published && *m_published == snapshot) return false;
    m_published = std::make_shared<const sync_command::SyncNow>(std::move(snapshot));
    m_snapshot_cell->publish(m_published);
    return true;
}

void wipe_text(std::string& text) {
    // The whole allocation, not only the visible text.
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

std::string DeviceSyncHandle::take_pairing_invite() {
    std::lock_guard lock(m_pending_invite->mutex);
    std::string& buffer = m_pending_invite->text;
    // Copied before the wipe, since the trimmed text points into `buffer`.
    std::string copy(trim_white_space(buffer));
    wipe_text(buffer);
    return copy;
}

std::expected<std::string, InviteRefusal> DeviceSyncHandle::take_valid_pairing_invite() {
    {
        std::lock_guard lock(m_pending_invite->mutex);
        const std::string_view trimmed = trim_white_space(m_pending_invite->text);
        if (trimmed.empty()) return std::string();
        // Decoded in place: no copy of a refused invite is left behind, and
        // the code of an accepted one is wiped.
        auto decoded = read_pairing_invite(trimmed);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        if (decoded->pairing_code) sodium_memzero(decoded->pairing_code->data(), decoded->pairing_code->size());
    }
    return take_pairing_invite();
}

void DeviceSyncHandle::return_pairing_invite(std::string& invite) {
    {
        std::lock_guard lock(m_pending_invite->mutex);
        // Only a field of white space takes the invite back, so text entered meanwhile is kept.
        if (trim_white_space(m_pending_invite->text).empty()) m_pending_invite->text = invite;
    }
    wipe_text(invite);
}

void DeviceSyncHandle::set_status(SyncStatusEvent status) {
    m_status_text = std::move(status.message);
    m_peers = std::move(status.peers);
    m_local_key = std::move(status.local_key);
    m_state = status.state;
    m_store_trouble = std::move(status.store_trouble);
    m_store_unread = status.store_unread;
}

bool DeviceSyncHandle::drain_device_sync(const std::function<void(PullResult)>& import) {
    bool changed = false;
    if (!m_events) return false;
    while (auto event = m_events->try_receive()) {
        if (auto* status = std::get_if<sync_event::Status>(&*event)) {
            const SyncStatusEvent& s = status->status;
            // A failed act sets its message; any later act status that is not NeedsAttention
            // resets it to none, marking a change.
            if (s.act) {
                // The act the user asked for failed, or is on its way or done.
                std::optional<std::string> failure;
                if (s.state == DeviceSyncState::NeedsAttention) failure = s.message;
                if (failure != m_act_failure) {
                    m_act_failure = std::move(failure);
                    changed = true;
                }
            }
            // `act` is not compared, so a status equal to the current one in everything else
            // changes nothing but the failure above.
            if (s.state == m_state && s.message == m_status_text && m_local_key == s.local_key && s.peers == m_peers &&
                s.store_trouble == m_store_trouble && s.store_unread == m_store_unread) {
                continue;
            }
            set_status(std::move(status->status));
            changed = true;
        } else if (auto* pulled = std::get_if<sync_event::Pulled>(&*event)) {
            // Without an `import`, pulled results are dropped; they never set `changed`.
            if (import) import(std::move(pulled->result));
        }
    }
    return changed;
}

DeviceSyncHandle demo_device_sync_handle() {
    auto handle = device_sync_start_failed("");
    const std::uint64_t now = unix_now_seconds();
    PeerRecord phone;
    phone.id = "3a:41:9c:07:be:12";
    phone.name = "Phone";
    phone.descriptor = PeerDescriptor{"demo-key-phone", {"192.0.2.10"}, 12315};
    // Guarded so a clock earlier than the offset gives 0 instead of wrapping the unsigned value:
    // the phone was approved a day ago and synced three minutes ago.
    phone.approved_at = now > 86400 ? now - 86400 : 0;
    phone.last_sync_at = now > 180 ? now - 180 : 0;
    PeerRecord tablet;
    tablet.id = "5f:d2:60:8e:a4:39";
    tablet.name = "Living-room tablet";
    tablet.descriptor = PeerDescriptor{"demo-key-tablet", {"192.0.2.11"}, 12315};
    tablet.approved_at = now;
    tablet.pending_approval = true;
    handle.set_status(SyncStatusEvent{"demoIdentity7Q4X2KP9", "Two devices are ready; one awaits your approval.",
                                      {phone, tablet}, DeviceSyncState::Ready});
    return handle;
}

}  // namespace sarn
