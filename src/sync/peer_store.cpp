/*
 * Keeps the list of paired sync peers as a versioned JSON file in a per-user state directory, and
 * turns its failures into advice for the user. Reading opens the file without blocking, requires a
 * regular file under the size bound, parses it, decodes each record strictly, and rejects other
 * versions or lists beyond the structural bounds. A stamp of device, inode, size and times lets
 * callers notice that the file changed. Writing serialises to a randomly named temporary file
 * beside the store, syncs it, renames it over the store and syncs the directory. update_peer_store
 * holds a lock file next to the store across read, change and write, and every failure carries a
 * fault category and a writing flag that peer_store_trouble_text uses to choose its wording.
 */
#include "sarn/sync/peer_store.h"

#include "file_lock/file_lock.h"
#include "platform_dirs/dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace sarn {
namespace {

using nlohmann::json;

// Wraps the strerror text of an errno value as a peer store error.
DeviceSyncError system_error(int code) { return DeviceSyncError::peer_store(std::strerror(code)); }

// Folds errno values into the coarse categories the trouble text explains; any code not listed
// becomes Other, whose own system text is then shown to the user.
PeerStoreFault fault_of(int code) {
    switch (code) {
        case EACCES:
        case EPERM: return PeerStoreFault::Denied;
        case ENOSPC:
        case EDQUOT: return PeerStoreFault::NoSpace;
        case EROFS: return PeerStoreFault::ReadOnly;
        case EISDIR:
        case ENOTDIR: return PeerStoreFault::NotAFile;
        default: return PeerStoreFault::Other;
    }
}

// The two errno variants differ only in the writing flag, which later picks "read from" or "saved
// to" in the message.
PeerStoreFailure read_failure(int code) { return PeerStoreFailure{system_error(code), fault_of(code), false}; }
PeerStoreFailure write_failure(int code) { return PeerStoreFailure{system_error(code), fault_of(code), true}; }
// For failures that have no errno, such as a damaged or oversized file, the caller names the
// fault; these always count as reading.
PeerStoreFailure read_failure(std::string text, PeerStoreFault fault) {
    return PeerStoreFailure{DeviceSyncError::peer_store(std::move(text)), fault, false};
}

// Another window holds the lock only while it reads and replaces the file;
// wait that long, but never hang the worker on a holder that does not let go.
constexpr std::chrono::seconds kLockWait{5};

// Times become nanoseconds since the epoch, e.g. 2 s and 5 ns give 2000000005. Device and inode
// are kept too, so a store replaced by rename shows a new inode even when size and times happen to
// match.
PeerStoreStamp stamp_of(const struct stat& info) {
    PeerStoreStamp stamp;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.size = static_cast<std::int64_t>(info.st_size);
    stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return stamp;
}

// The store's directory, created when missing, private to the user.
std::expected<void, PeerStoreFailure> private_directory(const std::filesystem::path& directory) {
    // The error_code form turns a failure into a value instead of an exception; an existing
    // directory is not an error.
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return std::unexpected(PeerStoreFailure{DeviceSyncError::peer_store(ec.message()), fault_of(ec.value()), true});
    // The mode is set on every call, also on a directory that already existed, but only on the
    // last component; parents created above keep their default mode.
    if (::chmod(directory.c_str(), 0700) != 0) return std::unexpected(write_failure(errno));
    return {};
}

// A JSON decoding failure with the library's own wording where it has one.
struct DecodeFailure {
    std::string message;
};

// Returns a reference into the object, valid only while that object lives; a missing key throws
// with the key's name.
const json& required(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw DecodeFailure{std::string("missing field `") + key + "`"};
    return *it;
}

std::string as_string(const json& value, const char* key) {
    if (!value.is_string()) throw DecodeFailure{std::string("invalid type for `") + key + "`, expected a string"};
    return value.get<std::string>();
}

// nlohmann marks only non-negative integer literals as unsigned, so -1 or 1.5 are rejected here
// rather than converted.
std::uint64_t as_unsigned(const json& value, const char* key) {
    if (!value.is_number_unsigned()) {
        throw DecodeFailure{std::string("invalid type for `") + key + "`, expected an unsigned integer"};
    }
    return value.get<std::uint64_t>();
}

// An absent key and an explicit null both mean "not set"; any other value must be an unsigned
// integer.
std::optional<std::uint64_t> optional_unsigned(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return as_unsigned(*it, key);
}

PeerDescriptor decode_descriptor(const json& value) {
    if (!value.is_object()) throw DecodeFailure{"invalid type for `descriptor`, expected an object"};
    PeerDescriptor d;
    d.public_key = as_string(required(value, "public_key"), "public_key");
    const json& addresses = required(value, "addresses");
    if (!addresses.is_array()) throw DecodeFailure{"invalid type for `addresses`, expected an array"};
    // Every element must be a string; the error names the array, not the element's position.
    for (const json& address : addresses) d.addresses.push_back(as_string(address, "addresses"));
    const json& port = required(value, "port");
    if (!port.is_number_integer()) throw DecodeFailure{"invalid type for `port`, expected an integer"};
    d.port = port.get<std::int64_t>();
    return d;
}

// id, name, descriptor and approved_at are required; pending_approval keeps the record's default
// when it is absent or null, matching the explicit nulls written by peer_record_json.
PeerRecord decode_record(const json& value) {
    if (!value.is_object()) throw DecodeFailure{"invalid type for a peer record, expected an object"};
    PeerRecord r;
    r.id = as_string(required(value, "id"), "id");
    r.name = as_string(required(value, "name"), "name");
    r.descriptor = decode_descriptor(required(value, "descriptor"));
    r.approved_at = as_unsigned(required(value, "approved_at"), "approved_at");
    if (auto it = value.find("pending_approval"); it != value.end() && !it->is_null()) {
        if (!it->is_boolean()) throw DecodeFailure{"invalid type for `pending_approval`, expected a boolean"};
        r.pending_approval = it->get<bool>();
    }
    r.revoked_at = optional_unsigned(value, "revoked_at");
    r.last_sync_at = optional_unsigned(value, "last_sync_at");
    if (auto it = value.find("last_error"); it != value.end() && !it->is_null()) {
        r.last_error = as_string(*it, "last_error");
    }
    return r;
}

// Runs after decoding, so a file can parse cleanly and still be refused; an empty address string
// fails as surely as an overlong one.
bool within_bounds(const std::vector<PeerRecord>& peers) {
    if (peers.size() > kPeerStoreMaxRecords) return false;
    for (const PeerRecord& r : peers) {
        if (r.id.size() > kPeerStoreMaxFieldBytes || r.name.size() > kPeerStoreMaxFieldBytes ||
            r.descriptor.public_key.size() > kPeerStoreMaxFieldBytes) {
            return false;
        }
        if (r.descriptor.addresses.size() > kPeerStoreMaxAddresses) return false;
        for (const std::string& address : r.descriptor.addresses) {
            if (address.empty() || address.size() > kPeerStoreMaxAddressBytes) return false;
        }
    }
    return true;
}

// A UUID's text form is 36 characters, plus one for the terminating NUL.
std::string random_uuid() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

// Loops over partial writes and retries on EINTR; on failure errno is left from the failing write
// for the caller to read.
bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// XDG_STATE_HOME wins whenever it is set; otherwise the platform state directory is used, and with
// neither there is no path at all.
std::expected<std::filesystem::path, DeviceSyncError> default_peer_store_path() {
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME")) {
        base = state;
    } else if (auto state_dir = platform_dirs::state_dir()) {
        base = *state_dir;
    } else {
        return std::unexpected(DeviceSyncError::peer_store("no private state directory is available"));
    }
    return base / "vorn-sarn" / "grayjay-peers.json";
}

// A missing file yields the same default stamp that read_peer_store stores for a missing file, so
// the two compare equal; any other stat error yields no stamp.
std::optional<PeerStoreStamp> peer_store_stamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return PeerStoreStamp{};
        return std::nullopt;
    }
    return stamp_of(info);
}

// Same as read_peer_store but drops the fault category and writing flag, keeping only the error.
std::expected<std::vector<PeerRecord>, DeviceSyncError> load_peer_store(const std::filesystem::path& path,
                                                                        PeerStoreStamp* stamp) {
    auto read = read_peer_store(path, stamp);
    if (!read) return std::unexpected(std::move(read.error().error));
    return std::move(*read);
}

// A missing file is an empty list, not an error, so the first run needs no special case.
std::expected<std::vector<PeerRecord>, PeerStoreFailure> read_peer_store(const std::filesystem::path& path,
                                                                         PeerStoreStamp* stamp) {
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            if (stamp != nullptr) *stamp = PeerStoreStamp{};
            return std::vector<PeerRecord>{};
        }
        return std::unexpected(read_failure(errno));
    }
    // Closes the descriptor on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(read_failure(errno));
    // fstat on the opened descriptor checks the very file that will be read, not whatever the path
    // names a moment later.
    if (!S_ISREG(info.st_mode)) return std::unexpected(read_failure("invalid peer store", PeerStoreFault::NotAFile));
    // Checked before allocating, so an enormous file is refused without reserving memory for it.
    if (static_cast<std::uint64_t>(info.st_size) > kPeerStoreMaxBytes) {
        return std::unexpected(read_failure("invalid peer store", PeerStoreFault::TooLarge));
    }
    // Taken from the fstat before reading, and handed to the caller only if the whole read
    // succeeds.
    const PeerStoreStamp read_stamp = stamp_of(info);

    // Sized by the file, plus one byte to notice a file that grew; never more
    // than the bound plus one byte.
    std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t used = 0;
    // Example: a 100-byte file gives a 101-byte buffer; reads return 100 then 0, so used is 100.
    // If the file grew to 150 meanwhile, used reaches 101, the buffer doubles to 202, capped at
    // the bound plus one, and reading continues. Once the buffer is past the bound and full, the
    // loop stops with used one past the bound.
    for (;;) {
        if (used == content.size()) {
            if (content.size() > kPeerStoreMaxBytes) break;
            content.resize(std::min(content.size() * 2, kPeerStoreMaxBytes + 1));
        }
        ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(read_failure(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // Only a read that filled the extra byte past the bound lands here.
    if (used > kPeerStoreMaxBytes) return std::unexpected(read_failure("invalid peer store", PeerStoreFault::TooLarge));
    content.resize(used);

    json document;
    try {
        // Any syntax error, including an empty file, is reported as Damaged with the library's
        // message.
        document = json::parse(content);
    } catch (const json::exception& e) {
        return std::unexpected(read_failure(e.what(), PeerStoreFault::Damaged));
    }

    std::vector<PeerRecord> peers;
    std::int64_t version = 0;
    try {
        if (!document.is_object()) throw DecodeFailure{"invalid type for the peer store, expected an object"};
        const json& v = required(document, "version");
        if (!v.is_number_integer()) throw DecodeFailure{"invalid type for `version`, expected an integer"};
        version = v.get<std::int64_t>();
        const json& list = required(document, "peers");
        if (!list.is_array()) throw DecodeFailure{"invalid type for `peers`, expected an array"};
        // Capped so that a long list in the file cannot reserve more slots than a valid store may
        // hold.
        peers.reserve(std::min(list.size(), kPeerStoreMaxRecords));
        for (const json& item : list) peers.push_back(decode_record(item));
    } catch (const DecodeFailure& failure) {
        return std::unexpected(read_failure(failure.message, PeerStoreFault::Damaged));
    } catch (const json::exception& e) {
        return std::unexpected(read_failure(e.what(), PeerStoreFault::Damaged));
    }
    // The version is judged only after every record decoded, so a newer file whose records no
    // longer match this layout is reported as Damaged, not Newer.
    if (version != 1) return std::unexpected(read_failure("unsupported peer store version", PeerStoreFault::Newer));
    if (!within_bounds(peers)) {
        return std::unexpected(read_failure("peer store exceeds its structural bounds", PeerStoreFault::OverBounds));
    }
    // On any failure above, the caller's stamp is left untouched.
    if (stamp != nullptr) *stamp = read_stamp;
    return peers;
}

// ordered_json keeps insertion order, so fields are written in this fixed order; unset optionals
// are written as explicit nulls, which decode_record reads back as unset.
nlohmann::ordered_json peer_record_json(const PeerRecord& r) {
    nlohmann::ordered_json descriptor;
    descriptor["public_key"] = r.descriptor.public_key;
    descriptor["addresses"] = r.descriptor.addresses;
    descriptor["port"] = r.descriptor.port;
    nlohmann::ordered_json out;
    out["id"] = r.id;
    out["name"] = r.name;
    out["descriptor"] = std::move(descriptor);
    out["approved_at"] = r.approved_at;
    out["pending_approval"] = r.pending_approval;
    out["revoked_at"] = r.revoked_at ? nlohmann::ordered_json(*r.revoked_at) : nlohmann::ordered_json(nullptr);
    out["last_sync_at"] = r.last_sync_at ? nlohmann::ordered_json(*r.last_sync_at) : nlohmann::ordered_json(nullptr);
    out["last_error"] = r.last_error ? nlohmann::ordered_json(*r.last_error) : nlohmann::ordered_json(nullptr);
    return out;
}

// Same as write_peer_store but drops the fault category and writing flag.
std::expected<void, DeviceSyncError> save_peer_store(const std::filesystem::path& path,
                                                     const std::vector<PeerRecord>& peers) {
    auto written = write_peer_store(path, peers);
    if (!written) return std::unexpected(std::move(written.error().error));
    return {};
}

std::expected<void, PeerStoreFailure> write_peer_store(const std::filesystem::path& path,
                                                       const std::vector<PeerRecord>& peers) {
    const std::filesystem::path directory = path.parent_path();
    // A bare file name such as "peers.json" has an empty parent path and is refused.
    if (directory.empty()) {
        return std::unexpected(
            PeerStoreFailure{DeviceSyncError::peer_store("peer store has no parent"), PeerStoreFault::Other, true});
    }
    if (auto made = private_directory(directory); !made) return std::unexpected(made.error());

    std::string text;
    try {
        nlohmann::ordered_json document;
        document["version"] = 1;
        document["peers"] = nlohmann::ordered_json::array();
        for (const PeerRecord& r : peers) document["peers"].push_back(peer_record_json(r));
        // Indented by two spaces; dump throws a type_error on strings that are not valid UTF-8,
        // which is caught below.
        text = document.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(PeerStoreFailure{DeviceSyncError::peer_store(e.what()), PeerStoreFault::Other, true});
    }

    // Placed in the same directory so the rename stays on one file system; the random name with
    // O_EXCL never reuses an existing file, and the leading dot hides it.
    const std::filesystem::path temporary = directory / (".peers-" + random_uuid() + ".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(write_failure(errno));
    // Keeps the first errno; later steps are skipped once a failure is set, except close, which
    // always runs.
    int failure = 0;
    if (!write_all(fd, text) || ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    // rename replaces the store in one step, so a reader sees either the old file or the new one,
    // never a partial write.
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
    if (failure == 0) {
        // Syncing the directory makes the rename itself durable, not just the file's contents.
        int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0 || ::fsync(dir_fd) != 0) failure = errno;
        if (dir_fd >= 0) ::close(dir_fd);
    }
    // If only the directory sync failed, the rename has already happened: the new file is in place
    // although a failure is returned, and the unlink finds nothing.
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(write_failure(failure));
    }
    return {};
}

// Reads, changes and writes under a lock file beside the store, so concurrent windows each start
// from the other's latest write.
std::expected<PeerStoreUpdate, PeerStoreFailure> update_peer_store(
    const std::filesystem::path& path, const std::function<bool(std::vector<PeerRecord>& peers)>& change) {
    const std::filesystem::path directory = path.parent_path();
    if (directory.empty()) {
        return std::unexpected(
            PeerStoreFailure{DeviceSyncError::peer_store("peer store has no parent"), PeerStoreFault::Other, false});
    }
    if (auto made = private_directory(directory); !made) return std::unexpected(made.error());
    // The lock object lives until this function returns, covering the read, the change and the
    // write below.
    auto lock = file_lock::FileLock::acquire(path.string() + ".lock", kLockWait);
    if (!lock) {
        // A timeout is reported as Busy so the user is told to wait instead of being shown a
        // system error.
        if (lock.error().timed_out) {
            return std::unexpected(read_failure("another window is still writing the paired devices", PeerStoreFault::Busy));
        }
        return std::unexpected(PeerStoreFailure{DeviceSyncError::peer_store(lock.error().code.message()),
                                                fault_of(lock.error().code.value()), true});
    }
    auto read = read_peer_store(path);
    if (!read) return std::unexpected(read.error());
    // Changes a copy, so the list as read is still at hand to return if the change declines or the
    // write fails.
    std::vector<PeerRecord> changed = *read;
    // A change that reports nothing altered skips the write entirely.
    if (!change(changed)) return PeerStoreUpdate{std::move(*read), std::nullopt};
    // A failed write is not an error result: the caller gets the list as it is on disk together
    // with the failure.
    if (auto saved = write_peer_store(path, changed); !saved) return PeerStoreUpdate{std::move(*read), saved.error()};
    return PeerStoreUpdate{std::move(changed), std::nullopt};
}

// Only approved records take outcomes; several outcomes for one id apply in order, each judged
// against the record as left by the previous one.
bool apply_sync_outcomes(std::vector<PeerRecord>& peers, const std::vector<PeerSyncOutcome>& outcomes) {
    bool changed = false;
    for (const PeerSyncOutcome& outcome : outcomes) {
        auto record = std::find_if(peers.begin(), peers.end(),
                                   [&](const PeerRecord& r) { return r.id == outcome.id && r.is_approved(); });
        if (record == peers.end()) continue;
        // Another window synced the device after this one did: its word stands.
        if (record->last_sync_at && *record->last_sync_at > outcome.at) continue;
        const PeerRecord before = *record;
        // An error leaves last_sync_at alone, so the last successful time stays beside the newer
        // error.
        if (outcome.error) {
            record->last_error = outcome.error;
        } else {
            record->last_sync_at = outcome.at;
            record->last_error.reset();
        }
        // Reports a change only when the record really differs, so an outcome identical to what is
        // stored causes no write.
        changed = changed || *record != before;
    }
    return changed;
}

// Builds one message from the failure's cause and a suggested action, shaped by the phase the
// store was used in.
std::string peer_store_trouble_text(const std::filesystem::path& path, const PeerStoreFailure& failure,
                                    PeerStoreUse use) {
    std::string why;
    std::string todo;
    switch (failure.fault) {
        case PeerStoreFault::Denied:
            why = "permission was denied";
            todo = "Give your user read and write access to that file and its folder";
            break;
        case PeerStoreFault::NotAFile:
            why = "something other than a file is in its place";
            todo = "Move that away so that a new list can be written";
            break;
        case PeerStoreFault::TooLarge:
            why = "it is far larger than a list of devices can be";
            todo = "Move the file away to start a new list; your devices will need pairing again";
            break;
        case PeerStoreFault::Damaged:
            why = "its contents are damaged";
            todo = "Move the file away to start a new list; your devices will need pairing again";
            break;
        case PeerStoreFault::Newer:
            why = "it was written by a newer version of Sarn";
            todo = "Use that newer version, or move the file away to start a new list";
            break;
        case PeerStoreFault::OverBounds:
            why = "it holds more devices, or longer entries, than a list may";
            todo = "Move the file away to start a new list; your devices will need pairing again";
            break;
        case PeerStoreFault::Busy:
            why = "another Sarn window kept it locked";
            todo = "Wait until the other window is done";
            break;
        case PeerStoreFault::NoSpace:
            why = "the disk is full";
            todo = "Free some disk space";
            break;
        case PeerStoreFault::ReadOnly:
            why = "the disk is read-only";
            todo = "Make that folder writable";
            break;
        case PeerStoreFault::Other: {
            // A system error's own text, e.g. "Input/output error", in lower case.
            why = failure.error.text;
            // Lowers only a leading capital followed by a non-capital, e.g. "Input/output error"
            // becomes "input/output error" while a text opening with two capitals keeps its case.
            if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z' && (why.size() < 2 || !(why[1] >= 'A' && why[1] <= 'Z'))) {
                why[0] = static_cast<char>(why[0] - 'A' + 'a');
            }
            todo = "Check that file and its folder";
            break;
        }
    }
    const std::string file = path.string();
    // Start always says "read from" whatever the writing flag says; PassEnd falls through to the
    // message after the switch.
    switch (use) {
        case PeerStoreUse::Start:
            return fmt::format("The list of paired devices could not be read from {}: {}. The file was left as it is. "
                               "{}. Then reopen Sarn.",
                               file, why, todo);
        case PeerStoreUse::Command:
            return fmt::format("The list of paired devices could not be {} {}: {}. Nothing was changed in it. {}. "
                               "Then try again.",
                               failure.writing ? "saved to" : "read from", file, why, todo);
        case PeerStoreUse::PassEnd: break;
    }
    return fmt::format("The sync pass ended, but when each device synced could not be {} {}: {}. The file was left "
                       "as it is. {}. Then press Sync now.",
                       failure.writing ? "saved to" : "recorded in", file, why, todo);
}

}  // namespace sarn
