/*
 * Takes an exclusive flock on a lock file, polling without blocking until the lock is free or the
 * wait runs out, and hands the open descriptor to a FileLock, which holds the lock while it lives.
 */
#include "file_lock/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace file_lock {

std::expected<FileLock, LockError> FileLock::acquire(const std::filesystem::path& lock_path,
                                                     std::chrono::milliseconds wait) {
  // O_NOFOLLOW fails the open on a symbolic link; O_CLOEXEC keeps the descriptor out of programs
  // launched later.
  const int raw = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (raw < 0) return std::unexpected(LockError{false, {errno, std::generic_category()}});
  unique_fd::UniqueFd fd(raw);
  const auto give_up = std::chrono::steady_clock::now() + wait;
  // EWOULDBLOCK (held elsewhere) and EINTR retry every 5 ms; a zero wait still tries once.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(LockError{false, {errno, std::generic_category()}});
    }
    if (std::chrono::steady_clock::now() >= give_up) return std::unexpected(LockError{true, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return FileLock(std::move(fd));
}

}  // namespace file_lock
