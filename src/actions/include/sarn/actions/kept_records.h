#pragma once
// The kept records: what the program keeps of the videos and channels that
// the user's lists name (likes, queue, watch history, subscriptions), so that
// those lists show their titles and names after a restart, offline too. The
// shared document and the history hold only ids; these records are the
// program's own and are never shared.
//
// File: <local data>/vorn/sarn/kept-records.json, mode 0600, written whole
// and atomically (temporary file, flush, rename). Its JSON:
//   {"version":1,
//    "videos":[{"id":…,"title":…,"dearrow_title":… or null,"channel_id":…,
//               "channel_name":…,"channel_seed":…,"channel_avatar_url":…,
//               "views":…,"published":…,"duration":…,"likes":…,"seed":…,
//               "thumbnail_url":…,"live":…,"kept_at":…,
//               "known_zeros":["duration","likes"]}, …],
//    "channels":[{"id":…,"name":…,"handle":…,"subscribers":…,"verified":…,
//                 "seed":…,"avatar_url":…,"kept_at":…}, …]}
// Every field of a record is required but "kept_at" (when the record last
// changed, milliseconds since the epoch; a record without it counts as the
// oldest) and "known_zeros"; unknown members are skipped; a later record of
// an id already read is dropped. A video's length or like count that is
// unknown is written as 0, and one that is a true 0 is named in
// "known_zeros" (written only when it names one); a 0 not named there reads
// as unknown. So a file stays readable by a build that knows no
// "known_zeros", and what such a build wrote (0 for anything it did not
// know) never reads back as a true 0. A file that does not read (not a
// regular file, larger than kKeptRecordsFileLimit, not this JSON, another
// version) is refused whole: the store starts without records, logs why and
// leaves the file as it is.
//
// Several instances may keep records in one folder. Each write takes the
// lock beside the file (kept-records.json.lock), reads what is on disk and
// writes the merge of it and our records (merge_kept_records), so that no
// instance drops what another kept. A file found unreadable then is never
// overwritten: it is first moved aside, beside it, under a name that says
// so ("kept-records.unreadable-<UTC time>.json"), and take_set_aside
// answers where it went; when it cannot be moved, nothing is written.
//
// Interface thread only. save hands the records to the store's writer
// thread, which merges and writes them (or writes at once when it has
// none); writes land in the order they were made, take_write_failure
// answers a failed one, and the destructor waits for every pending write.
// A write that fails loses nothing: the records stay in memory, and
// write_failure says why until a later write (a save, or retry) lands them
// all.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordered_writer/ordered_writer.h"
#include "sarn/model/records.h"

namespace sarn {

inline constexpr std::uint64_t kKeptRecordsFileLimit = 16u << 20;
inline constexpr std::uint64_t kKeptRecordsVersion = 1;
inline constexpr std::string_view kKeptRecordsTarget = "sarn::kept_records";

struct KeptRecords {
    std::vector<Video> videos;
    std::vector<Channel> channels;
    friend bool operator==(const KeptRecords&, const KeptRecords&) = default;
};

// When each record last changed, milliseconds since the epoch, by id.
struct KeptTimes {
    std::map<std::string, std::uint64_t, std::less<>> videos;
    std::map<std::string, std::uint64_t, std::less<>> channels;
    friend bool operator==(const KeptTimes&, const KeptTimes&) = default;
};

// What one file holds.
struct KeptFile {
    KeptRecords records;
    KeptTimes times;
};

// The fields a kept record holds (what the cards, rows, tiles and the watch
// page's header show); every other field is left at its default.
Video kept_fields(const Video& video);
Channel kept_fields(const Channel& channel);

// Each record with its time when `times` has one.
std::string encode_kept_records(const KeptRecords& records, const KeptTimes& times = {});
// The records of the file's text, or why it does not read; the times it
// gives go to `times` when asked for.
std::expected<KeptRecords, std::string> decode_kept_records(std::string_view text, KeptTimes* times = nullptr);

// The records of one write: ours, in our order, then those of the file on
// disk that we do not hold, unless we let go of the id since (`dropped`: id
// → when) and the file's record is no newer than that. Of an id both hold,
// the newer record wins (ours when they are as old), and what it does not
// know comes from the other (fill_unknown_fields).
KeptFile merge_kept_records(const KeptFile& ours, const KeptFile& disk, const KeptTimes& dropped);

class KeptRecordsStore {
public:
    // Where the writes moved an unreadable file to: filled on the writer
    // thread, taken on this one.
    struct SetAside;

    KeptRecordsStore(KeptRecordsStore&&) noexcept;
    KeptRecordsStore& operator=(KeptRecordsStore&&) noexcept;
    ~KeptRecordsStore();

    // A store without a file: it starts empty and saves nothing.
    static KeptRecordsStore in_memory();
    // Reads <local data>/vorn/sarn/kept-records.json (none: in memory).
    static KeptRecordsStore open_in(const std::optional<std::filesystem::path>& local_data_dir);
    static std::filesystem::path records_path(const std::filesystem::path& local_data_dir);

    // What the file held when it was read, then what was saved since.
    const KeptRecords& records() const { return *m_records; }
    // Why the file that was there was refused; none when it read or was absent.
    const std::optional<std::string>& read_error() const { return m_read_error; }
    const std::optional<std::filesystem::path>& path() const { return m_path; }

    // From now on save hands its writes to a writer thread.
    void use_writer_thread();
    // When each record of records() last changed (none: as old as can be).
    const KeptTimes& times() const { return m_times; }

    // Saves these records (nothing without a file). A record that differs
    // from the one records() holds of its id, or is new, gets `now_ms` as
    // its time; the ids records() holds and these do not are let go of at
    // `now_ms`. The file gets their merge with what is on disk.
    void save(KeptRecords records, std::uint64_t now_ms);
    // The same at the clock's time.
    void save(KeptRecords records);
    // Where an unreadable file found by a write was moved to, once.
    std::optional<std::filesystem::path> take_set_aside();
    // The first failure of the writes since the last call, logged; takes in
    // how the newest write that ended went (write_failure).
    std::optional<std::string> take_write_failure();
    // A write failed since the last save: the file may not hold records().
    bool unsaved() const { return m_unsaved; }
    // Why the file does not hold the records saved last, as of the last
    // take_write_failure: the failure of the newest write that had ended;
    // none once one landed (and before any failed).
    const std::optional<std::string>& write_failure() const { return m_write_failure; }
    // While write_failure is set: the records saved last are written again
    // (on the writer thread when there is one).
    void retry();
    // Waits for every pending write.
    void finish_writes();
    // Before the records are let go of: waits for every pending write and,
    // when the newest failed, writes once more on this thread. Answers why
    // the file does not hold records(), none when it does.
    std::optional<std::string> land_writes();
    // Called on the writer thread after a write that failed and after the
    // first that landed after one (the owner wakes its loop to look).
    void set_listener(std::function<void()> listener);

private:
    KeptRecordsStore() = default;
    // Shared with the writes in flight, which encode it on the writer thread.
    std::shared_ptr<const KeptRecords> m_records = std::make_shared<const KeptRecords>();
    KeptTimes m_times;
    // The ids we let go of, and when: a write does not bring them back from disk.
    KeptTimes m_dropped;
    std::shared_ptr<SetAside> m_set_aside;
    std::optional<std::filesystem::path> m_path;
    std::optional<std::string> m_read_error;
    // Writes the records saved last, with their times and the ids let go of.
    void write();
    // The same write on this thread, whatever the store does otherwise.
    std::expected<void, std::string> write_here() const;

    std::optional<std::string> m_failure;  // of a write made on this thread
    // How the newest write made on this thread went, until taken.
    std::optional<ordered_writer::Outcome> m_outcome;
    std::optional<std::string> m_write_failure;
    bool m_unsaved = false;
    std::function<void()> m_listener;
    std::unique_ptr<ordered_writer::OrderedWriter> m_writer;
};

}  // namespace sarn
