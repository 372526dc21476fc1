#pragma once
// The peer store file: the paired devices, as pretty JSON, rewritten whole and
// atomically. Several windows of the program may share one file, each with a
// worker of its own: every write goes through update_peer_store, which holds
// the lock beside the file ("grayjay-peers.json.lock") while it reads the
// file, applies one change and replaces it, so that no worker writes back a
// stale copy over what another one wrote. Only device-sync worker threads
// (and tests) call these.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sarn/sync/error.h"
#include "sarn/sync/peer_record.h"

namespace sarn {

inline constexpr std::size_t kPeerStoreMaxBytes = 1024 * 1024;
inline constexpr std::size_t kPeerStoreMaxRecords = 64;
inline constexpr std::size_t kPeerStoreMaxFieldBytes = 256;
inline constexpr std::size_t kPeerStoreMaxAddresses = 8;
inline constexpr std::size_t kPeerStoreMaxAddressBytes = 255;

// `vorn-sarn/grayjay-peers.json` under XDG_STATE_HOME (taken unchanged when
// set), else under the platform state directory; PeerStore "no private state directory is
// available" when neither is known.
std::expected<std::filesystem::path, DeviceSyncError> default_peer_store_path();

// Which file the store was when it was read: writers replace it whole by a
// rename, so a write shows as another inode (and times, size). A missing
// file has a stamp of its own.
struct PeerStoreStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    friend bool operator==(const PeerStoreStamp&, const PeerStoreStamp&) = default;
};

// What kind of failure kept the store from being read or written: what the
// settings page says of it.
enum class PeerStoreFault : std::uint8_t {
    Denied,      // the system refused access to the file or its folder
    NotAFile,    // something other than a regular file is at its path
    TooLarge,    // larger than a store may be
    Damaged,     // not JSON, or not the store's shape
    Newer,       // a format version this program does not know
    OverBounds,  // more devices, or longer fields, than a store may hold
    Busy,        // another window held the lock beside it too long
    NoSpace,     // the disk or the user's quota is full
    ReadOnly,    // a read-only file system
    Other,       // another system error; the error's text says which
};

struct PeerStoreFailure {
    DeviceSyncError error;  // e.g. "peer store error: unsupported peer store version"
    PeerStoreFault fault = PeerStoreFault::Other;
    bool writing = false;   // the file was read (or locked) fine, the write failed
};

// A missing file is an empty store. Never blocks on a FIFO or device node.
// `stamp`, when given, receives the stamp of the file that was read.
std::expected<std::vector<PeerRecord>, PeerStoreFailure> read_peer_store(const std::filesystem::path& path,
                                                                         PeerStoreStamp* stamp = nullptr);
// The same with the error alone.
std::expected<std::vector<PeerRecord>, DeviceSyncError> load_peer_store(const std::filesystem::path& path,
                                                                        PeerStoreStamp* stamp = nullptr);

// The stamp of the file at `path` now, without reading it; none when it
// cannot be looked at.
std::optional<PeerStoreStamp> peer_store_stamp(const std::filesystem::path& path);

// Writes through ".peers-{uuid}.tmp", synced, renamed over the file, directory
// synced. On failure the previous file is untouched.
std::expected<void, PeerStoreFailure> write_peer_store(const std::filesystem::path& path,
                                                       const std::vector<PeerRecord>& peers);
// The same with the error alone.
std::expected<void, DeviceSyncError> save_peer_store(const std::filesystem::path& path,
                                                     const std::vector<PeerRecord>& peers);

// The list as the file holds it after update_peer_store.
struct PeerStoreUpdate {
    // What was written, or what was read when there was nothing to write or
    // the write failed.
    std::vector<PeerRecord> peers;
    // Why the write failed; the file is left as it was read.
    std::optional<PeerStoreFailure> write_error;
};

// One change to the store as it is on disk: under the lock beside the file
// (waited for at most a few seconds) the file is read, `change` edits that
// list and returns whether there is anything to write, and the list is then
// written. Fails, with nothing written, when the lock cannot be had or the
// file does not load; a file that does not load is never replaced.
std::expected<PeerStoreUpdate, PeerStoreFailure> update_peer_store(
    const std::filesystem::path& path, const std::function<bool(std::vector<PeerRecord>& peers)>& change);

// What one sync pass learned of one device.
struct PeerSyncOutcome {
    std::string id;
    std::uint64_t at = 0;              // seconds since the epoch when the device's pull and push ended
    std::optional<std::string> error;  // its display text; none when the device synced
};

// The pass's outcomes onto a list read from the store: only the sync fields
// (last_sync_at, last_error) of devices that are still approved there, and
// none over a sync recorded later than the outcome. Pairing, approval and
// revocation are never touched. Returns whether anything changed.
bool apply_sync_outcomes(std::vector<PeerRecord>& peers, const std::vector<PeerSyncOutcome>& outcomes);

// When the store's failure is said.
enum class PeerStoreUse : std::uint8_t {
    Start,    // read when the window opened: the worker ends
    Command,  // read or written for a pairing, approval or revocation, or read again
    PassEnd,  // the outcome of a sync pass could not be stored
};

// What the settings page says of a store that could not be read or written,
// in the user's words: which file, why, and what to do. Never a decoder's
// message.
std::string peer_store_trouble_text(const std::filesystem::path& path, const PeerStoreFailure& failure,
                                    PeerStoreUse use);

// The JSON form of one record, fields in stored order.
nlohmann::ordered_json peer_record_json(const PeerRecord& record);

}  // namespace sarn
