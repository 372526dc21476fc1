#pragma once
// The library as the interface last described it for device sync: the
// subscriptions with their times, the removals, the history and the
// settings. The interface thread publishes a new description whenever the
// library changes it (through DeviceSyncHandle, which compares first); the
// sync worker reads it at the start of every pass, so that a pass, the
// automatic one too, sends the library as it is then. Publishing never
// starts a pass. Any thread; the value sits behind its own lock.

#include <memory>
#include <mutex>
#include <optional>

#include "sarn/sync/messages.h"

namespace sarn {

class SyncSnapshotCell {
public:
    using Snapshot = std::shared_ptr<const sync_command::SyncNow>;

    void publish(Snapshot snapshot) {
        std::lock_guard lock(m_mutex);
        m_snapshot = std::move(snapshot);
    }

    // The last published description; none before the first.
    Snapshot current() const {
        std::lock_guard lock(m_mutex);
        return m_snapshot;
    }

private:
    mutable std::mutex m_mutex;
    Snapshot m_snapshot;  // never changed once published: readers share it
};

}  // namespace sarn
