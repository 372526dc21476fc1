// Nothing watched is left behind by the history store: a write that failed is
// tried again with everything watched meanwhile, and once more at the end; a
// store whose file another instance holds hands its run over beside the file
// as it ends, and the holder (or the next instance to open the file) records
// it with the times of the acts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "sarn/actions/history_store.h"
#include "test_dir.h"

namespace sarn {
namespace {

using vorn_test::TempDir;

constexpr const char* kOwner = "user:handed-owner";

OwnerHistoryAction watch(const std::string& id, std::uint64_t ms) {
  return OwnerHistoryAction::set_entry(id, ms, true, fmt::format("{}:watch:{}:{}", kOwner, id, ms));
}

OwnerHistoryAction removal(const std::string& id, std::uint64_t ms) {
  return OwnerHistoryAction::set_entry(id, ms, false, fmt::format("{}:remove:{}:{}", kOwner, id, ms));
}

// Each listed video with the time it was watched, newest first.
using Listed = std::vector<std::pair<std::string, std::uint64_t>>;

Listed listed(const OwnerHistoryStore& store) {
  Listed out;
  if (const auto map = owner_history_map(store.document())) {
    for (const HistoryEntry& entry : entries_after_clear(store.document(), *map, Removals::Skip)) {
      out.emplace_back(entry.video_id, entry.record.watched_at_ms);
    }
  }
  return out;
}

// What a new instance would list from the file, once nobody holds it.
Listed listed_on_disk(const TempDir& dir) { return listed(OwnerHistoryStore::open_in(dir.path(), kOwner)); }

std::filesystem::path history_file(const TempDir& dir) { return OwnerHistoryStore::history_path(dir.path(), kOwner); }

// A folder takes the file's name: no replace of it gets through, for root too.
void block(const std::filesystem::path& file) {
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "blocker");
}

void unblock(const std::filesystem::path& file) { std::filesystem::remove_all(file); }

OwnerHistoryStore writing_store(const TempDir& dir) {
  auto store = OwnerHistoryStore::open_in(dir.path(), kOwner);
  store.use_writer_thread();
  return store;
}

TEST(NothingLeftBehind, AFailedHistoryWriteIsRetriedWithEveryWatchMadeMeanwhileAndOnceMoreAtTheEnd) {
  TempDir dir;
  const auto file = history_file(dir);
  vorn_ui::bound_dispatch::DispatchState state;
  {
    auto store = writing_store(dir);
    ASSERT_TRUE(store.dispatch(state, watch("before", 100)));
    store.finish_writes();
    (void)store.take_write_failure();
    EXPECT_FALSE(store.write_failure());

    block(file);
    ASSERT_TRUE(store.dispatch(state, watch("full", 200)));
    store.finish_writes();
    EXPECT_TRUE(store.take_write_failure());
    ASSERT_TRUE(store.write_failure());
    EXPECT_NE(store.write_failure()->find("Is a directory"), std::string::npos) << *store.write_failure();

    // No new watch: the retry alone writes, and keeps failing while the file
    // cannot be written; a watch meanwhile changes nothing of that.
    ASSERT_TRUE(store.dispatch(state, watch("meanwhile", 300)));
    store.retry();
    store.finish_writes();
    (void)store.take_write_failure();
    EXPECT_TRUE(store.write_failure()) << "still failing";

    unblock(file);
    store.retry();
    store.finish_writes();
    EXPECT_FALSE(store.take_write_failure());
    EXPECT_FALSE(store.write_failure()) << "a landed retry ends the failure";
    store.retry();  // nothing left to write: a no-op
    EXPECT_TRUE(store.land_writes() == std::nullopt);
  }
  EXPECT_EQ(listed_on_disk(dir), (Listed{{"meanwhile", 300}, {"full", 200}, {"before", 100}}));

  // At the end: one more try on the calling thread, and what still fails is
  // answered with why.
  {
    auto store = writing_store(dir);
    block(file);
    ASSERT_TRUE(store.dispatch(state, watch("last", 400)));
    const auto lost = store.land_writes();
    ASSERT_TRUE(lost.has_value()) << "the end must say the history was not saved";
    EXPECT_NE(lost->find("Is a directory"), std::string::npos) << *lost;
    unblock(file);
    EXPECT_EQ(store.land_writes(), std::nullopt) << "the one more try lands";
  }
  EXPECT_EQ(listed_on_disk(dir).front(), (std::pair<std::string, std::uint64_t>{"last", 400}));
}

TEST(NothingLeftBehind, AStoreThatEndsFirstHandsItsRunToTheHolderWithTheTimesOfTheActs) {
  TempDir dir;
  const auto file = history_file(dir);
  vorn_ui::bound_dispatch::DispatchState state;
  auto holder = writing_store(dir);
  ASSERT_TRUE(holder.dispatch(state, watch("gone", 50)));
  ASSERT_TRUE(holder.dispatch(state, watch("both", 900)));

  std::filesystem::path handed;
  {
    auto second = writing_store(dir);
    ASSERT_TRUE(second.held_by_other_instance());
    EXPECT_FALSE(second.dispatch(state, watch("second", 200)));
    EXPECT_FALSE(second.dispatch(state, watch("both", 500)));   // the holder's later watch wins
    EXPECT_FALSE(second.dispatch(state, removal("gone", 600)));  // a removal travels too
    auto written = second.hand_over();
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    ASSERT_TRUE(written->has_value());
    handed = **written;
    EXPECT_EQ(handed.parent_path(), file.parent_path());
    struct stat info {};
    ASSERT_EQ(::stat(handed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto again = second.hand_over();
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value()) << "handed once";
  }
  EXPECT_EQ(OwnerHistoryStore::handed_over_files(file), std::vector<std::filesystem::path>{handed});

  EXPECT_TRUE(holder.take_in_handed_over());
  holder.finish_writes();
  EXPECT_FALSE(holder.take_write_failure());
  EXPECT_EQ(listed(holder), (Listed{{"both", 900}, {"second", 200}}));
  EXPECT_FALSE(std::filesystem::exists(handed)) << "taken in and written: the handed file goes";
  EXPECT_FALSE(holder.take_in_handed_over()) << "nothing more to take in";
  holder = OwnerHistoryStore::in_memory();
  EXPECT_EQ(listed_on_disk(dir), (Listed{{"both", 900}, {"second", 200}}));
}

// Two instances that end together: the holder's last look came before the
// other handed its run over. The next instance to open the file takes it in.
// A handed file that does not read is left as it is, every time.
TEST(NothingLeftBehind, WhatIsHandedOverAfterTheHolderEndedIsTakenInByTheNextInstance) {
  TempDir dir;
  const auto file = history_file(dir);
  vorn_ui::bound_dispatch::DispatchState state;
  const std::filesystem::path broken = file.parent_path() / (file.stem().string() + ".watched-elsewhere-0.jsonl");
  {
    auto holder = writing_store(dir);
    ASSERT_TRUE(holder.dispatch(state, watch("first", 100)));
    auto second = writing_store(dir);
    EXPECT_FALSE(second.dispatch(state, watch("second", 200)));
    EXPECT_FALSE(holder.take_in_handed_over());
    holder = OwnerHistoryStore::in_memory();  // ends
    // Still held as far as the second knows: it hands over rather than take over.
    ASSERT_TRUE(second.held_by_other_instance());
    ASSERT_TRUE(second.hand_over().has_value());
  }
  std::filesystem::create_directories(broken.parent_path());
  {
    std::FILE* out = std::fopen(broken.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("{\"Clear\":{\"cleared_at_ms\":999,\"clear_id\":\"x\"}}\nnot json\n", out);
    std::fclose(out);
  }
  ASSERT_EQ(OwnerHistoryStore::handed_over_files(file).size(), 2u);

  auto next = OwnerHistoryStore::open_in(dir.path(), kOwner);
  EXPECT_EQ(listed(next), (Listed{{"second", 200}, {"first", 100}}));
  EXPECT_EQ(OwnerHistoryStore::handed_over_files(file), std::vector<std::filesystem::path>{broken})
      << "only the file that did not read is left";
  EXPECT_FALSE(next.take_in_handed_over());
  next = OwnerHistoryStore::in_memory();
  EXPECT_EQ(listed_on_disk(dir), (Listed{{"second", 200}, {"first", 100}})) << "a clear in a handed file is no act";
}

// The holder cannot write when it takes a handed run in: the handed file
// stays until a write that holds its acts lands.
TEST(NothingLeftBehind, AHandedFileStaysUntilAWriteHoldingItsActsLands) {
  TempDir dir;
  const auto file = history_file(dir);
  vorn_ui::bound_dispatch::DispatchState state;
  auto holder = writing_store(dir);
  ASSERT_TRUE(holder.dispatch(state, watch("holder", 100)));
  {
    auto second = writing_store(dir);
    EXPECT_FALSE(second.dispatch(state, watch("second", 200)));
    ASSERT_TRUE(second.hand_over().has_value());
  }
  block(file);
  EXPECT_TRUE(holder.take_in_handed_over());
  holder.finish_writes();
  EXPECT_TRUE(holder.take_write_failure());
  EXPECT_EQ(OwnerHistoryStore::handed_over_files(file).size(), 1u) << "not written yet: the handed file stays";
  EXPECT_FALSE(holder.take_in_handed_over()) << "taken in once";

  unblock(file);
  holder.retry();
  holder.finish_writes();
  EXPECT_FALSE(holder.take_write_failure());
  EXPECT_FALSE(holder.write_failure());
  EXPECT_TRUE(OwnerHistoryStore::handed_over_files(file).empty());
  holder = OwnerHistoryStore::in_memory();
  EXPECT_EQ(listed_on_disk(dir), (Listed{{"second", 200}, {"holder", 100}}));
}

}  // namespace
}  // namespace sarn
