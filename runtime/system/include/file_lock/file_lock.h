#pragma once
// An exclusive advisory lock (flock) on a lock file, held while the object
// lives: the processes that replace one file whole take it around their read
// of the file and its replacement, so that none drops what another wrote in
// between.
//
// The lock file is created when missing (mode 0600) and never opened through
// a symbolic link. acquire waits for a holder up to the given time, in short
// steps, so a holder that never lets go cannot hang the caller.
//
// Any thread; one object per holder.

#include <chrono>
#include <expected>
#include <filesystem>
#include <system_error>

#include "unique_fd/unique_fd.h"

namespace file_lock {

struct LockError {
  // Another holder kept the lock for the whole wait.
  bool timed_out = false;
  // Why the lock file could not be opened or locked otherwise.
  std::error_code code;
};

class FileLock {
 public:
  static std::expected<FileLock, LockError> acquire(const std::filesystem::path& lock_path,
                                                    std::chrono::milliseconds wait);
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  explicit FileLock(unique_fd::UniqueFd fd) : m_fd(std::move(fd)) {}
  unique_fd::UniqueFd m_fd;
};

}  // namespace file_lock
