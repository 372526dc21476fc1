// The owner-local history store against real files: every check at open,
// persistence, restore on failure, compaction and the instance lock.

#include "sarn/actions/history_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "doc_reading.h"
#include "history_file.h"
#include "test_dir.h"
#include "vorn_log/log.h"

namespace {

using namespace sarn;
using sarn_test::str_at;
using vorn_test::mode_of;
using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

// The owner string the history file name is derived from, and the prefix of every mutation id
// `watch` builds; each test's TempDir therefore holds one history file for it.
constexpr const char* kOwner = "user:test-owner";
// Exact Warn message open_in logs when it refuses an existing file; tests count events with this
// text to check that a refusal is logged exactly once and carries the path and error fields.
constexpr const char* kRecoveryLog = "owner history recovery required; refusing to overwrite existing store";

// Copies saved document bytes into a std::string, byte for byte, so they can be written with
// write_file or joined with other chunks.
std::string as_string(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A watched set_entry whose mutation id has the shape owner:watch:id:ms; watch("second-1", 400)
// gives "user:test-owner:watch:second-1:400", the id the takeover test reads back from the
// reopened file.
OwnerHistoryAction watch(const std::string& id, std::uint64_t ms) {
  return OwnerHistoryAction::set_entry(id, ms, true, fmt::format("{}:watch:{}:{}", kOwner, id, ms));
}

// A history file holding one entry, written by a store.
std::filesystem::path seeded_file(const TempDir& dir) {
  // Without a writer thread the dispatch writes before returning, and the store is destroyed on
  // return, letting go of the lock so the caller can open the same file as the only instance.
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  vorn_ui::bound_dispatch::DispatchState state;
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(store.dispatch(state, watch("seed", 100)));
  return OwnerHistoryStore::history_path(dir.path(), kOwner);
}

// Ids in the order entries_after_clear yields them with Removals::Skip, newest watch time first as
// the tests expect; a document with no owner_history map (fresh, or emptied by a failed first
// persist) gives an empty list.
std::vector<std::string> visible_ids(const OwnerHistoryStore& store) {
  std::vector<std::string> ids;
  auto root = owner_history_map(store.document());
  if (!root) return ids;
  for (const auto& e : entries_after_clear(store.document(), *root, Removals::Skip)) ids.push_back(e.video_id);
  return ids;
}

// The path is derived without touching disk, the file appears only at the first dispatch, and the
// file and its folder end up owner-only.
TEST(HistoryStore, FirstDispatchCreatesThePrivateFile) {
  TempDir dir;
  const auto path = OwnerHistoryStore::history_path(dir.path(), kOwner);
  // BLAKE3 of the owner's bytes, as b3sum prints it.
  EXPECT_EQ(path.filename(), "762e97caff1141fa79ae078f2905b950cba825c60bd44a90ec415bbc0581dc5b.automerge");
  EXPECT_EQ(path.parent_path(), dir.path() / "vorn/sarn/history");
  {
    auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
    EXPECT_FALSE(store.recovery_required());
    EXPECT_EQ(store.path(), path);
    // open_in alone creates nothing; a store that never dispatches leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
    vorn_ui::bound_dispatch::DispatchState state;
    ASSERT_TRUE(store.dispatch(state, watch("abc", 1000)));
    ASSERT_TRUE(store.dispatch(state, OwnerHistoryAction::legacy_migration_complete()));
    EXPECT_TRUE(store.legacy_migration_done());
    // Dispatch records in the DispatchState that it encoded the action.
    EXPECT_TRUE(state.last_encoded);
  }
  // Checked after the store's scope ends, so the lock is released and the write has landed.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  auto reopened = OwnerHistoryStore::open_in(dir.path(), kOwner);
  // Every persist sets the folder back to owner-only.
  ASSERT_EQ(::chmod(path.parent_path().c_str(), 0755), 0);
  // persist with no new action still writes, and resets the folder from 0755 back to 0700.
  ASSERT_TRUE(reopened.persist());
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_FALSE(reopened.recovery_required());
  EXPECT_EQ(visible_ids(reopened), std::vector<std::string>{"abc"});
  EXPECT_TRUE(reopened.legacy_migration_done());

  // Memory-only stores never write.
  auto memory = OwnerHistoryStore::in_memory();
  vorn_ui::bound_dispatch::DispatchState state;
  EXPECT_TRUE(memory.dispatch(state, watch("m", 1)));
  EXPECT_TRUE(memory.persist());
  // No data directory is not an error: the store runs with no path and without asking for
  // recovery.
  auto no_data_dir = OwnerHistoryStore::open_in(std::nullopt, kOwner);
  EXPECT_FALSE(no_data_dir.path());
  EXPECT_FALSE(no_data_dir.recovery_required());
}

// A history of three watches written as its change chunks, without the
// second one: the third depends on a change the file does not hold.
std::string history_missing_a_change() {
  // Each of the three dispatches commits one change, as the size check confirms; joining chunks 0
  // and 2 leaves the third change pointing at a dependency the bytes lack, which the loader
  // rejects with the error in the table below.
  auto store = OwnerHistoryStore::in_memory();
  vorn_ui::bound_dispatch::DispatchState state;
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(store.dispatch(state, watch(fmt::format("v{}", i), 100 * i)));
  const auto changes = store.document().changes();
  EXPECT_EQ(changes.size(), 3u);
  return as_string(changes[0]) + as_string(changes[2]);
}

// One row per kind of existing history path that open_in must refuse: make builds it at the
// history path, and error is the expected "error" field of the recovery log, or nullptr where that
// text is not pinned.
struct Untrusted {
  const char* name;
  std::function<void(const std::filesystem::path& path, const TempDir& dir)> make;
  // Compared only when not null; the garbage row checks the log and refusal but not the parser's
  // wording.
  const char* error;
};

TEST(HistoryStore, UntrustedFilesAreLeftAloneAndDisablePersistence) {
  const std::string garbage = "\x85\x6f\x4a\x83garbage that is not an automerge document";
  const Untrusted rows[] = {
      {"symbolic link",
       [](const std::filesystem::path& path, const TempDir& dir) {
         write_file(dir / "target", "precious");
         std::filesystem::create_symlink(dir / "target", path);
       },
       "history target is not a regular file"},
      {"directory", [](const std::filesystem::path& path, const TempDir&) { std::filesystem::create_directories(path); },
       "history target is not a regular file"},
      {"fifo", [](const std::filesystem::path& path, const TempDir&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "history target is not a regular file"},
      {"too large",
       [](const std::filesystem::path& path, const TempDir&) { write_file(path, std::string(4194305, 'x')); },
       "history file exceeds size limit"},
      {"garbage", [&](const std::filesystem::path& path, const TempDir&) { write_file(path, garbage); }, nullptr},
      {"change missing from its run",
       [](const std::filesystem::path& path, const TempDir&) { write_file(path, history_missing_a_change()); },
       "change's deps should already be in the document"},
  };
  // Each row gets its own TempDir, so rows cannot see one another's files or locks.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const auto path = OwnerHistoryStore::history_path(dir.path(), kOwner);
    std::filesystem::create_directories(path.parent_path());
    row.make(path, dir);
    // symlink_status does not follow the link; only a regular file has contents to compare, and
    // reading the fifo would block with no writer, so non-regular rows skip the content check.
    const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
    const std::string before = regular ? read_file(path) : "";

    // The sink must exist before open_in, since the recovery warning is logged while opening.
    vorn_log::CaptureSink sink;
    auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
    EXPECT_TRUE(store.recovery_required());
    // A store awaiting recovery reports no path: it has nowhere it will write.
    EXPECT_FALSE(store.path());
    auto events = sink.with_message(kRecoveryLog);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, vorn_log::Level::Warn);
    EXPECT_EQ(events[0].target, "sarn::history_store");
    EXPECT_EQ(events[0].field("message"), kRecoveryLog);
    EXPECT_EQ(events[0].field("path"), path.string());
    if (row.error) {
      EXPECT_EQ(events[0].field("error"), row.error);
    }

    vorn_ui::bound_dispatch::DispatchState state;
    // After a refused open, dispatch fails, persist names the disabled state and logs the persist
    // failure, and a regular file keeps its bytes.
    EXPECT_FALSE(store.dispatch(state, watch("new", 5)));
    EXPECT_EQ(store.persist().error().to_string(), "owner history persistence is disabled pending recovery");
    EXPECT_FALSE(sink.with_message("could not persist owner-local Sarn history").empty());
    if (regular) {
      EXPECT_EQ(read_file(path), before);
    }
  }
}

TEST(HistoryStore, RefusedActionIsLoggedAndNothingIsWritten) {
  TempDir dir;
  const auto path = seeded_file(dir);
  const std::string before = read_file(path);
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  // Heads taken before the refusal, to show the refused action adds no change.
  const auto heads = store.document().heads();
  vorn_log::CaptureSink sink;
  vorn_ui::bound_dispatch::DispatchState state;
  // The id carries a 0xff byte, which apply refuses, so dispatch returns false before anything is
  // committed or written.
  EXPECT_FALSE(store.dispatch(state, OwnerHistoryAction::set_entry("bad\xff", 1, true, "m")));
  auto events = sink.with_message("refused owner-local Sarn history action");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].field("error"));
  EXPECT_EQ(store.document().heads(), heads);
  // No uncommitted operations remain that a later commit could pick up, which is why the next
  // accepted write carries no trace of the refusal.
  EXPECT_EQ(store.document().pending_ops(), 0u);
  EXPECT_EQ(read_file(path), before);
  // The next accepted action is persisted without any trace of the refusal.
  ASSERT_TRUE(store.dispatch(state, watch("ok", 7)));
  // seed at 100 comes before ok at 7: the list is ordered by watch time, not by the order of
  // dispatch.
  EXPECT_EQ(visible_ids(store), (std::vector<std::string>{"seed", "ok"}));
}

// Here the history folder is a regular file, so inspecting the path itself fails; this takes a
// separate log message from kRecoveryLog, and the blocking file is left unchanged.
TEST(HistoryStore, UninspectablePathDisablesPersistence) {
  TempDir dir;
  // The history folder is a file: the path cannot even be inspected.
  std::filesystem::create_directories(dir / "vorn/sarn");
  write_file(dir / "vorn/sarn/history", "in the way");
  vorn_log::CaptureSink sink;
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_TRUE(store.recovery_required());
  auto events = sink.with_message("could not inspect owner history store; persistence disabled");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, vorn_log::Level::Warn);
  EXPECT_EQ(events[0].field("path"), OwnerHistoryStore::history_path(dir.path(), kOwner).string());
  EXPECT_TRUE(events[0].field("error"));
  EXPECT_FALSE(store.persist());
  EXPECT_EQ(read_file(dir / "vorn/sarn/history"), "in the way");
}

TEST(HistoryStore, TruncatedFileIsKeptByteForByte) {
  TempDir dir;
  const auto path = seeded_file(dir);
  const std::string whole = read_file(path);
  // Half of a valid save does not load, so open_in treats the file as untrusted.
  write_file(path, whole.substr(0, whole.size() / 2));
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_TRUE(store.recovery_required());
  vorn_ui::bound_dispatch::DispatchState state;
  EXPECT_FALSE(store.dispatch(state, watch("x", 1)));
  // The truncated bytes are kept exactly, for recovery, rather than replaced by a new document.
  EXPECT_EQ(read_file(path), whole.substr(0, whole.size() / 2));
}

TEST(HistoryStore, FileSwappedWhileOpeningIsRefusedWithoutBlocking) {
  TempDir dir;
  const auto path = seeded_file(dir);
  const std::string original = read_file(path);
  // A copy with the same bytes: the "another file" row is refused even though the content matches,
  // so the check does not rest on content alone.
  write_file(dir / "other", original);
  const struct {
    const char* name;
    std::function<void()> swap;
    // nullptr means the read fails with a System kind error rather than a history-specific
    // message.
    const char* error;  // none: a system error
  } rows[] = {
      {"fifo",
       [&] {
         std::filesystem::rename(path, dir / "moved");
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "history target changed while opening"},
      {"another file", [&] {
         std::filesystem::rename(path, dir / "moved");
         std::filesystem::copy_file(dir / "other", path);
       },
       "history target changed while opening"},
      {"link", [&] {
         std::filesystem::rename(path, dir / "moved");
         std::filesystem::create_symlink(dir / "other", path);
       },
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // read_history_file runs the swap hook while opening, between its checks, so each row swaps
    // the target mid-read.
    auto read = read_history_file(path, row.swap);
    ASSERT_FALSE(read);
    if (row.error) {
      EXPECT_EQ(read.error().to_string(), row.error);
    } else {
      EXPECT_EQ(read.error().kind, HistoryIoError::Kind::System);
    }
    // Undo the row's swap and put the original back, so every row starts from the same file.
    std::filesystem::remove(path);
    std::filesystem::rename(dir / "moved", path);
    EXPECT_EQ(read_file(path), original);
  }
  // Without a hook the same path reads back the original bytes, showing the rows left nothing
  // changed.
  auto untouched = read_history_file(path);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(*untouched, original);
}

TEST(HistoryStore, ForeignOwnerIsRefused) {
  // Only root can chown a file to another user, so the test skips otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  TempDir dir;
  const auto path = seeded_file(dir);
  const std::string before = read_file(path);
  // 4242 is simply a uid and gid other than the test's own.
  ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
  vorn_log::CaptureSink sink;
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_TRUE(store.recovery_required());
  ASSERT_EQ(sink.with_message(kRecoveryLog).size(), 1u);
  EXPECT_EQ(sink.with_message(kRecoveryLog)[0].field("error"), "history file is not owned by the current user");
  vorn_ui::bound_dispatch::DispatchState state;
  EXPECT_FALSE(store.dispatch(state, watch("x", 1)));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The store neither takes the file back nor rewrites it: owner and bytes are as they were.
  EXPECT_EQ(info.st_uid, 4242u);
  EXPECT_EQ(read_file(path), before);
}

TEST(HistoryStore, LoosePermissionsAreRepaired) {
  TempDir dir;
  const auto path = seeded_file(dir);
  // Loose mode alone is not a reason for recovery: open_in narrows it to 0600 and loads the entry.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_FALSE(store.recovery_required());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(visible_ids(store), std::vector<std::string>{"seed"});
}

// A saved document of exactly `size` bytes: one entry and a bytes value of
// random (incompressible) data, grown until the saved size matches.
std::vector<std::uint8_t> document_of_size(std::size_t size) {
  // First guess leaves 1024 bytes for the document's own overhead. Each round adjusts the payload
  // by the miss, e.g. aiming at 4194304 and saving 4194400 cuts the payload by 96. It is signed so
  // a negative step cannot wrap; after 32 rounds, or at a payload of zero or less, it returns
  // empty and the caller's ASSERT reports it.
  long long payload = static_cast<long long>(size) - 1024;
  for (int round = 0; round < 32 && payload > 0; ++round) {
    automerge::Document doc;
    EXPECT_TRUE(apply_owner_history_action(watch("sized", 1), doc));
    std::vector<std::uint8_t> data(static_cast<std::size_t>(payload));
    // Seeded afresh each round, so only the length changes between rounds; random bytes keep save
    // from shrinking the payload.
    std::mt19937 fill(11);
    for (auto& b : data) b = static_cast<std::uint8_t>(fill());
    EXPECT_TRUE(doc.put(automerge::ObjId::root(), "padding", automerge::Value::bytes(std::move(data))));
    auto saved = doc.save();
    if (saved.size() == size) return saved;
    payload += static_cast<long long>(size) - static_cast<long long>(saved.size());
  }
  return {};
}

TEST(HistoryStore, SizeLimitIsInclusive) {
  TempDir dir;
  const auto path = OwnerHistoryStore::history_path(dir.path(), kOwner);
  std::filesystem::create_directories(path.parent_path());
  // Exactly at the limit the file loads; one more byte is refused at open.
  auto exact = document_of_size(4194304);
  ASSERT_EQ(exact.size(), 4194304u) << "could not build a document of the limit size";
  write_file(path, as_string(exact));
  ::chmod(path.c_str(), 0600);
  {
    auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
    EXPECT_FALSE(store.recovery_required());
    EXPECT_EQ(visible_ids(store), std::vector<std::string>{"sized"});
  }
  write_file(path, as_string(exact) + "x");
  vorn_log::CaptureSink sink;
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_TRUE(store.recovery_required());
  EXPECT_EQ(sink.with_message(kRecoveryLog).at(0).field("error"), "history file exceeds size limit");

  // A document that saves beyond the limit is never written.
  auto memory = OwnerHistoryStore::open_in(dir.path() / "other", kOwner);
  std::vector<std::uint8_t> big(4194305);
  std::mt19937 fill(3);
  for (auto& b : big) b = static_cast<std::uint8_t>(fill());
  ASSERT_TRUE(memory.document().put(automerge::ObjId::root(), "padding", automerge::Value::bytes(std::move(big))));
  // The size check runs before any write, so the file never appears.
  EXPECT_EQ(memory.persist().error().to_string(), "history store exceeds its size limit");
  EXPECT_FALSE(std::filesystem::exists(*memory.path()));
}

TEST(HistoryStore, FailedPersistRestoresTheSnapshot) {
  TempDir dir;
  const auto path = seeded_file(dir);
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  ASSERT_FALSE(store.recovery_required());
  vorn_ui::bound_dispatch::DispatchState state;
  ASSERT_TRUE(store.dispatch(state, watch("kept", 200)));
  // Heads, saved bytes and actor id, taken before the failing dispatch, describe the snapshot the
  // store must return to.
  const auto heads = store.document().heads();
  const auto saved = store.document().save();
  const auto actor = store.document().actor_id();

  // The file's place is taken by a folder: the atomic replace cannot land.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "blocker");
  vorn_log::CaptureSink sink;
  // The failed dispatch restores the snapshot: "lost" is absent, the saved bytes are identical and
  // the actor id is kept.
  EXPECT_FALSE(store.dispatch(state, watch("lost", 300)));
  EXPECT_EQ(sink.with_message("could not persist owner-local Sarn history").size(), 1u);
  EXPECT_EQ(store.document().heads(), heads);
  EXPECT_EQ(store.document().save(), saved);
  EXPECT_EQ(store.document().actor_id(), actor);
  // kept at 200 before seed at 100, newest first.
  EXPECT_EQ(visible_ids(store), (std::vector<std::string>{"kept", "seed"}));

  // The folder that holds the file cannot be made.
  std::filesystem::remove_all(path.parent_path());
  // The parent folder's path is now a regular file, so the folder cannot be created and the write
  // fails before any replace.
  write_file(path.parent_path(), "not a folder");
  EXPECT_FALSE(store.dispatch(state, watch("lost", 400)));
  EXPECT_EQ(store.document().heads(), heads);

  // A snapshot that does not load leaves the document as it is.
  store.restore(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(sink.with_message("could not restore owner history after persistence failure").size(), 1u);
  EXPECT_FALSE(sink.with_message("could not restore owner history after persistence failure")[0]
                   .field("restore_error")
                   ->empty());
  EXPECT_EQ(store.document().heads(), heads);

  // Back to a working place: the next dispatch writes again.
  std::filesystem::remove(path.parent_path());
  EXPECT_TRUE(store.dispatch(state, watch("again", 500)));
  auto reopened = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_EQ(visible_ids(reopened), (std::vector<std::string>{"again", "kept", "seed"}));
}

// With the writer thread every dispatch's bytes land in order: the file is
// whole whenever it is looked at and holds the last state once the store
// has waited or gone away.
TEST(HistoryStore, WriterThreadWritesEveryDispatchInOrder) {
  TempDir dir;
  const auto path = OwnerHistoryStore::history_path(dir.path(), kOwner);
  std::vector<std::string> expected;
  {
    auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
    store.use_writer_thread();
    vorn_ui::bound_dispatch::DispatchState state;
    for (int i = 0; i < 40; ++i) {
      // Padded ids v00 to v39 keep the ids distinct; each watch time is one ms later than the
      // previous one.
      ASSERT_TRUE(store.dispatch(state, watch(fmt::format("v{:02}", i), 1000 + static_cast<std::uint64_t>(i))));
      if (i == 20) {
        // finish_writes waits for the queued writes, so the file read mid-run must load as a whole
        // document.
        store.finish_writes();
        auto read = read_history_file(path);
        ASSERT_TRUE(read);
        EXPECT_TRUE(automerge::Document::load(*read));
      }
    }
    expected = visible_ids(store);
    EXPECT_FALSE(store.take_write_failure());
  }  // waits for the pending writes, then lets go of the lock
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  auto reopened = OwnerHistoryStore::open_in(dir.path(), kOwner);
  // The writing store's destruction released the lock, so the reopened store is the holder.
  EXPECT_FALSE(reopened.held_by_other_instance());
  EXPECT_EQ(visible_ids(reopened), expected);
  EXPECT_EQ(expected.size(), 40u);
}

// A write that fails on the writer thread is answered by take_write_failure
// and logged; the entry stays in memory and the next write that lands
// carries it. Refusals that need no disk still come back from dispatch.
TEST(HistoryStore, WriterThreadFailureIsReportedAndTheNextWriteCarriesTheEntry) {
  TempDir dir;
  const auto path = seeded_file(dir);
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  store.use_writer_thread();
  vorn_ui::bound_dispatch::DispatchState state;

  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "blocker");
  vorn_log::CaptureSink sink;
  // With the writer thread dispatch returns true at once; the write failure surfaces only from
  // take_write_failure.
  EXPECT_TRUE(store.dispatch(state, watch("pending", 300)));
  store.finish_writes();
  const auto failure = store.take_write_failure();
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->to_string().empty());
  EXPECT_EQ(sink.with_message("could not persist owner-local Sarn history").size(), 1u);
  // take_write_failure hands out a failure once and clears it.
  EXPECT_FALSE(store.take_write_failure()) << "answered once";
  EXPECT_TRUE(std::filesystem::is_directory(path / "blocker"));

  // With the blocker gone, the next write saves the whole document, so "pending" lands with
  // "again".
  std::filesystem::remove_all(path);
  EXPECT_TRUE(store.dispatch(state, watch("again", 400)));
  store.finish_writes();
  EXPECT_FALSE(store.take_write_failure());
  EXPECT_EQ(visible_ids(store), (std::vector<std::string>{"again", "pending", "seed"}));
  // Assigning a fresh in-memory store ends the writing one and lets go of the lock before
  // reopening.
  store = OwnerHistoryStore::in_memory();
  auto reopened = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_EQ(visible_ids(reopened), (std::vector<std::string>{"again", "pending", "seed"}));

  // A second instance never writes, with or without the writer thread.
  auto second = OwnerHistoryStore::open_in(dir.path(), kOwner);
  second.use_writer_thread();
  // The second instance opens while reopened holds the file, so its dispatch is refused and
  // persist names the other instance.
  EXPECT_FALSE(second.dispatch(state, watch("refused", 500)));
  EXPECT_NE(second.persist().error().to_string().find("another running instance"), std::string::npos);
}

TEST(HistoryStore, CompactionKeepsTheNewestFiftyTheClearAndTheMarker) {
  auto store = OwnerHistoryStore::in_memory();
  auto& doc = store.document();
  // Times: 10000+i below 60, then 10000+60+(i-60)/2, so v60 and v61 share 10060 and v78 and v79
  // share 10069; the newest 50 are v60 to v79 (20 entries) plus v30 to v59 (30).
  for (int i = 0; i < 80; ++i) {
    // Two entries share each time from 60 on, ordered by id.
    const std::uint64_t ms = 10000 + static_cast<std::uint64_t>(i < 60 ? i : 60 + (i - 60) / 2);
    ASSERT_TRUE(apply_owner_history_action(watch(fmt::format("v{:02}", i), ms), doc));
  }
  // A removal with the newest time of all, which compaction drops since it is not a watched entry.
  ASSERT_TRUE(apply_owner_history_action(OwnerHistoryAction::set_entry("removed", 99999, false, "m"), doc));
  // Watched at 50, before the clear at 100, so compaction drops it.
  ASSERT_TRUE(apply_owner_history_action(watch("old", 50), doc));
  ASSERT_TRUE(apply_owner_history_action(OwnerHistoryAction::clear(100, "c"), doc));
  ASSERT_TRUE(apply_owner_history_action(OwnerHistoryAction::legacy_migration_complete(), doc));
  // Commit so the applied actions form a change before compaction rewrites the document.
  doc.commit();

  ASSERT_TRUE(store.compact());
  auto ids = visible_ids(store);
  ASSERT_EQ(ids.size(), 50u);
  // Equal times are broken by id, so v78 precedes v79.
  EXPECT_EQ(ids[0], "v78");  // 10069, tie with v79 broken by id
  EXPECT_EQ(ids[1], "v79");
  EXPECT_EQ(ids[49], "v30");
  EXPECT_EQ(sarn_test::keys_at(store.document(), "owner_history/entries").size(), 50u);
  // Each kept entry is the record it was: time and mutation id unchanged.
  auto kept = entries_after_clear(store.document(), *owner_history_map(store.document()), Removals::Include);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept[0].record, (HistoryEntryRecord{true, 10069, fmt::format("{}:watch:v78:10069", kOwner)}));
  EXPECT_EQ(kept[49].record, (HistoryEntryRecord{true, 10030, fmt::format("{}:watch:v30:10030", kOwner)}));
  // The clear survives under a new key holding its time, and is the only clear left.
  EXPECT_EQ(str_at(store.document(), "owner_history/clears/compacted-clear:100"), "100");
  EXPECT_EQ(sarn_test::keys_at(store.document(), "owner_history/clears").size(), 1u);
  EXPECT_TRUE(store.legacy_migration_done());
  EXPECT_EQ(store.document().pending_ops(), 0u);
  // Compaction leaves one change and no pending operations.
  EXPECT_EQ(store.document().change_count(), 1u);

  // Everything older than the clear: only the clear (and the marker) remain.
  auto cleared = OwnerHistoryStore::in_memory();
  // The watch at 10 precedes the clear at 20, so no entry survives; with no marker applied,
  // migration stays not done.
  ASSERT_TRUE(apply_owner_history_action(watch("a", 10), cleared.document()));
  ASSERT_TRUE(apply_owner_history_action(OwnerHistoryAction::clear(20, "c"), cleared.document()));
  ASSERT_TRUE(cleared.compact());
  EXPECT_TRUE(sarn_test::keys_at(cleared.document(), "owner_history/entries").empty());
  EXPECT_EQ(sarn_test::keys_at(cleared.document(), "owner_history"), std::vector<std::string>{"clears"});
  EXPECT_FALSE(cleared.legacy_migration_done());

  // No owner_history map: nothing to compact.
  auto empty = OwnerHistoryStore::in_memory();
  // With no owner_history map, compact succeeds and adds no change, leaving heads empty.
  ASSERT_TRUE(empty.compact());
  EXPECT_TRUE(empty.document().heads().empty());
}

TEST(HistoryStore, DispatchCompactsOnceTheDocumentGrowsPastTheThreshold) {
  TempDir dir;
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  vorn_ui::bound_dispatch::DispatchState state;
  std::mt19937 rng(5);
  bool shrank = false;
  std::size_t previous = 0;
  for (int i = 0; i < 90; ++i) {
    // 8192 random characters from '!' to 'z' per mutation id make each entry large, so the
    // document soon passes the compaction threshold.
    std::string mutation(8192, ' ');
    for (auto& c : mutation) c = static_cast<char>('!' + rng() % 90);
    ASSERT_TRUE(store.dispatch(state, OwnerHistoryAction::set_entry(fmt::format("v{:03}", i),
                                                                     1000 + static_cast<std::uint64_t>(i), true,
                                                                     mutation)));
    const auto size = std::filesystem::file_size(*store.path());
    // After every dispatch the saved file stays under the threshold, because dispatch compacts
    // once the document grows past it.
    EXPECT_LT(size, kHistoryCompactionThreshold);
    // A file smaller than the one before marks a compaction.
    if (size < previous) shrank = true;
    previous = size;
  }
  EXPECT_TRUE(shrank);
  auto ids = visible_ids(store);
  // Compaction kept at least the newest 50 but not all 90; the newest, v089, is first.
  EXPECT_LT(ids.size(), 90u);
  EXPECT_GE(ids.size(), 50u);
  EXPECT_EQ(ids.front(), "v089");
}

TEST(HistoryStore, FailedFirstPersistLeavesAnEmptyDocument) {
  TempDir dir;
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  ASSERT_FALSE(store.recovery_required());
  const auto path = *store.path();
  // A folder takes the file's place before the first write, so the first persist fails.
  std::filesystem::create_directories(path / "blocker");
  vorn_log::CaptureSink sink;
  vorn_ui::bound_dispatch::DispatchState state;
  EXPECT_FALSE(store.dispatch(state, watch("lost", 1)));
  // There is no earlier snapshot to load, so no restore failure is logged; the document goes back
  // to empty, without even the owner_history map.
  EXPECT_TRUE(sink.with_message("could not restore owner history after persistence failure").empty());
  EXPECT_TRUE(store.document().heads().empty());
  EXPECT_FALSE(owner_history_map(store.document()));
}

TEST(HistoryStore, FailedPersistAfterCompactionRestoresTheUncompactedDocument) {
  TempDir dir;
  const auto path = seeded_file(dir);
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  // Past the threshold, so that the next dispatch compacts (which drops
  // everything outside the history, the padding included).
  std::vector<std::uint8_t> padding(kHistoryCompactionThreshold);
  std::mt19937 fill(9);
  for (auto& b : padding) b = static_cast<std::uint8_t>(fill());
  ASSERT_TRUE(store.document().put(automerge::ObjId::root(), "padding", automerge::Value::bytes(std::move(padding))));
  store.document().commit();
  const auto heads = store.document().heads();
  const auto saved = store.document().save();

  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "blocker");
  vorn_log::CaptureSink sink;
  vorn_ui::bound_dispatch::DispatchState state;
  // Compaction succeeds but the write fails; the document is restored to the uncompacted snapshot,
  // padding included, with the same saved bytes.
  EXPECT_FALSE(store.dispatch(state, watch("lost", 300)));
  EXPECT_EQ(sink.with_message("could not persist owner-local Sarn history").size(), 1u);
  EXPECT_TRUE(sink.with_message("could not compact owner-local Sarn history").empty());
  EXPECT_EQ(store.document().heads(), heads);
  EXPECT_EQ(store.document().save(), saved);
  EXPECT_EQ(visible_ids(store), std::vector<std::string>{"seed"});

  // Once the file can land, the same dispatch compacts and persists.
  std::filesystem::remove_all(path);
  ASSERT_TRUE(store.dispatch(state, watch("kept", 400)));
  // Compaction dropped everything outside the history, so the padding key no longer exists.
  EXPECT_FALSE(store.document().get(automerge::ObjId::root(), "padding").value());
  // The compacted file lands well under the threshold.
  EXPECT_LT(std::filesystem::file_size(path), kHistoryCompactionThreshold);
  auto reopened = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_EQ(visible_ids(reopened), (std::vector<std::string>{"kept", "seed"}));
}

TEST(HistoryStore, SecondInstanceRunsWithoutWriting) {
  TempDir dir;
  const auto path = seeded_file(dir);
  auto first = OwnerHistoryStore::open_in(dir.path(), kOwner);
  ASSERT_FALSE(first.held_by_other_instance());
  vorn_log::CaptureSink sink;
  auto second = OwnerHistoryStore::open_in(dir.path(), kOwner);
  // A second open of the same file is not a recovery case: it reads the history and logs once that
  // another instance holds it.
  EXPECT_TRUE(second.held_by_other_instance());
  EXPECT_FALSE(second.recovery_required());
  EXPECT_EQ(visible_ids(second), std::vector<std::string>{"seed"});
  EXPECT_EQ(sink.with_message("owner history store is in use by another running instance; this run's watches are kept for it")
                .size(),
            1u);

  vorn_ui::bound_dispatch::DispatchState state;
  ASSERT_TRUE(first.dispatch(state, watch("first", 200)));
  const std::string written = read_file(path);
  // The held-out store refuses to write; the file keeps what first wrote.
  EXPECT_FALSE(second.dispatch(state, watch("second", 300)));
  EXPECT_NE(second.persist().error().to_string().find("another running instance"), std::string::npos);
  EXPECT_EQ(read_file(path), written);
  // What it was given stays in its document for the run.
  EXPECT_EQ(visible_ids(second), (std::vector<std::string>{"second", "seed"}));

  // Once the first instance ends, a new one may write.
  { auto gone = std::move(first); }
  auto third = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_FALSE(third.held_by_other_instance());
  // third sees first's write but not second's "second", which only lived in second's document.
  EXPECT_EQ(visible_ids(third), (std::vector<std::string>{"first", "seed"}));
}

// A store held by another instance takes the file over at its first dispatch
// after that instance ended: the file as the holder left it, with this run's
// watches and removals at their own times (the later act wins on a video
// both saw) and without a clear that emptied only this run's list.
TEST(TwoWindows, AStoreHeldElsewhereRecordsItsRunInTheFileOnceTheHolderEnds) {
  TempDir dir;
  const auto path = OwnerHistoryStore::history_path(dir.path(), kOwner);
  vorn_ui::bound_dispatch::DispatchState state;
  // Held through unique_ptr so reset() can end the first instance partway through the test.
  auto first = std::make_unique<OwnerHistoryStore>(OwnerHistoryStore::open_in(dir.path(), kOwner));
  ASSERT_TRUE(first->dispatch(state, watch("old", 50)));
  ASSERT_TRUE(first->dispatch(state, watch("seed", 100)));
  auto second = OwnerHistoryStore::open_in(dir.path(), kOwner);
  ASSERT_TRUE(second.held_by_other_instance());

  // The second's run: a watch its own clear empties, a watch, a removal.
  EXPECT_FALSE(second.dispatch(state, watch("cleared-here", 300)));
  EXPECT_FALSE(second.dispatch(state, OwnerHistoryAction::clear(350, "clear-here")));
  EXPECT_FALSE(second.dispatch(state, watch("second-1", 400)));
  EXPECT_FALSE(second.dispatch(state, OwnerHistoryAction::set_entry("seed", 410, false, "remove-seed")));
  // Its own clear at 350 hid "seed" (100), "old" (50) and cleared-here (300); the removal at 410
  // hides "seed", leaving second-1.
  EXPECT_EQ(visible_ids(second), std::vector<std::string>{"second-1"});
  // Meanwhile the first watches, "seed" again after the second removed it.
  ASSERT_TRUE(first->dispatch(state, watch("first-1", 500)));
  // A watch at 600, later than the second's removal at 410, so "seed" stays listed after the
  // merge.
  ASSERT_TRUE(first->dispatch(state, watch("seed", 600)));
  auto third = OwnerHistoryStore::open_in(dir.path(), kOwner);
  ASSERT_TRUE(third.held_by_other_instance());
  EXPECT_FALSE(third.dispatch(state, watch("third-1", 650)));
  // Still held: nothing changes hands, nothing is written.
  const std::string held = read_file(path);
  // While first is alive every dispatch is refused and the file stays as it was.
  EXPECT_FALSE(second.dispatch(state, watch("second-2", 700)));
  EXPECT_TRUE(second.held_by_other_instance());
  EXPECT_EQ(read_file(path), held);

  first.reset();
  vorn_log::CaptureSink sink;
  // The first dispatch after the holder ended takes the file over: it returns true, logs the
  // takeover once and stops keeping changes for the run only.
  EXPECT_TRUE(second.dispatch(state, watch("second-3", 800)));
  EXPECT_FALSE(second.held_by_other_instance());
  EXPECT_FALSE(second.keeps_changes_for_run_only());
  EXPECT_EQ(sink.with_message("took over owner history store from an instance that ended").size(), 1u);
  second.finish_writes();
  // Times 800, 700, 600, 500, 400, 50: the second's clear emptied only its own list, so "old"
  // stays and cleared-here does not appear.
  const std::vector<std::string> both{"second-3", "second-2", "seed", "first-1", "second-1", "old"};
  EXPECT_EQ(visible_ids(second), both);
  auto reopened = OwnerHistoryStore::open_in(dir.path(), kOwner);
  // Reopened is held out, since second now holds the file.
  EXPECT_TRUE(reopened.held_by_other_instance());  // the second holds it now
  EXPECT_EQ(visible_ids(reopened), both);
  // Each kept act with its own time and id.
  auto root = owner_history_map(reopened.document());
  ASSERT_TRUE(root.has_value());
  const auto entries = child_map(reopened.document(), *root, "entries");
  ASSERT_TRUE(entries.has_value());
  const auto second_1 = read_history_entry(reopened.document(), *entries, "second-1");
  ASSERT_TRUE(second_1.has_value());
  // The second's watch kept its own time and mutation id through the takeover.
  EXPECT_EQ(second_1->watched_at_ms, 400u);
  EXPECT_EQ(second_1->mutation_id, fmt::format("{}:watch:second-1:400", kOwner));

  // Later watching is recorded as usual; the third waits for the second.
  EXPECT_TRUE(second.dispatch(state, watch("second-4", 900)));
  // third is still refused while second holds the file.
  EXPECT_FALSE(third.dispatch(state, watch("third-2", 950)));
  EXPECT_TRUE(third.held_by_other_instance());
  { auto gone = std::move(second); }
  // With second gone, third takes over and merges its whole run; third-1 at 650 falls between
  // second-2 (700) and seed (600).
  EXPECT_TRUE(third.dispatch(state, watch("third-3", 1000)));
  third.finish_writes();
  EXPECT_EQ(visible_ids(OwnerHistoryStore::open_in(dir.path(), kOwner)),
            (std::vector<std::string>{"third-3", "third-2", "second-4", "second-3", "second-2", "third-1", "seed",
                                      "first-1", "second-1", "old"}));
}

// A file the holder left that can no longer be trusted is not taken over:
// the store turns to recovery and the file keeps every byte.
TEST(TwoWindows, AFileThatCannotBeTrustedAtTheTakeoverIsLeftAsItIs) {
  TempDir dir;
  const auto path = seeded_file(dir);
  vorn_ui::bound_dispatch::DispatchState state;
  auto first = std::make_unique<OwnerHistoryStore>(OwnerHistoryStore::open_in(dir.path(), kOwner));
  auto second = OwnerHistoryStore::open_in(dir.path(), kOwner);
  ASSERT_TRUE(second.held_by_other_instance());
  EXPECT_FALSE(second.dispatch(state, watch("second-1", 300)));
  // The holder ends and its file is then replaced by bytes that do not load.
  first.reset();
  write_file(path, "not a history");

  vorn_log::CaptureSink sink;
  // The takeover reads the file, refuses it and turns to recovery: dispatch fails and the store is
  // no longer held out.
  EXPECT_FALSE(second.dispatch(state, watch("second-2", 400)));
  EXPECT_FALSE(second.held_by_other_instance());
  EXPECT_TRUE(second.recovery_required());
  EXPECT_EQ(sink.with_message(kRecoveryLog).size(), 1u);
  // From then on every dispatch is refused, and the file keeps its bytes.
  EXPECT_FALSE(second.dispatch(state, watch("second-3", 500)));
  EXPECT_EQ(read_file(path), "not a history");
  // What the run listed stays listed until it ends.
  EXPECT_EQ(visible_ids(second), (std::vector<std::string>{"second-3", "second-2", "second-1", "seed"}));
  // The lock went with the file: a later instance may try again.
  auto later = OwnerHistoryStore::open_in(dir.path(), kOwner);
  // No instance holds the lock any more, yet the untrusted file still sends a new store to
  // recovery.
  EXPECT_FALSE(later.held_by_other_instance());
  EXPECT_TRUE(later.recovery_required());
}

}  // namespace
