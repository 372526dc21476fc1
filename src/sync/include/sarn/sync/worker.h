#pragma once
// The device-sync worker thread `sarn-grayjay-sync`: the peer list, pairing,
// approval, revocation and sync passes. Start functions are called on the
// interface thread; device_sync_worker runs on the worker thread only.
// Each window of the program runs a worker of its own; workers on one home
// folder share the peer store, which each changes one command at a time
// under the store's lock and reads again before every pass and before each
// connection to a device (see peer_store.h).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sarn/sync/handle.h"
#include "sarn/sync/transport.h"

namespace sarn {

inline constexpr std::size_t kSecretMinBytes = 16;

// Key material from the desktop secret broker, or the broker's error text.
using SecretSource = std::function<std::expected<std::vector<std::uint8_t>, std::string>()>;

struct DeviceSyncWorkerOptions {
    // Silence after which a pass runs again, with the library as it is then.
    std::chrono::milliseconds resync_interval{300'000};
    // Test seam: replaces the Grayjay transport's time-outs.
    std::optional<SyncTiming> timing;
};

// The live start: the secret broker, XDG_STATE_HOME (else the platform state directory).
DeviceSyncHandle start_device_sync_worker(std::string_view device_name);

// The same start with its inputs given; an absent store path means the default.
DeviceSyncHandle start_device_sync_worker_with(std::string_view device_name, const SecretSource& secret,
                                               std::optional<std::filesystem::path> store_path,
                                               DeviceSyncWorkerOptions options = {});

// Starts the worker thread over any transport.
DeviceSyncHandle spawn_device_sync_worker(std::filesystem::path store_path, std::string local_key,
                                          std::unique_ptr<SyncTransport> transport,
                                          DeviceSyncWorkerOptions options = {});

// The worker's body. Every pass sends the library `snapshot` holds when it
// starts (the interface publishes it through the handle), else the library
// its command carried.
void device_sync_worker(std::filesystem::path store_path, std::string local_key,
                        std::unique_ptr<SyncTransport> transport, QueueSender<SyncWorkerEvent> events,
                        QueueReceiver<SyncCommand> commands, std::shared_ptr<const SyncSnapshotCell> snapshot,
                        DeviceSyncWorkerOptions options);

}  // namespace sarn
