/*
 * Renames a file to a time-stamped sibling name, moving on to numbered names until one is free,
 * through a rename that never replaces an existing target.
 */
#include "set_aside/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

namespace set_aside {

namespace {

// After this many taken names, set_aside gives up with file_exists.
constexpr unsigned kAttempts = 1000;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string utc_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // gmtime_r counts years from 1900 and months from 0, hence the offsets.
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// A rename that fails with EEXIST rather than replace the target.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // RENAME_NOREPLACE fails with EEXIST when the target exists; EINVAL or ENOSYS means the kernel
  // or file system lacks the flag.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a second name, then the first one goes.
  // A folder cannot take a second name; it is moved when the name is free.
  if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str());
  // link fails with EPERM for a folder. The folder is then renamed only when lstat finds nothing
  // at the target; a taken target reports EEXIST like the other paths.
  if (errno != EPERM) return -1;
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

std::filesystem::path name_for(const std::filesystem::path& path, std::string_view label,
                               std::chrono::system_clock::time_point when, unsigned attempt) {
  // Attempt 1 gives "-2", so attempt 2 for records.json gives records.<label>-<stamp>-3.json.
  const std::string number = attempt == 0 ? std::string() : fmt::format("-{}", attempt + 1);
  const std::string name = fmt::format("{}.{}-{}{}{}", path.stem().string(), label, utc_stamp(when), number,
                                       path.extension().string());
  return path.parent_path() / name;
}

std::expected<std::filesystem::path, std::error_code> set_aside(const std::filesystem::path& path,
                                                                std::string_view label,
                                                                std::chrono::system_clock::time_point when) {
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const std::filesystem::path target = name_for(path, label, when, attempt);
    if (rename_no_replace(path, target) == 0) return target;
    // Only a taken name moves on to the next number. Any other error ends the loop with errno
    // still set by the failed rename.
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace set_aside
