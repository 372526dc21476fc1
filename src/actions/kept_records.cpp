/*
 * Keeps the kept videos and channels in one versioned JSON file, with a millisecond time per
 * record and a record of the ids let go of. open_in reads the file once. Each save stamps the new
 * records against the previous ones and then writes, either on the calling thread or as a job of
 * an ordered writer thread. Every write takes a lock beside the file, reads what is on disk, moves
 * an unreadable file aside, merges disk with ours by record time and replaces the file atomically.
 * take_write_failure, land_writes and take_set_aside report the outcomes back to the interface
 * thread.
 */
#include "sarn/actions/kept_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "atomic_file/atomic_file.h"
#include "file_lock/file_lock.h"
#include "set_aside/set_aside.h"
#include "json_reader/reader.h"
#include "json_reader/text.h"
#include "unique_fd/unique_fd.h"
#include "vorn_log/log.h"

namespace sarn {

namespace {

using json_reader::Reader;
using json_reader::Result;

// The position of each name is the index read_struct passes to the field callback;
// decode_kept_records relies on it (0 the version, 1 the videos, any other the channels).
constexpr std::array<std::string_view, 3> kFileFields = {"version", "videos", "channels"};
// The fields from "kept_at" on may be absent.
constexpr std::array<std::string_view, 16> kVideoFields = {
    "id",    "title",     "dearrow_title", "channel_id", "channel_name", "channel_seed",  "channel_avatar_url",
    "views", "published", "duration",      "likes",      "seed",         "thumbnail_url", "live",
    "kept_at", "known_zeros"};
// The index of "kept_at": of the 16 video fields the first 14 (indices 0 to 13) are required, and
// "kept_at" and "known_zeros" may be absent.
constexpr std::size_t kVideoOptionalFrom = 14;
// The counts a video may hold as unknown. In the file an unknown one is
// written as 0 (what an earlier build wrote, and reads, for a count it did
// not know), and a 0 that is a true count is named in "known_zeros"; a 0
// that is not named there (every 0 of an earlier build's file) reads as
// unknown.
constexpr std::string_view kDurationName = "duration";
// Each name is both the field key written and the entry listed in "known_zeros", so encoding and
// count_or_unknown must use the same text.
constexpr std::string_view kLikesName = "likes";
// Only the last field, "kept_at", may be absent; read_channel passes size() - 1 = 7 as the first
// optional index.
constexpr std::array<std::string_view, 8> kChannelFields = {"id",       "name", "handle",     "subscribers",
                                                            "verified", "seed", "avatar_url", "kept_at"};
// The lock file sits beside the data file: "<path>.lock".
constexpr std::string_view kLockSuffix = ".lock";
// Label given to set_aside when naming the moved unreadable file.
constexpr std::string_view kSetAsideLabel = "unreadable";
// Another instance holds the lock only while it writes.
constexpr std::chrono::seconds kLockWait{5};

// ---- writing ----

void field(std::string& out, std::string_view name, std::string_view text, bool first = false) {
    // Only the first field of an object passes `first`, so no comma precedes the opening brace's
    // first member.
    if (!first) out += ',';
    json_reader::append_json_string(out, name);
    out += ':';
    json_reader::append_json_string(out, text);
}

// The numeric overload always prepends a comma, so it can never open an object.
void field(std::string& out, std::string_view name, std::uint64_t number) {
    out += ',';
    json_reader::append_json_string(out, name);
    out += ':';
    out += std::to_string(number);
}

// Writes a JSON boolean; like the numeric field, it never comes first.
void flag(std::string& out, std::string_view name, bool value) {
    out += ',';
    json_reader::append_json_string(out, name);
    out += value ? ":true" : ":false";
}

// "kept_at" is written only when a time exists for the id, matching the reader, which treats it as
// optional.
void time_of(std::string& out, const std::map<std::string, std::uint64_t, std::less<>>& times, std::string_view id) {
    if (const auto found = times.find(id); found != times.end()) field(out, "kept_at", found->second);
}

// "known_zeros": the counts whose 0 is a true count; left out when none is.
void known_zeros_of(std::string& out, const Video& video) {
    // A comparison of an optional count with 0u holds only when the count is known and zero. So an
    // unknown duration is written as 0 and left out of the list (it reads back as unknown), while
    // a known 0 is written as 0 and listed (it reads back as 0).
    std::vector<std::string_view> names;
    if (video.duration == 0u) names.push_back(kDurationName);
    if (video.likes == 0u) names.push_back(kLikesName);
    if (names.empty()) return;
    out += ",\"known_zeros\":[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        json_reader::append_json_string(out, names[i]);
    }
    out += ']';
}

// ---- reading ----

template <class T, class Set>
Result<void> take(Result<T> value, Set&& set) {
    // Passes a read error on unchanged; otherwise the value goes to the setter. This keeps each
    // reader below to one line.
    if (!value) return std::unexpected(std::move(value.error()));
    set(std::move(*value));
    return {};
}

Result<void> read_text(Reader& r, std::string& out) {
    return take(r.read_string(), [&](std::string v) { out = std::move(v); });
}

Result<void> read_count(Reader& r, std::uint64_t& out) {
    return take(r.read_u64(), [&](std::uint64_t v) { out = v; });
}

Result<void> read_flag(Reader& r, bool& out) {
    return take(r.read_bool(), [&](bool v) { out = v; });
}

Result<void> read_optional_text(Reader& r, std::optional<std::string>& out) {
    // A value starting with 'n' is taken as JSON null and consumed by read_unit. Anything else
    // must be a string.
    if (r.peek_after_whitespace() == std::optional<unsigned char>('n')) {
        out.reset();
        return r.read_unit();
    }
    return take(r.read_string(), [&](std::string v) { out = std::move(v); });
}

// The time travels beside the record because the record types hold none. read_list moves it into a
// time map keyed by id.
template <class Record>
struct Timed {
    Record record;
    std::optional<std::uint64_t> kept_at;
};

Result<void> read_time(Reader& r, std::optional<std::uint64_t>& out) {
    return take(r.read_u64(), [&](std::uint64_t v) { out = v; });
}

// A JSON array, each element read by `read_one`.
template <class ReadOne>
Result<void> read_sequence(Reader& r, ReadOne read_one) {
    // The array is checked and opened by hand so that the nesting depth is counted around the
    // elements. has_next_element handles the separating commas and the closing bracket.
    const auto next = r.peek_after_whitespace();
    if (!next) return std::unexpected(r.peek_error(json_reader::message::kEofWhileParsingValue));
    if (*next != '[') return std::unexpected(r.fix(r.peek_invalid_type("a sequence")));
    if (auto depth = r.enter_nesting(); !depth) return depth;
    r.eat();
    bool first = true;
    for (;;) {
        auto more = r.has_next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto read = read_one(r); !read) return read;
    }
    r.leave_nesting();
    return r.end_seq();
}

// The names listed in "known_zeros"; names of counts this build does not
// know are skipped.
Result<void> read_names(Reader& r, std::set<std::string, std::less<>>& out) {
    // Every listed name is stored, but only the duration and likes names are ever looked up, so
    // any other name has no effect.
    return read_sequence(r, [&](Reader& element) {
        return take(element.read_string(), [&](std::string name) { out.insert(std::move(name)); });
    });
}

template <class Count>
std::optional<Count> count_or_unknown(Count stored, std::string_view name,
                                      const std::set<std::string, std::less<>>& known_zeros) {
    // Examples: a stored 0 not listed reads as unknown; a stored 0 listed reads as 0; a stored 7
    // reads as 7 whether listed or not.
    if (stored == 0 && !known_zeros.contains(name)) return std::nullopt;
    return stored;
}

// Duration and likes are read into temporaries and resolved only after the whole object is read,
// because "known_zeros" may come after them.
Result<Timed<Video>> read_video(Reader& r) {
    Video v;
    std::optional<std::uint64_t> kept_at;
    std::uint64_t duration = 0;
    std::uint64_t likes = 0;
    std::set<std::string, std::less<>> known_zeros;
    const json_reader::StructShape shape{"struct KeptVideo", kVideoFields, kVideoOptionalFrom};
    auto done = r.read_struct(shape, [&](std::size_t i, Reader& f) -> Result<void> {
        switch (i) {
            case 0: return read_text(f, v.id);
            case 1: return read_text(f, v.title);
            case 2: return read_optional_text(f, v.dearrow_title);
            case 3: return read_text(f, v.channel_id);
            case 4: return read_text(f, v.channel_name);
            case 5: return read_text(f, v.channel_seed);
            case 6: return read_text(f, v.channel_avatar_url);
            case 7: return read_count(f, v.views);
            case 8: return read_text(f, v.published);
            case 9: return read_count(f, duration);
            case 10: return read_count(f, likes);
            case 11: return read_text(f, v.seed);
            case 12: return read_text(f, v.thumbnail_url);
            case 13: return read_flag(f, v.live);
            case 14: return read_time(f, kept_at);
            default: return read_names(f, known_zeros);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    // Checked before the narrowing cast, so a value such as 4294967296 is rejected instead of
    // wrapping to 0.
    if (duration > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(r.fix(json_reader::Error::custom("duration out of range")));
    }
    // Ids key the duplicate check, the time maps and the merge, so an empty id makes the whole
    // file fail to decode.
    if (v.id.empty()) return std::unexpected(r.fix(json_reader::Error::custom("a video without an id")));
    v.duration = count_or_unknown(static_cast<std::uint32_t>(duration), kDurationName, known_zeros);
    v.likes = count_or_unknown(likes, kLikesName, known_zeros);
    return Timed<Video>{std::move(v), kept_at};
}

Result<Timed<Channel>> read_channel(Reader& r) {
    Channel c;
    std::optional<std::uint64_t> kept_at;
    // read_channel reads the fields by the same index scheme as read_video. A channel has no
    // unknown counts, so nothing is resolved afterwards.
    const json_reader::StructShape shape{"struct KeptChannel", kChannelFields, kChannelFields.size() - 1};
    auto done = r.read_struct(shape, [&](std::size_t i, Reader& f) -> Result<void> {
        switch (i) {
            case 0: return read_text(f, c.id);
            case 1: return read_text(f, c.name);
            case 2: return read_text(f, c.handle);
            case 3: return read_count(f, c.subscribers);
            case 4: return read_flag(f, c.verified);
            case 5: return read_text(f, c.seed);
            case 6: return read_text(f, c.avatar_url);
            default: return read_time(f, kept_at);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (c.id.empty()) return std::unexpected(r.fix(json_reader::Error::custom("a channel without an id")));
    return Timed<Channel>{std::move(c), kept_at};
}

// A JSON array of records; a later record of an id already read is dropped.
template <class Record, class ReadOne>
Result<void> read_list(Reader& r, std::vector<Record>& out, std::map<std::string, std::uint64_t, std::less<>>* times,
                       ReadOne read_one) {
    // The first record of an id wins. A later record with the same id is dropped together with its
    // kept_at; with two videos "a", the second is ignored entirely.
    std::set<std::string, std::less<>> seen;
    return read_sequence(r, [&](Reader& element) -> Result<void> {
        auto record = read_one(element);
        if (!record) return std::unexpected(std::move(record.error()));
        if (!seen.insert(record->record.id).second) return {};
        // A null times pointer reads the records without their times. A record without kept_at
        // leaves no entry.
        if (times != nullptr && record->kept_at) times->insert_or_assign(record->record.id, *record->kept_at);
        out.push_back(std::move(record->record));
        return {};
    });
}

// Turns an errno value into its standard message text.
std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The whole file: a regular file of bounded size, opened without following a
// link and without blocking on a FIFO. None when there is no file.
std::expected<std::optional<std::string>, std::string> read_file(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a link fail to open, and that is reported as an error rather than as
    // absence. O_NONBLOCK keeps a FIFO from blocking the open. Only ENOENT means there is no file.
    const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (raw < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(errno_text(errno));
    }
    unique_fd::UniqueFd fd(raw);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno_text(errno));
    // The type and size are checked on the opened descriptor, so the checked object is the one
    // that is read.
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    if (static_cast<std::uint64_t>(info.st_size) > kKeptRecordsFileLimit) {
        return std::unexpected(std::string("the file exceeds its size limit"));
    }
    // The buffer starts at the size fstat gave. Whenever it fills, it grows to twice plus 4096,
    // capped at the limit. Example: a file stat'ed at 0 bytes that has since grown gets a
    // 4096-byte buffer on the first pass.
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file may have grown since fstat; read on up to the limit.
            if (bytes.size() >= kKeptRecordsFileLimit) {
                // At the limit, a single extra byte read tells a file that grew past the limit
                // from one that ends exactly at it.
                char probe = 0;
                const ssize_t extra = ::read(fd.get(), &probe, 1);
                if (extra > 0) return std::unexpected(std::string("the file exceeds its size limit"));
                break;
            }
            bytes.resize(std::min<std::size_t>(bytes.size() * 2 + 4096, kKeptRecordsFileLimit));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        // A read interrupted by a signal is retried; any other read error fails the whole read.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text(errno));
        // End of file. The buffer is trimmed to what was read, so a file that shrank since fstat
        // yields only its current bytes.
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return std::optional<std::string>(std::move(bytes));
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Replaces the file atomically with owner-only mode 0600 and creates the parent if needed, so
    // a reader never sees a half-written file.
    auto written = atomic_file::write_creating_parent_with_mode(path, bytes, 0600);
    if (!written) return std::unexpected(fmt::format("{}: {}", path.string(), written.error().message()));
    return {};
}

}  // namespace

// Copies exactly the 14 fields encode_kept_records writes for a video. Every other field of the
// result keeps its default value.
Video kept_fields(const Video& video) {
    Video out;
    out.id = video.id;
    out.title = video.title;
    out.dearrow_title = video.dearrow_title;
    out.channel_id = video.channel_id;
    out.channel_name = video.channel_name;
    out.channel_seed = video.channel_seed;
    out.channel_avatar_url = video.channel_avatar_url;
    out.views = video.views;
    out.published = video.published;
    out.duration = video.duration;
    out.likes = video.likes;
    out.seed = video.seed;
    out.thumbnail_url = video.thumbnail_url;
    out.live = video.live;
    return out;
}

// Copies exactly the seven fields written for a channel. Every other field keeps its default
// value.
Channel kept_fields(const Channel& channel) {
    Channel out;
    out.id = channel.id;
    out.name = channel.name;
    out.handle = channel.handle;
    out.subscribers = channel.subscribers;
    out.verified = channel.verified;
    out.seed = channel.seed;
    out.avatar_url = channel.avatar_url;
    return out;
}

// The output keeps the order of the records, puts one record per line, writes unknown counts as 0
// with "known_zeros" telling true zeros apart, and writes "kept_at" only for ids that have a time.
// The reserve figures are estimates only.
std::string encode_kept_records(const KeptRecords& records, const KeptTimes& times) {
    std::string out;
    out.reserve(64 + records.videos.size() * 400 + records.channels.size() * 200);
    out += "{\"version\":";
    out += std::to_string(kKeptRecordsVersion);
    out += ",\"videos\":[";
    for (std::size_t i = 0; i < records.videos.size(); ++i) {
        const Video& v = records.videos[i];
        out += i == 0 ? "\n{" : ",\n{";
        field(out, "id", v.id, true);
        field(out, "title", v.title);
        out += ",\"dearrow_title\":";
        if (v.dearrow_title) {
            json_reader::append_json_string(out, *v.dearrow_title);
        } else {
            out += "null";
        }
        field(out, "channel_id", v.channel_id);
        field(out, "channel_name", v.channel_name);
        field(out, "channel_seed", v.channel_seed);
        field(out, "channel_avatar_url", v.channel_avatar_url);
        field(out, "views", v.views);
        field(out, "published", v.published);
        // An unknown duration is written as 0. known_zeros_of below decides whether that 0 reads
        // back as a count.
        field(out, kDurationName, std::uint64_t{v.duration.value_or(0)});
        field(out, kLikesName, v.likes.value_or(0));
        field(out, "seed", v.seed);
        field(out, "thumbnail_url", v.thumbnail_url);
        flag(out, "live", v.live);
        time_of(out, times.videos, v.id);
        known_zeros_of(out, v);
        out += '}';
    }
    out += "],\"channels\":[";
    for (std::size_t i = 0; i < records.channels.size(); ++i) {
        const Channel& c = records.channels[i];
        out += i == 0 ? "\n{" : ",\n{";
        field(out, "id", c.id, true);
        field(out, "name", c.name);
        field(out, "handle", c.handle);
        field(out, "subscribers", c.subscribers);
        flag(out, "verified", c.verified);
        field(out, "seed", c.seed);
        field(out, "avatar_url", c.avatar_url);
        time_of(out, times.channels, c.id);
        out += '}';
    }
    out += "]}\n";
    return out;
}

// The version must equal kKeptRecordsVersion exactly. The times reach the caller only when the
// whole decode succeeds, so a failure leaves *times untouched.
std::expected<KeptRecords, std::string> decode_kept_records(std::string_view text, KeptTimes* times) {
    KeptRecords records;
    KeptTimes read_times;
    std::uint64_t version = 0;
    auto decoded = Reader::decode(text, [&](Reader& reader) -> Result<void> {
        return reader.read_struct({"struct KeptRecords", kFileFields}, [&](std::size_t i, Reader& r) -> Result<void> {
            if (i == 0) {
                if (auto read = read_count(r, version); !read) return read;
                // A file of any other version does not decode. write_merged then moves it aside
                // like any other unreadable file.
                if (version != kKeptRecordsVersion) {
                    return std::unexpected(r.fix(json_reader::Error::custom(
                        fmt::format("version {} is not {}", version, kKeptRecordsVersion))));
                }
                return {};
            }
            if (i == 1) return read_list(r, records.videos, &read_times.videos, read_video);
            return read_list(r, records.channels, &read_times.channels, read_channel);
        });
    });
    if (!decoded) return std::unexpected(decoded.error().text());
    if (times != nullptr) *times = std::move(read_times);
    return records;
}

namespace {

using TimeMap = std::map<std::string, std::uint64_t, std::less<>>;

// A missing time counts as 0. In a merge where neither side has a time, 0 >= 0 holds and ours
// wins.
std::uint64_t time_in(const TimeMap& times, std::string_view id) {
    const auto found = times.find(id);
    return found == times.end() ? 0 : found->second;
}

// Copies the time only when the source has one, so a record can leave the merge without a time.
void set_time(TimeMap& times, const std::string& id, const TimeMap& from) {
    if (const auto found = from.find(id); found != from.end()) times.insert_or_assign(id, found->second);
}

// One list of the merge (videos or channels).
template <class Record>
void merge_list(const std::vector<Record>& ours, const TimeMap& our_times, const std::vector<Record>& disk,
                const TimeMap& disk_times, const TimeMap& dropped, std::vector<Record>& out, TimeMap& out_times) {
    // The output holds our records first, in our order, followed by records that exist only on
    // disk. When both sides hold an id, the record with the later time is the base and the other
    // is passed to fill_unknown_fields; a tie goes to ours. Example: ours at 100 and disk at 200
    // take disk's record and disk's time 200.
    std::unordered_map<std::string_view, const Record*> on_disk;
    on_disk.reserve(disk.size());
    for (const Record& record : disk) on_disk.emplace(record.id, &record);
    std::set<std::string_view> taken;
    for (const Record& record : ours) {
        // A duplicate id within ours is skipped, and `taken` also keeps the disk pass from adding
        // an id again.
        if (!taken.insert(record.id).second) continue;
        const auto found = on_disk.find(record.id);
        if (found == on_disk.end()) {
            out.push_back(record);
            set_time(out_times, record.id, our_times);
            continue;
        }
        const Record& theirs = *found->second;
        const bool ours_newer = time_in(our_times, record.id) >= time_in(disk_times, record.id);
        Record merged = ours_newer ? record : theirs;
        fill_unknown_fields(merged, ours_newer ? theirs : record);
        out.push_back(std::move(merged));
        set_time(out_times, record.id, ours_newer ? our_times : disk_times);
    }
    for (const Record& record : disk) {
        if (!taken.insert(record.id).second) continue;
        const auto let_go = dropped.find(record.id);
        // A disk-only record that we let go of at or after its disk time stays out. Example: let
        // go of at 500, a disk time of 400 is left out, while 600 (kept again elsewhere later)
        // stays. A disk record with no time counts as 0 and is always left out once dropped.
        if (let_go != dropped.end() && time_in(disk_times, record.id) <= let_go->second) continue;
        out.push_back(record);
        set_time(out_times, record.id, disk_times);
    }
}

// The records of a list that differ from (or are missing in) `before` get
// `now`; the others keep their time. The ids `before` holds and `after` does
// not are let go of at `now`; those `after` holds are not let go of.
template <class Record>
void stamp(const std::vector<Record>& before, const TimeMap& before_times, const std::vector<Record>& after,
           std::uint64_t now, TimeMap& times, TimeMap& dropped) {
    // Example: before {a, b}, after {a changed, c}. Then a and c get `now`, and b is let go of at
    // `now`. An unchanged record keeps its earlier time, or stays without one if it had none.
    std::unordered_map<std::string_view, const Record*> earlier;
    earlier.reserve(before.size());
    for (const Record& record : before) earlier.emplace(record.id, &record);
    TimeMap next;
    std::set<std::string_view> kept;
    for (const Record& record : after) {
        kept.insert(record.id);
        // Keeping an id again cancels an earlier letting go, so merge_list does not filter it out
        // later.
        dropped.erase(record.id);
        const auto found = earlier.find(record.id);
        // Uses the record's equality operator, so any field difference counts as a change.
        if (found != earlier.end() && *found->second == record) {
            set_time(next, record.id, before_times);
        } else {
            next.insert_or_assign(record.id, now);
        }
    }
    for (const Record& record : before) {
        if (!kept.contains(record.id)) dropped.insert_or_assign(record.id, now);
    }
    // The map is replaced whole, so ids no longer held lose their times; only `dropped` remembers
    // them.
    times = std::move(next);
}

// A lock timeout gets its own message because it has no system error code worth showing.
std::string text_of(const file_lock::LockError& error) {
    if (error.timed_out) return "another instance is still writing the kept records";
    return error.code.message();
}

}  // namespace

// Videos and channels merge independently, each with its own times and dropped ids.
KeptFile merge_kept_records(const KeptFile& ours, const KeptFile& disk, const KeptTimes& dropped) {
    KeptFile out;
    merge_list(ours.records.videos, ours.times.videos, disk.records.videos, disk.times.videos, dropped.videos,
               out.records.videos, out.times.videos);
    merge_list(ours.records.channels, ours.times.channels, disk.records.channels, disk.times.channels,
               dropped.channels, out.records.channels, out.times.channels);
    return out;
}

// Shared through a shared_ptr between the store and its writer jobs. The mutex guards the path,
// which a writer thread sets while the interface thread may take it.
struct KeptRecordsStore::SetAside {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
};

namespace {

// One write, under the lock beside the file: what is on disk is merged in;
// a file there that does not read is first moved aside, and kept as it is
// when it cannot be.
std::expected<void, std::string> write_merged(const std::filesystem::path& path, const KeptFile& ours,
                                              const KeptTimes& dropped, KeptRecordsStore::SetAside& set_aside_out);

}  // namespace

// Moves are defaulted; the destructor below fixes the order in which the writer is torn down.
KeptRecordsStore::KeptRecordsStore(KeptRecordsStore&&) noexcept = default;
KeptRecordsStore& KeptRecordsStore::operator=(KeptRecordsStore&&) noexcept = default;
// The writer goes first: it waits for its jobs, which hold copies of what they write.
KeptRecordsStore::~KeptRecordsStore() { m_writer.reset(); }

// A store without a path: write returns before touching the disk.
KeptRecordsStore KeptRecordsStore::in_memory() { return KeptRecordsStore(); }

// Composes the file's location beneath the local data directory.
std::filesystem::path KeptRecordsStore::records_path(const std::filesystem::path& local_data_dir) {
    return local_data_dir / "vorn" / "sarn" / "kept-records.json";
}

// Without a data directory, the store stays in memory only. When the file is missing, the store
// starts with no records loaded. When the read or decode fails, the error is kept in m_read_error
// and the file is left in place; the first write moves it aside.
KeptRecordsStore KeptRecordsStore::open_in(const std::optional<std::filesystem::path>& local_data_dir) {
    KeptRecordsStore store;
    if (!local_data_dir) return store;
    store.m_path = records_path(*local_data_dir);
    store.m_set_aside = std::make_shared<SetAside>();
    auto bytes = read_file(*store.m_path);
    // The read succeeded but found no file.
    if (bytes && !*bytes) return store;  // no file yet
    KeptTimes times;
    std::expected<KeptRecords, std::string> records =
        bytes ? decode_kept_records(**bytes, &times) : std::unexpected(std::move(bytes.error()));
    if (records) {
        store.m_records = std::make_shared<const KeptRecords>(std::move(*records));
        store.m_times = std::move(times);
        return store;
    }
    store.m_read_error = records.error();
    vorn_log::error(kKeptRecordsTarget,
                    "the kept records could not be read; the file is moved aside before the first write",
                    {{"path", store.m_path->string()}, {"error", records.error()}});
    return store;
}

// Calling this again has no effect. Until it is called, write() writes on the calling thread. A
// listener set earlier is handed to the new writer.
void KeptRecordsStore::use_writer_thread() {
    if (m_writer) return;
    m_writer = std::make_unique<ordered_writer::OrderedWriter>();
    if (m_listener) m_writer->set_listener(m_listener);
}

// The listener is also kept so a writer created later receives it.
void KeptRecordsStore::set_listener(std::function<void()> listener) {
    m_listener = std::move(listener);
    if (m_writer) m_writer->set_listener(m_listener);
}

// Wall-clock milliseconds since the epoch. A clock reading before the epoch is clamped to 0.
void KeptRecordsStore::save(KeptRecords records) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    save(std::move(records), now > 0 ? static_cast<std::uint64_t>(now) : 0);
}

// Stamping must read the previous m_records and m_times, so they are replaced only afterwards. The
// records are held as a shared pointer to const so a queued job keeps its own snapshot.
void KeptRecordsStore::save(KeptRecords records, std::uint64_t now_ms) {
    KeptTimes times;
    stamp(m_records->videos, m_times.videos, records.videos, now_ms, times.videos, m_dropped.videos);
    stamp(m_records->channels, m_times.channels, records.channels, now_ms, times.channels, m_dropped.channels);
    m_times = std::move(times);
    m_records = std::make_shared<const KeptRecords>(std::move(records));
    write();
}

// A synchronous write of the current state on the calling thread.
std::expected<void, std::string> KeptRecordsStore::write_here() const {
    return write_merged(*m_path, KeptFile{*m_records, m_times}, m_dropped, *m_set_aside);
}

// Writes again only when the newest finished write failed.
void KeptRecordsStore::retry() {
    if (m_write_failure) write();
}

// The synchronous path keeps the earliest untaken failure in m_failure and records this write's
// outcome. The asynchronous job captures copies of the times and dropped ids and shared pointers
// to the records and set-aside slot, so later saves do not alter what an earlier job writes.
void KeptRecordsStore::write() {
    m_unsaved = false;
    if (!m_path) return;
    if (!m_writer) {
        const auto written = write_here();
        if (!written && !m_failure) m_failure = written.error();
        m_outcome = ordered_writer::Outcome{written ? std::nullopt : std::optional<std::string>(written.error())};
        return;
    }
    m_writer->submit(m_path->string(), [path = *m_path, records = m_records, times = m_times, dropped = m_dropped,
                                        set_aside = m_set_aside] {
        return write_merged(path, KeptFile{*records, times}, dropped, *set_aside);
    });
}

// Hands out the moved-aside path once, then clears it.
std::optional<std::filesystem::path> KeptRecordsStore::take_set_aside() {
    if (!m_set_aside) return std::nullopt;
    std::lock_guard lock(m_set_aside->mutex);
    return std::exchange(m_set_aside->path, std::nullopt);
}

// The newest outcome sets m_write_failure even when there is nothing to report, which clears it
// after a write that succeeded. Every failure collected is logged, m_unsaved is set, and the first
// failure is returned.
std::optional<std::string> KeptRecordsStore::take_write_failure() {
    std::vector<std::string> failures;
    if (m_failure) failures.push_back(*std::exchange(m_failure, std::nullopt));
    // Each write holds the whole records: the newest that ended says
    // whether the file holds what was saved before it.
    if (auto outcome = std::exchange(m_outcome, std::nullopt)) m_write_failure = std::move(outcome->failure);
    if (m_writer) {
        for (std::string& failure : m_writer->take_failures()) failures.push_back(std::move(failure));
        if (auto outcome = m_writer->take_outcome()) m_write_failure = std::move(outcome->failure);
    }
    if (failures.empty()) return std::nullopt;
    m_unsaved = true;
    for (const std::string& failure : failures) {
        vorn_log::warn(kKeptRecordsTarget, "the kept records could not be saved", {{"error", failure}});
    }
    return failures.front();
}

// Blocks until the writer thread has no queued jobs; with no writer it returns at once.
void KeptRecordsStore::finish_writes() {
    if (m_writer) m_writer->wait_idle();
}

// Waits for queued writes and collects their outcomes. If the newest one failed, it makes one
// synchronous attempt here and returns that error, or none when the attempt succeeds.
std::optional<std::string> KeptRecordsStore::land_writes() {
    finish_writes();
    (void)take_write_failure();
    if (!m_write_failure) return std::nullopt;
    // The one more try, here: the caller is about to let the records go.
    m_unsaved = false;
    const auto written = write_here();
    if (written) {
        m_write_failure.reset();
        return std::nullopt;
    }
    vorn_log::warn(kKeptRecordsTarget, "the kept records could not be saved", {{"error", written.error()}});
    m_unsaved = true;
    m_write_failure = written.error();
    return m_write_failure;
}

namespace {

// The lock is taken before the read, so the merge sees another instance's last write and no other
// write lands between the read and the replace. Waiting stops after kLockWait (5 s).
std::expected<void, std::string> write_merged(const std::filesystem::path& path, const KeptFile& ours,
                                              const KeptTimes& dropped, KeptRecordsStore::SetAside& set_aside_out) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(fmt::format("{}: {}", path.parent_path().string(), error.message()));
    const std::filesystem::path lock_path = path.string() + std::string(kLockSuffix);
    auto lock = file_lock::FileLock::acquire(lock_path, kLockWait);
    if (!lock) return std::unexpected(fmt::format("{}: {}", lock_path.string(), text_of(lock.error())));

    KeptFile disk;
    std::optional<std::string> unreadable;
    auto bytes = read_file(path);
    if (!bytes) {
        unreadable = std::move(bytes.error());
    } else if (*bytes) {
        auto records = decode_kept_records(**bytes, &disk.times);
        if (records) {
            disk.records = std::move(*records);
        } else {
            unreadable = std::move(records.error());
        }
    }
    if (unreadable) {
        // After a successful move, disk stays empty, so the merge keeps only our records. When the
        // move fails, nothing is written and the file stays as it was.
        auto moved = set_aside::set_aside(path, kSetAsideLabel);
        if (!moved) {
            return std::unexpected(fmt::format("{} does not read ({}) and could not be moved aside ({}); it is left as it is",
                                               path.string(), *unreadable, moved.error().message()));
        }
        vorn_log::warn(kKeptRecordsTarget, "an unreadable kept-records file was moved aside before the write",
                       {{"path", path.string()}, {"kept_as", moved->string()}, {"error", *unreadable}});
        // Taken under the mutex because take_set_aside may read the slot from another thread.
        std::lock_guard guard(set_aside_out.mutex);
        set_aside_out.path = std::move(*moved);
    }
    // Our letting-go times decide which disk-only records stay out of the file written.
    const KeptFile merged = merge_kept_records(ours, disk, dropped);
    return write_file(path, encode_kept_records(merged.records, merged.times));
}

}  // namespace

}  // namespace sarn
