// Files moved out of the way before they would be overwritten, and the lock
// the writers of one file take around their read and replacement.
#include "file_lock/file_lock.h"
#include "set_aside/set_aside.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_dir.h"

namespace {

using namespace std::chrono_literals;
using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;

// 2025-01-02 03:04:05 UTC.
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::seconds(1735787045));

// A name with an extension and one without are both checked: the expected names show the reason
// and the UTC time placed before the extension, or at the end, and a "-2" suffix on a clash.
TEST(HonestWindow, SetAsideNamesTheFileBesideItselfAndNeverReplacesAnEarlierOne) {
  TempDir dir;
  const struct {
    const char* name;
    const char* first;
    const char* second;
  } rows[] = {
      {"records.json", "records.unreadable-20250102T030405Z.json", "records.unreadable-20250102T030405Z-2.json"},
      {"owner", "owner.unreadable-20250102T030405Z", "owner.unreadable-20250102T030405Z-2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = dir / row.name;
    write_file(path, "one");
    // The fixed time makes the stamp in the name predictable.
    auto first = set_aside::set_aside(path, "unreadable", kWhen);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_EQ(*first, dir / row.first);
    EXPECT_FALSE(std::filesystem::exists(path));
    // A second file in the same second goes beside the first, which stays.
    write_file(path, "two");
    // The same instant again, so the name clashes with the first and must take the numbered form
    // instead of overwriting it.
    auto second = set_aside::set_aside(path, "unreadable", kWhen);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, dir / row.second);
    EXPECT_EQ(read_file(*first), "one");
    EXPECT_EQ(read_file(*second), "two");
  }

  // Nothing there: an error, and nothing is made.
  auto none = set_aside::set_aside(dir / "missing.json", "unreadable", kWhen);
  ASSERT_FALSE(none.has_value());
  // A missing source is reported as no_such_file_or_directory.
  EXPECT_EQ(none.error(), std::errc::no_such_file_or_directory);
}

// The link itself is renamed, not followed: the moved entry still points at the same target, whose
// content is untouched. A directory moves whole, with its subdirectory.
TEST(HonestWindow, SetAsideMovesALinkOrAFolderAsItIs) {
  TempDir dir;
  write_file(dir / "target", "kept");
  std::filesystem::create_symlink(dir / "target", dir / "link.json");
  auto link = set_aside::set_aside(dir / "link.json", "unreadable", kWhen);
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(*link));
  EXPECT_EQ(std::filesystem::read_symlink(*link), dir / "target");
  EXPECT_EQ(read_file(dir / "target"), "kept");

  std::filesystem::create_directories(dir / "folder.json" / "inside");
  auto folder = set_aside::set_aside(dir / "folder.json", "unreadable", kWhen);
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*folder / "inside"));
}

// A zero timeout takes a free lock at once; a 30 ms one against a held lock fails with timed_out
// set.
TEST(HonestWindow, AFileLockWaitsForItsHolderAndThenGivesUp) {
  TempDir dir;
  const auto path = dir / "file.lock";
  auto held = file_lock::FileLock::acquire(path, 0ms);
  ASSERT_TRUE(held.has_value());
  auto refused = file_lock::FileLock::acquire(path, 30ms);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().timed_out);
  { auto released = std::move(*held); }
  // Moving the held lock into a scoped local that ends at once releases it, so a fresh zero-wait
  // acquire succeeds.
  EXPECT_TRUE(file_lock::FileLock::acquire(path, 0ms).has_value());

  // A link at the lock's place is never opened.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "linked.lock");
  // A link at the lock path fails at once rather than by timing out, and its missing target is not
  // created, so acquire does not follow links.
  auto linked = file_lock::FileLock::acquire(dir / "linked.lock", 0ms);
  ASSERT_FALSE(linked.has_value());
  EXPECT_FALSE(linked.error().timed_out);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
