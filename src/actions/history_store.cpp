/*
 * Keeps one owner's watch history as an automerge document in a per-owner file, guarded by an
 * exclusive flock on a sibling ".lock" file. open_in takes that lock before reading; if another
 * instance holds it, the store still loads but every write is refused, and dispatch keeps this
 * run's watch acts in m_kept_for_takeover instead. hand_over writes those acts as a JSONL file
 * beside the history file; read_handed_over merges such files, and take_over merges the kept acts
 * once the lock frees. Writes run inline or on an OrderedWriter thread, and take_write_failure,
 * retry and land_writes collect and repeat failed ones.
 */
#include "sarn/actions/history_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <tuple>

#include <fmt/format.h>

#include "atomic_file/atomic_file.h"
#include "history_file.h"
#include "blake3/hex.h"
#include "platform_dirs/dirs.h"
#include "sarn/actions/application.h"
#include "vorn_actions/context.h"
#include "vorn_log/log.h"
#include "unique_fd/unique_fd.h"

namespace sarn {

namespace {

using vorn_log::Field;

// Returned by write_document for a store that has no path because its existing file could not be
// trusted.
constexpr const char* kRecoveryText = "owner history persistence is disabled pending recovery";
// Returned by write_document while another instance holds the lock; dispatch logs it at Info level
// and keeps the act.
constexpr const char* kHeldText =
    "owner history is in use by another running instance; changes are kept for it";

// The message is also inserted as the first structured field, so it appears among the fields as
// well as in the log line.
void log(vorn_log::Level level, std::string_view message, std::vector<Field> fields) {
  fields.insert(fields.begin(), Field{"message", std::string(message)});
  vorn_log::emit(level, kHistoryStoreTarget, message, std::move(fields));
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
HistoryIoError last_error() { return HistoryIoError::system({errno, std::generic_category()}); }

using Fd = unique_fd::UniqueFd;

// Device and inode together identify a file; a different pair means the name was replaced between
// the lstat and the open.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// Inspects the path with lstat, opens it without following links, then re-checks the descriptor
// with fstat. It refuses anything that is not a regular file owned by the effective user, or that
// is larger than kHistoryFileLimit, and forces mode 0600 before reading.
std::expected<std::string, HistoryIoError> read_history_file(const std::filesystem::path& path,
                                                             const std::function<void()>& after_inspect) {
  struct stat before {};
  // lstat rather than stat: a symlink is seen as itself and then fails the S_ISREG test.
  if (::lstat(path.c_str(), &before) != 0) return std::unexpected(last_error());
  if (!S_ISREG(before.st_mode)) return std::unexpected(HistoryIoError::other("history target is not a regular file"));
  if (before.st_uid != ::geteuid()) {
    return std::unexpected(HistoryIoError::permission_denied("history file is not owned by the current user"));
  }
  if (static_cast<std::uint64_t>(before.st_size) > kHistoryFileLimit) {
    return std::unexpected(HistoryIoError::other("history file exceeds size limit"));
  }

  // Runs in the gap between inspection and open; whatever happens to the path meanwhile is caught
  // by the fstat checks below.
  if (after_inspect) after_inspect();

  // Without following a link, and without blocking should the name now be a
  // FIFO; the descriptor is checked against what was inspected.
  int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return std::unexpected(last_error());
  Fd fd(raw);

  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(last_error());
  if (!S_ISREG(opened.st_mode) || static_cast<std::uint64_t>(opened.st_size) > kHistoryFileLimit ||
      opened.st_uid != ::geteuid() || !same_file(before, opened)) {
    return std::unexpected(HistoryIoError::other("history target changed while opening"));
  }

  // Mode bits are corrected through the descriptor rather than the name and then re-read; a read
  // only goes ahead once the file is owner-only.
  if ((opened.st_mode & 0777) != 0600) {
    if (::fchmod(fd.get(), 0600) != 0 || ::fstat(fd.get(), &opened) != 0 || (opened.st_mode & 0777) != 0600) {
      return std::unexpected(
          HistoryIoError::permission_denied("could not enforce owner-only history file permissions"));
    }
  }

  // Back to blocking reads on the regular file.
  int flags = ::fcntl(fd.get(), F_GETFL);
  // O_NONBLOCK was needed only for the open itself; if F_GETFL fails, the flag is simply left as
  // it is.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  // One byte beyond the limit is allowed so that a file which grew after fstat is noticed. The
  // buffer starts at size + 1: a 100-byte file gets 101 bytes, the first read fills 100 and the
  // next returns 0, so no resize is needed.
  const std::size_t cap = kHistoryFileLimit + 1;
  std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(opened.st_size) + 1, cap), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // A full buffer at the cap stops reading; filled then equals cap, which the check after the
      // loop rejects.
      if (bytes.size() >= cap) break;
      // Growth doubles but never passes the cap, e.g. 101 → 202 → 404 until the cap is reached.
      bytes.resize(std::min(bytes.size() * 2, cap));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    // An interrupted read is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // More than kHistoryFileLimit bytes were readable, so the file grew past the limit while open.
  if (filled >= cap) return std::unexpected(HistoryIoError::other("history read exceeds size limit"));
  bytes.resize(filled);
  return bytes;
}

namespace {

// Takes the lock beside the history file. Answers the descriptor, -1 when
// another instance holds it, or an error when no lock could be made.
std::expected<int, HistoryIoError> take_lock(const std::filesystem::path& path) {
  // Creates the directory and sets it to 0700 (that chmod's result is ignored here), then opens
  // "<history file>.lock" without following links. The flock lasts as long as the descriptor stays
  // open.
  std::error_code error;
  const auto dir = path.parent_path();
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(HistoryIoError::system(error));
  ::chmod(dir.c_str(), 0700);
  // For example, "abc.automerge" is locked through "abc.automerge.lock".
  const auto lock_path = std::filesystem::path(path.string() + ".lock");
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(last_error());
  struct stat info {};
  // The descriptor is closed on every failure path, since only a successful lock hands it to the
  // caller.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(HistoryIoError::other("history lock is not a regular file of the current user"));
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
  // instance to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    ::close(fd);
    // -1 tells the caller the lock is taken by someone else, as opposed to an error in making it.
    if (cause == EWOULDBLOCK) return -1;
    return std::unexpected(HistoryIoError::system({cause, std::generic_category()}));
  }
  return fd;
}

// A view over the vector's bytes without copying; it is valid only while the vector lives and is
// unchanged.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Why a history file is not trusted: the log's message and the error.
struct Untrusted {
  // Points at string constants in this file, so it outlives the call that returns it.
  std::string_view message;
  // The underlying cause, logged next to the message.
  HistoryIoError error;
};

// The document of the history file; none when there is no file yet.
std::expected<std::optional<automerge::Document>, Untrusted> load_history_file(const std::filesystem::path& path) {
  // A missing file (ENOENT) yields nullopt, meaning the caller starts from an empty document. Any
  // other failure to inspect, read or parse an existing file is returned as Untrusted, so callers
  // disable persistence rather than overwrite it.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(Untrusted{"could not inspect owner history store; persistence disabled", last_error()});
  }
  // Shared by read failures and parse failures: in both cases an existing store is left untouched.
  constexpr std::string_view kRefused = "owner history recovery required; refusing to overwrite existing store";
  auto bytes = read_history_file(path);
  if (!bytes) return std::unexpected(Untrusted{kRefused, bytes.error()});
  auto document = automerge::Document::load(*bytes);
  if (!document) return std::unexpected(Untrusted{kRefused, HistoryIoError::other(document.error().message)});
  return std::move(*document);
}

// Whether the document's record of the entry's video is this act or one
// made after it (the readers' order: watch time, then mutation id).
bool holds_act_or_later(const automerge::Document& document, const HistorySetEntry& entry) {
  // The comparison is lexicographic: a held (1000, "b") against an entry (1000, "a") is later, so
  // this returns true, while a held (900, …) against (1000, …) returns false. A missing history
  // map, entries map or entry returns false.
  const auto history = owner_history_map(document);
  const auto entries = history ? child_map(document, *history, "entries") : std::nullopt;
  if (!entries) return false;
  const auto held = read_history_entry(document, *entries, entry.video_id);
  return held && std::tie(held->watched_at_ms, held->mutation_id) >= std::tie(entry.watched_at_ms, entry.mutation_id);
}

// Records an act of another run into the document unless it holds that act
// or a later one of the video. Answers whether the document changed.
bool record_act(automerge::Document& document, const OwnerHistoryAction& action) {
  // Only SetEntry acts are recorded. A failed apply is logged and counted as no change.
  const auto* entry = std::get_if<HistorySetEntry>(&action.value);
  if (entry == nullptr || holds_act_or_later(document, *entry)) return false;
  if (auto applied = apply_owner_history_action(action, document); !applied) {
    log(vorn_log::Level::Warn, "refused owner-local Sarn history action", {{"error", applied.error().to_string()}});
    return false;
  }
  return true;
}

// Handed-over files are named "<stem>.watched-elsewhere-<16 hex digits>.jsonl" beside the history
// file; for "abc.automerge" the stem is "abc".
constexpr std::string_view kHandedInfix = ".watched-elsewhere-";
constexpr std::string_view kHandedSuffix = ".jsonl";
// A handed-over file holds a few acts; anything larger is not one of ours.
constexpr std::uint64_t kHandedFileLimit = 1024 * 1024;

// The acts of a handed-over file: one SetEntry per line.
std::expected<std::vector<OwnerHistoryAction>, std::string> parse_handed(std::string_view text) {
  // Splits on '\n' and skips empty lines, which still count toward line numbers. One line that is
  // not a SetEntry rejects the whole file, so a file is never partly taken in.
  std::vector<OwnerHistoryAction> acts;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a trailing newline is still read, because the remaining text then
    // becomes empty.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    if (line.empty()) continue;
    auto action = OwnerHistoryAction::from_json(line);
    if (!action || !std::holds_alternative<HistorySetEntry>(action->value)) {
      return std::unexpected(fmt::format("line {} is not a watch or a removal", line_number));
    }
    acts.push_back(std::move(*action));
  }
  return acts;
}

// A 64-bit random value printed as 16 zero-padded hex digits, keeping handed-over names apart
// between instances.
std::string random_hex() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> pick;
  // Seeded from four random_device draws rather than one, to give the 64-bit generator more seed
  // bits.
  std::seed_seq seed{device(), device(), device(), device()};
  std::mt19937_64 generator(seed);
  return fmt::format("{:016x}", pick(generator));
}

// Removes the handed-over files a landed write holds the acts of.
void remove_taken_in(const std::vector<std::filesystem::path>& taken_in) {
  // Removal errors are ignored. take_write_failure later drops from m_taken_in only the paths that
  // are gone, so a file that stays keeps its entry.
  for (const auto& path : taken_in) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace

// System errors render their error_code's message; every other kind renders its stored text.
std::string HistoryIoError::to_string() const {
  if (kind == Kind::System) return code.message();
  return message;
}

OwnerHistoryStore::OwnerHistoryStore() = default;

// The moved-from store's descriptor is set to -1, so only one object ever closes the lock.
OwnerHistoryStore::OwnerHistoryStore(OwnerHistoryStore&& other) noexcept
    : m_document(std::move(other.m_document)),
      m_writer(std::move(other.m_writer)),
      m_path(std::move(other.m_path)),
      m_recovery_required(other.m_recovery_required),
      m_held_elsewhere(other.m_held_elsewhere),
      m_lock_fd(other.m_lock_fd),
      m_kept_for_takeover(std::move(other.m_kept_for_takeover)),
      m_taken_in(std::move(other.m_taken_in)),
      m_unreadable_handed(std::move(other.m_unreadable_handed)),
      m_failure(std::move(other.m_failure)),
      m_outcome(std::move(other.m_outcome)),
      m_write_failure(std::move(other.m_write_failure)),
      m_listener(std::move(other.m_listener)) {
  other.m_lock_fd = -1;
}

// The current writer and lock are released before the other store's are adopted, since the lock is
// a raw descriptor that nothing else would close.
OwnerHistoryStore& OwnerHistoryStore::operator=(OwnerHistoryStore&& other) noexcept {
  if (this != &other) {
    m_writer.reset();
    if (m_lock_fd >= 0) ::close(m_lock_fd);
    m_writer = std::move(other.m_writer);
    m_document = std::move(other.m_document);
    m_path = std::move(other.m_path);
    m_recovery_required = other.m_recovery_required;
    m_held_elsewhere = other.m_held_elsewhere;
    m_lock_fd = other.m_lock_fd;
    m_kept_for_takeover = std::move(other.m_kept_for_takeover);
    m_taken_in = std::move(other.m_taken_in);
    m_unreadable_handed = std::move(other.m_unreadable_handed);
    m_failure = std::move(other.m_failure);
    m_outcome = std::move(other.m_outcome);
    m_write_failure = std::move(other.m_write_failure);
    m_listener = std::move(other.m_listener);
    other.m_lock_fd = -1;
  }
  return *this;
}

// The writer is destroyed before the lock descriptor is closed and the flock released.
OwnerHistoryStore::~OwnerHistoryStore() {
  m_writer.reset();
  if (m_lock_fd >= 0) ::close(m_lock_fd);
}

// Has no path, so write_document reports success without writing anything.
OwnerHistoryStore OwnerHistoryStore::in_memory() { return OwnerHistoryStore(); }

std::filesystem::path OwnerHistoryStore::history_path(const std::filesystem::path& local_data_dir,
                                                      std::string_view owner) {
  // The owner string is hashed with blake3 and hex-encoded, so it never appears as a file name:
  // <dir>/vorn/sarn/history/<hex>.automerge.
  return local_data_dir / "vorn" / "sarn" / "history" / (blake3::hex_digest(owner) + ".automerge");
}

// When the platform gives no local data directory, open_in returns an in-memory store.
OwnerHistoryStore OwnerHistoryStore::open(std::string_view owner) {
  return open_in(platform_dirs::local_data_dir(), owner);
}

OwnerHistoryStore OwnerHistoryStore::open_in(const std::optional<std::filesystem::path>& local_data_dir,
                                             std::string_view owner) {
  OwnerHistoryStore store;
  if (!local_data_dir) return store;
  const auto path = history_path(*local_data_dir, owner);

  // The lock is taken before the file is read: an instance that read first
  // could miss a change another instance saved between that read and its
  // lock, and would later overwrite that change with its older copy.
  int lock_fd = -1;
  bool held_elsewhere = false;
  // Three outcomes. An error leaves the store unlocked but writing (lock_fd stays -1, not held
  // elsewhere); -1 marks it held elsewhere; a descriptor means this store owns the file.
  auto lock = take_lock(path);
  if (!lock) {
    log(vorn_log::Level::Warn, "could not lock owner history store; another instance may overwrite it",
        {{"path", path.string()}, {"error", lock.error().to_string()}});
  } else if (*lock < 0) {
    held_elsewhere = true;
    log(vorn_log::Level::Warn, "owner history store is in use by another running instance; this run's watches are kept for it",
        {{"path", path.string()}});
  } else {
    lock_fd = *lock;
  }

  auto loaded = load_history_file(path);
  // An untrusted file gives a store with no path and m_recovery_required set, so every later write
  // reports kRecoveryText; the lock is released first.
  if (!loaded) {
    log(vorn_log::Level::Warn, loaded.error().message,
        {{"path", path.string()}, {"error", loaded.error().error.to_string()}});
    if (lock_fd >= 0) ::close(lock_fd);
    OwnerHistoryStore failed;
    failed.m_recovery_required = true;
    return failed;
  }
  // No file yet leaves the default empty document.
  if (*loaded) store.m_document = std::move(**loaded);
  store.m_path = path;
  store.m_lock_fd = lock_fd;
  store.m_held_elsewhere = held_elsewhere;
  // What instances that ended while another held the file handed over.
  (void)store.take_in_handed_over();
  return store;
}

// Each write saves the entire document, not a delta.
std::expected<void, HistoryIoError> OwnerHistoryStore::persist() { return write_document(m_document.save()); }

// Without a path, an in-memory store succeeds silently and a recovery store fails. Writes are
// refused while another instance holds the file, and the size limit is checked first so that
// read_history_file can later load what was written. The closure copies the path, the bytes and
// the current m_taken_in, so the writer thread owns everything it uses.
std::expected<void, HistoryIoError> OwnerHistoryStore::write_document(std::vector<std::uint8_t> bytes) {
  if (!m_path) {
    if (m_recovery_required) return std::unexpected(HistoryIoError::other(kRecoveryText));
    return {};
  }
  if (m_held_elsewhere) return std::unexpected(HistoryIoError::other(kHeldText));
  if (!m_path->has_parent_path()) return std::unexpected(HistoryIoError::other("history path has no parent"));
  if (bytes.size() > kHistoryFileLimit) {
    return std::unexpected(HistoryIoError::other("history store exceeds its size limit"));
  }
  // The handed-over files whose acts these bytes hold go once they landed.
  auto write = [path = *m_path, bytes = std::move(bytes),
                taken_in = m_taken_in]() -> std::expected<void, HistoryIoError> {
    const auto parent = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(HistoryIoError::system(error));
    // Unlike in take_lock, here the directory's mode must actually be set, or the write fails.
    if (::chmod(parent.c_str(), 0700) != 0) return std::unexpected(last_error());
    auto written = atomic_file::write_creating_parent_with_mode(path, as_text(bytes), 0600);
    if (!written) return std::unexpected(HistoryIoError::system(written.error()));
    // Handed-over files are removed only after the atomic write succeeded, so their acts are
    // already on disk.
    remove_taken_in(taken_in);
    return {};
  };
  // Inline writes return their real result. Submitted writes report success at once, and their
  // failures surface later through take_write_failure.
  if (!m_writer) return write();
  m_writer->submit(m_path->string(), [write = std::move(write)]() -> std::expected<void, std::string> {
    auto written = write();
    if (!written) return std::unexpected(written.error().to_string());
    return {};
  });
  return {};
}

// Calling it again does nothing; a listener set earlier is passed to the new writer.
void OwnerHistoryStore::use_writer_thread() {
  if (m_writer) return;
  m_writer = std::make_unique<ordered_writer::OrderedWriter>();
  if (m_listener) m_writer->set_listener(m_listener);
}

// Stored as well, so a writer created later still receives it.
void OwnerHistoryStore::set_listener(std::function<void()> listener) {
  m_listener = std::move(listener);
  if (m_writer) m_writer->set_listener(m_listener);
}

// Gathers the inline failure and the writer's failures. The newest outcome sets m_write_failure,
// and the first failure, logged along with the rest, is returned.
std::optional<HistoryIoError> OwnerHistoryStore::take_write_failure() {
  std::vector<std::string> failures;
  if (m_failure) failures.push_back(*std::exchange(m_failure, std::nullopt));
  // Each write holds the whole document: the newest that ended says whether
  // the file holds what was dispatched before it.
  std::optional<ordered_writer::Outcome> outcome = std::exchange(m_outcome, std::nullopt);
  if (m_writer) {
    for (std::string& failure : m_writer->take_failures()) failures.push_back(std::move(failure));
    if (auto newest = m_writer->take_outcome()) outcome = std::move(newest);
  }
  // Each write holds the whole document, so the newest outcome decides: a success clears
  // m_write_failure, a failure replaces it.
  if (outcome) {
    m_write_failure = std::move(outcome->failure);
    // A landed write removed the handed-over files it held.
    if (!m_write_failure) {
      // A path whose status can no longer be found counts as removed and is dropped;
      // symlink_status checks the name itself, not a link's target.
      std::erase_if(m_taken_in, [](const std::filesystem::path& path) {
        std::error_code error;
        return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
      });
    }
  }
  if (failures.empty()) return std::nullopt;
  for (const auto& failure : failures) {
    log(vorn_log::Level::Warn, "could not persist owner-local Sarn history", {{"error", failure}});
  }
  return HistoryIoError::other(failures.front());
}

// Mirrors inline outcomes into m_failure and m_outcome, so take_write_failure treats them like
// results reported by the writer thread.
void OwnerHistoryStore::write_tracked() {
  auto written = write_document(m_document.save());
  // A write made on this thread (or refused before it was handed over) is
  // taken in as the writer thread's are.
  if (!m_writer || !written) {
    // Only the first unread failure is kept; later ones until the next take_write_failure are
    // dropped.
    if (!written && !m_failure) m_failure = written.error().to_string();
    m_outcome = ordered_writer::Outcome{written ? std::nullopt : std::optional(written.error().to_string())};
  }
}

// Only the last known failure triggers a rewrite, and only while this store owns the file.
void OwnerHistoryStore::retry() {
  if (!m_write_failure || !m_path || m_held_elsewhere) return;
  write_tracked();
}

// Blocks until every submitted write has finished.
void OwnerHistoryStore::finish_writes() {
  if (m_writer) m_writer->wait_idle();
}

// Waits for pending writes, collects their outcome, and if the newest one failed, tries one more
// write. It returns the remaining error, or nullopt.
std::optional<std::string> OwnerHistoryStore::land_writes() {
  finish_writes();
  (void)take_write_failure();
  if (!m_write_failure || !m_path || m_held_elsewhere) return std::nullopt;
  // The one more try, here: the caller is about to let the document go.
  auto writer = std::move(m_writer);
  auto written = write_document(m_document.save());
  // The writer is put back whatever the result.
  m_writer = std::move(writer);
  if (written) {
    m_write_failure.reset();
    return std::nullopt;
  }
  log(vorn_log::Level::Warn, "could not persist owner-local Sarn history", {{"error", written.error().to_string()}});
  m_write_failure = written.error().to_string();
  return m_write_failure;
}

// Matches "<stem>.watched-elsewhere-" … ".jsonl" in the history file's directory. A directory
// error ends the scan with whatever was already found; sorting makes the order deterministic.
std::vector<std::filesystem::path> OwnerHistoryStore::handed_over_files(const std::filesystem::path& history_file) {
  std::vector<std::filesystem::path> found;
  const std::string prefix = history_file.stem().string() + std::string(kHandedInfix);
  std::error_code error;
  for (std::filesystem::directory_iterator it(history_file.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(kHandedSuffix)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Each file is tried at most once per store: taken-in and unreadable files are both skipped.
// Unreadable files are logged and left on disk. The document is committed once, at the end, and
// only if something changed.
bool OwnerHistoryStore::read_handed_over() {
  if (!m_path) return false;
  bool changed = false;
  for (const auto& path : handed_over_files(*m_path)) {
    if (std::find(m_taken_in.begin(), m_taken_in.end(), path) != m_taken_in.end()) continue;
    if (std::find(m_unreadable_handed.begin(), m_unreadable_handed.end(), path) != m_unreadable_handed.end()) {
      continue;
    }
    std::string why;
    auto bytes = read_history_file(path);
    // A tighter 1 MiB bound than read_history_file's general limit.
    if (bytes && bytes->size() > kHandedFileLimit) {
      why = "larger than a handed-over history can be";
    } else if (!bytes) {
      why = bytes.error().to_string();
    } else if (auto acts = parse_handed(*bytes); !acts) {
      why = acts.error();
    } else {
      for (const OwnerHistoryAction& act : *acts) {
        if (record_act(m_document, act)) changed = true;
      }
      // Marked taken even when every act was already held; the file is still removed after the
      // next landed write.
      m_taken_in.push_back(path);
      log(vorn_log::Level::Info, "took in watch history handed over by an instance that ended",
          {{"path", path.string()}, {"acts", std::to_string(acts->size())}});
      continue;
    }
    // Left as it is: it may be another program's, or ours half-understood.
    log(vorn_log::Level::Warn, "could not take in a handed-over watch history; it is left as it is",
        {{"path", path.string()}, {"error", why}});
    m_unreadable_handed.push_back(path);
  }
  if (changed) m_document.commit();
  return changed;
}

// Only a store that owns its file takes files in. It writes at once whenever a file was newly
// taken in, even without a change, so that those files can be removed.
bool OwnerHistoryStore::take_in_handed_over() {
  if (!m_path || m_held_elsewhere || m_recovery_required) return false;
  const std::size_t taken_before = m_taken_in.size();
  const bool changed = read_handed_over();
  if (m_taken_in.size() == taken_before) return changed;
  // Written at once, so that the handed files can go.
  write_tracked();
  return changed;
}

// Only while another instance holds the file and acts were kept. Returns the new file's path, or
// nullopt when there was nothing to hand over; the kept list is emptied only after a successful
// write.
std::expected<std::optional<std::filesystem::path>, HistoryIoError> OwnerHistoryStore::hand_over() {
  if (!m_held_elsewhere || !m_path || m_kept_for_takeover.empty()) return std::nullopt;
  std::string text;
  for (const OwnerHistoryAction& action : m_kept_for_takeover) {
    auto json = action.to_json();
    // Acts whose JSON cannot be produced are skipped.
    if (!json) continue;  // text that is not UTF-8 never reached the document either
    text += *json;
    text += '\n';
  }
  // For example, "<dir>/abc.watched-elsewhere-<16 hex>.jsonl".
  const auto path = m_path->parent_path() /
                    (m_path->stem().string() + std::string(kHandedInfix) + random_hex() + std::string(kHandedSuffix));
  auto written = atomic_file::write_creating_parent_with_mode(path, text, 0600);
  if (!written) return std::unexpected(HistoryIoError::system(written.error()));
  log(vorn_log::Level::Info, "handed this run's watch history over beside the file another instance holds",
      {{"path", path.string()}, {"acts", std::to_string(m_kept_for_takeover.size())}});
  m_kept_for_takeover.clear();
  return path;
}

// If the snapshot fails to load, the current document stays as it is and the failure is logged.
void OwnerHistoryStore::restore(std::span<const std::uint8_t> snapshot) {
  auto loaded = automerge::Document::load(snapshot);
  if (!loaded) {
    log(vorn_log::Level::Error, "could not restore owner history after persistence failure",
        {{"restore_error", loaded.error().message}});
    return;
  }
  // Keep writing as the same actor: the undone changes never left this
  // process.
  loaded->set_actor_id(m_document.actor_id());
  m_document = std::move(*loaded);
}

// A SetEntry is appended. A Clear drops kept entries with watched_at_ms ≤ cleared_at_ms, so a
// clear at 5000 drops watches at 4000 and 5000 and keeps one at 6000. Other kinds are ignored.
void OwnerHistoryStore::keep_for_takeover(const OwnerHistoryAction& action) {
  if (std::holds_alternative<HistorySetEntry>(action.value)) {
    m_kept_for_takeover.push_back(action);
  } else if (const auto* clear = std::get_if<HistoryClear>(&action.value)) {
    // It empties this run's list only: the watches it hides are dropped,
    // and the clear itself never reaches the file.
    std::erase_if(m_kept_for_takeover, [&](const OwnerHistoryAction& kept) {
      const auto* entry = std::get_if<HistorySetEntry>(&kept.value);
      return entry != nullptr && entry->watched_at_ms <= clear->cleared_at_ms;
    });
  }
}

// Requires m_path to be set, since it is dereferenced here. On a lock error or a still-held lock,
// the store remains held elsewhere. Otherwise it reloads the file as the other instance left it
// and merges the kept acts into that.
void OwnerHistoryStore::take_over() {
  const auto lock = take_lock(*m_path);
  if (!lock) {
    log(vorn_log::Level::Warn, "could not lock owner history store; it stays unsaved in this instance",
        {{"path", m_path->string()}, {"error", lock.error().to_string()}});
    return;
  }
  if (*lock < 0) return;  // the other instance still runs
  const int lock_fd = *lock;

  // The file as the instance that held it left it: it wrote after this
  // store read it.
  auto loaded = load_history_file(*m_path);
  // An untrusted file disables persistence for the rest of the run: the path and writer are
  // dropped, recovery is flagged, and the kept acts are discarded.
  if (!loaded) {
    log(vorn_log::Level::Warn, loaded.error().message,
        {{"path", m_path->string()}, {"error", loaded.error().error.to_string()}});
    ::close(lock_fd);
    m_writer.reset();
    m_path.reset();
    m_held_elsewhere = false;
    m_recovery_required = true;
    m_kept_for_takeover.clear();
    return;
  }
  automerge::Document document = *loaded ? std::move(**loaded) : automerge::Document();
  // This run's watches and removals, with their own times: on a video both
  // instances saw, the later act wins, as between any two replicas.
  for (const OwnerHistoryAction& action : m_kept_for_takeover) {
    // std::get relies on keep_for_takeover storing only SetEntry acts.
    if (holds_act_or_later(document, std::get<HistorySetEntry>(action.value))) continue;
    if (auto applied = apply_owner_history_action(action, document); !applied) {
      log(vorn_log::Level::Warn, "refused owner-local Sarn history action", {{"error", applied.error().to_string()}});
    }
  }
  document.commit();
  m_document = std::move(document);
  m_kept_for_takeover.clear();
  m_lock_fd = lock_fd;
  m_held_elsewhere = false;
  // And what other instances handed over while that one held the file.
  (void)read_handed_over();
  log(vorn_log::Level::Info, "took over owner history store from an instance that ended", {{"path", m_path->string()}});
}

// Returns true only once this store owns the file. It writes at once if kept acts were merged or
// handed-over files are waiting for removal.
bool OwnerHistoryStore::take_over_if_free() {
  if (!m_held_elsewhere) return false;
  const bool kept_any = !m_kept_for_takeover.empty();
  take_over();
  if (m_held_elsewhere) return false;
  if ((kept_any || !m_taken_in.empty()) && m_path) write_tracked();
  return true;
}

bool OwnerHistoryStore::legacy_migration_done() const { return legacy_migration_marker(m_document); }

// Rebuilds a fresh document: the entries after the latest clear, without removals, cut to
// kHistoryCompactedEntries, then the clear at the same time with mutation id
// "compacted-clear:<time>", then the migration marker. Any failure returns early and leaves
// m_document untouched.
std::expected<void, vorn_actions::ActionError> OwnerHistoryStore::compact() {
  auto root = owner_history_map(m_document);
  if (!root) return {};
  const bool marker = legacy_migration_done();
  const std::uint64_t cleared = latest_clear_time_of(m_document, *root);
  auto entries = entries_after_clear(m_document, *root, Removals::Skip);
  if (entries.size() > kHistoryCompactedEntries) entries.resize(kHistoryCompactedEntries);

  automerge::Document fresh;
  for (const auto& entry : entries) {
    auto applied = apply_owner_history_action(
        OwnerHistoryAction::set_entry(entry.video_id, entry.record.watched_at_ms, true, entry.record.mutation_id),
        fresh);
    if (!applied) return applied;
  }
  // A clear time of 0 means no clear was recorded, so none is re-applied.
  if (cleared != 0) {
    auto applied =
        apply_owner_history_action(OwnerHistoryAction::clear(cleared, fmt::format("compacted-clear:{}", cleared)), fresh);
    if (!applied) return applied;
  }
  if (marker) {
    auto applied = apply_owner_history_action(OwnerHistoryAction::legacy_migration_complete(), fresh);
    if (!applied) return applied;
  }
  fresh.commit();
  m_document = std::move(fresh);
  return {};
}

// Tries a takeover first if another instance held the file. It snapshots the document, applies the
// action, compacts past the threshold and writes. Returns true only when the write was done or
// accepted by the writer thread, not necessarily landed.
bool OwnerHistoryStore::dispatch(vorn_ui::bound_dispatch::DispatchState& state, const OwnerHistoryAction& action) {
  if (m_held_elsewhere) take_over();
  // The snapshot lets any failure below undo the action.
  const auto snapshot = m_document.save();

  const TypedOwnerHistoryAction typed(action);
  auto payload = action.to_json();
  const auto context = vorn_actions::ActionContext::describe(payload ? std::string_view(*payload) : std::string_view{},
                                                             std::string(kApplicationId),
                                                             std::string(kHistorySourceLabel));
  auto applied = vorn_ui::bound_dispatch::dispatch_typed(state, m_document, kOwnerHistoryActionKind, typed, &context);
  if (!applied) {
    log(vorn_log::Level::Warn, "refused owner-local Sarn history action", {{"error", applied.error().to_string()}});
    return false;
  }

  auto bytes = m_document.save();
  // Compaction is triggered by the saved size of the document, not by its number of entries.
  if (bytes.size() >= kHistoryCompactionThreshold) {
    if (auto compacted = compact(); !compacted) {
      log(vorn_log::Level::Warn, "could not compact owner-local Sarn history",
          {{"error", compacted.error().to_string()}});
      // compact leaves the document unchanged on failure, so this restore undoes the just-applied
      // action too.
      restore(snapshot);
      return false;
    }
    bytes = m_document.save();
  }

  if (auto persisted = write_document(std::move(bytes)); !persisted) {
    if (m_held_elsewhere) {
      log(vorn_log::Level::Info, "kept a history act for the instance that holds the file",
          {{"error", persisted.error().to_string()}});
    } else {
      log(vorn_log::Level::Warn, "could not persist owner-local Sarn history",
          {{"error", persisted.error().to_string()}});
    }
    // A store that does not write keeps the change for this run: what was
    // watched stays listed until the program ends (or is recorded when the
    // store takes the file over).
    if (m_held_elsewhere) keep_for_takeover(action);
    // Unless the store keeps changes for this run only, the document goes back to the snapshot.
    if (!keeps_changes_for_run_only()) restore(snapshot);
    return false;
  }
  return true;
}

}  // namespace sarn
