#pragma once
// OwnerHistoryStore: the owner-local watch-history document and its file.
//
// File: <local data>/vorn/sarn/history/<blake3 hex of the owner>.automerge,
// at most 4194304 bytes, mode 0600 in a 0700 folder. A lock file beside it
// (same name + ".lock", held with flock for the store's lifetime) keeps two
// running instances from overwriting each other: the second one loads the
// history but does not write while the first runs, and says so in the log
// and in every persist error.
//
// States:
//   memory-only        no path, not in recovery: persist writes nothing
//   file-backed        path, not in recovery
//   held elsewhere     path, the lock taken by another running instance
//   recovery-required  no path, in recovery: the existing file could not be
//                      inspected or trusted; it is never touched, the store
//                      runs on an empty document and every persist fails
// Only a store held elsewhere changes state: each dispatch first tries to
// take the lock over. Once the instance that held it has ended, the store
// reads the file as that instance left it, records in it what this run kept
// (below) with the times of the acts, and is file-backed from then on; a
// file that can no longer be trusted makes it recovery-required instead.
//
// A store that does not write (in recovery, or held elsewhere) keeps each
// dispatched change in its document for the run, although the dispatch
// answers false: what was watched stays listed until the program ends. A
// store held elsewhere also keeps the watches and removals for its takeover;
// a clear there empties only this run's list: it drops the kept watches it
// hides, and the file's history is never cleared by it.
//
// Handed-over watches: a store held elsewhere that ends before the instance
// holding the file writes what it kept beside the file, as
// <blake3 hex>.watched-elsewhere-<random>.jsonl (one OwnerHistoryAction JSON
// per line, SetEntry only, mode 0600). The store that holds the file takes
// such files in when it opens, at a takeover, whenever take_in_handed_over
// is called (the interface does every few seconds) and as it ends: each act
// is recorded with its own time unless the file holds a later act of that
// video, and the handed file is removed once a write holding its acts has
// landed. A handed file that cannot be read or trusted is left as it is.
//
// Failed writes: a write that failed is said by take_write_failure and
// write_failure until one lands; every write holds the whole document, so
// retry (or the next dispatch) lands everything dispatched meanwhile, and
// land_writes tries once more on the calling thread before the store goes.
//
// Log events go to the target "sarn::history_store" with a `message` field.
//
// Interface thread only; the file is read at open and written after each
// dispatch: synchronously, or, once use_writer_thread was called, on the
// store's writer thread. There the bytes are handed over and the write
// (temporary file, flush, rename, flush of the folder) happens while the
// interface goes on; writes land in the order they were made, a failure is
// answered by take_write_failure, and the destructor waits for every
// pending write before it lets go of the lock.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "automerge/document.h"
#include "ordered_writer/ordered_writer.h"
#include "sarn/actions/owner_history.h"
#include "vorn_ui/bound_dispatch.h"

namespace sarn {

inline constexpr std::uint64_t kHistoryFileLimit = 4194304;
inline constexpr std::uint64_t kHistoryCompactionThreshold = 524289;
inline constexpr std::size_t kHistoryCompactedEntries = 50;
inline constexpr std::string_view kHistoryStoreTarget = "sarn::history_store";
inline constexpr std::string_view kHistorySourceLabel = "Sarn owner-local history";

// An I/O failure of the store: the system's error, or one of the store's own
// texts (kind Other, or PermissionDenied where noted).
struct HistoryIoError {
  enum class Kind { System, Other, PermissionDenied };
  Kind kind = Kind::Other;
  std::error_code code;  // for System
  std::string message;   // for Other and PermissionDenied

  static HistoryIoError system(std::error_code code) { return {Kind::System, code, {}}; }
  static HistoryIoError other(std::string text) { return {Kind::Other, {}, std::move(text)}; }
  static HistoryIoError permission_denied(std::string text) {
    return {Kind::PermissionDenied, std::make_error_code(std::errc::permission_denied), std::move(text)};
  }
  std::string to_string() const;
};

class OwnerHistoryStore {
 public:
  OwnerHistoryStore(OwnerHistoryStore&&) noexcept;
  OwnerHistoryStore& operator=(OwnerHistoryStore&&) noexcept;
  ~OwnerHistoryStore();

  static OwnerHistoryStore in_memory();
  // The store of the owner under the platform's local data directory.
  static OwnerHistoryStore open(std::string_view owner);
  // The same under an explicit local data directory (none: memory-only).
  static OwnerHistoryStore open_in(const std::optional<std::filesystem::path>& local_data_dir,
                                   std::string_view owner);

  // <data>/vorn/sarn/history/<blake3 hex of owner>.automerge
  static std::filesystem::path history_path(const std::filesystem::path& local_data_dir, std::string_view owner);

  std::expected<void, HistoryIoError> persist();
  // From now on dispatch hands its writes to the writer thread.
  void use_writer_thread();
  // The first failure of the writer thread's writes since the last call,
  // logged; none while they succeed. Takes in how the newest write that ended
  // went (write_failure).
  std::optional<HistoryIoError> take_write_failure();
  // Why the file does not hold the document as of the last
  // take_write_failure: the failure of the newest write that had ended; none
  // once one landed (and before any failed).
  const std::optional<std::string>& write_failure() const { return m_write_failure; }
  // While write_failure is set: the whole document is written again (on the
  // writer thread when there is one).
  void retry();
  // Waits for every pending write.
  void finish_writes();
  // Before the store goes: waits for every pending write and, when the
  // newest failed, writes once more on this thread. Answers why the file
  // does not hold the document; none when it does.
  std::optional<std::string> land_writes();
  // Called on the writer thread after a write that failed and after the
  // first that landed after one (the owner wakes its loop to look).
  void set_listener(std::function<void()> listener);

  // Holding the file: takes in the watches other instances handed over
  // beside it and writes them. Answers whether the document changed.
  bool take_in_handed_over();
  // Held elsewhere, as the store ends: hands this run's kept watches and
  // removals over beside the file. Answers the file written, none when
  // nothing was kept, or why it could not be written.
  std::expected<std::optional<std::filesystem::path>, HistoryIoError> hand_over();
  // The handed-over files of the owner's history beside `history_file`.
  static std::vector<std::filesystem::path> handed_over_files(const std::filesystem::path& history_file);
  // Puts the document back to the snapshot (save bytes) when they load.
  void restore(std::span<const std::uint8_t> snapshot);
  // Snapshot, typed dispatch, compaction, persist; restores the snapshot on
  // any failure after the apply (but a failed persist of a store that never
  // writes). True only when applied and persisted.
  bool dispatch(vorn_ui::bound_dispatch::DispatchState& state, const OwnerHistoryAction& action);
  bool legacy_migration_done() const;

  // Rebuilds the document from its live content (the newest 50 entries, the
  // latest clear, the marker). Public for the dispatch's size rule and tests.
  std::expected<void, vorn_actions::ActionError> compact();

  automerge::Document& document() { return m_document; }
  const automerge::Document& document() const { return m_document; }
  const std::optional<std::filesystem::path>& path() const { return m_path; }
  bool recovery_required() const { return m_recovery_required; }
  // Another running instance holds the file: this store does not write
  // until it takes the file over.
  bool held_by_other_instance() const { return m_held_elsewhere; }
  // What is dispatched now does not reach a file: changes last for the run
  // (or, held elsewhere, until a takeover records them).
  bool keeps_changes_for_run_only() const { return m_recovery_required || m_held_elsewhere; }
  // Held elsewhere: takes the file over when the instance that held it has
  // ended, and writes this run's kept watches and removals into it at once.
  // Answers whether anything changed: false while the other instance still
  // runs. A file that cannot be trusted then leaves the store in recovery.
  bool take_over_if_free();

 private:
  OwnerHistoryStore();
  // The checks and the bytes of a save, then the write: here or on the
  // writer thread.
  std::expected<void, HistoryIoError> write_document(std::vector<std::uint8_t> bytes);
  // Held elsewhere: takes the lock when the instance that held it has ended
  // and carries this run's kept acts into the file's document.
  void take_over();
  // Held elsewhere: keeps a dispatched act for the takeover.
  void keep_for_takeover(const OwnerHistoryAction& action);
  // Reads the handed-over files not taken in yet into the document.
  bool read_handed_over();
  // Writes the whole document; a failure shows in take_write_failure.
  void write_tracked();
  automerge::Document m_document;
  // Reset before the lock is let go: a pending write still holds it.
  std::unique_ptr<ordered_writer::OrderedWriter> m_writer;
  std::optional<std::filesystem::path> m_path;
  bool m_recovery_required = false;
  bool m_held_elsewhere = false;
  int m_lock_fd = -1;
  // Held elsewhere: the watches and removals of this run, in order.
  std::vector<OwnerHistoryAction> m_kept_for_takeover;
  // Handed-over files whose acts the document holds; each write removes
  // them once it landed.
  std::vector<std::filesystem::path> m_taken_in;
  // Handed-over files that could not be read (logged once).
  std::vector<std::filesystem::path> m_unreadable_handed;
  // The failure of a write made on this thread, until taken, and how the
  // newest such write went.
  std::optional<std::string> m_failure;
  std::optional<ordered_writer::Outcome> m_outcome;
  std::optional<std::string> m_write_failure;
  std::function<void()> m_listener;
};

}  // namespace sarn
