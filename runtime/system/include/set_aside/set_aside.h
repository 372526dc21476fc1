#pragma once
// Moving a file that must not be overwritten out of the way, beside itself.
//
// set_aside renames `path` to "<stem>.<label>-<UTC time><extension>" in the
// same folder, for example "records.unreadable-20250102T030405Z.json", with
// "-2", "-3", … after the time when that name is taken: a file set aside
// earlier is never replaced. The rename is atomic and moves whatever lies at
// `path` (a symbolic link or a folder too) as it is, never following it.
//
// Any thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace set_aside {

// The name `path` is moved to on the given attempt (0: without a number).
std::filesystem::path name_for(const std::filesystem::path& path, std::string_view label,
                               std::chrono::system_clock::time_point when, unsigned attempt = 0);

// Moves `path` aside and answers where it now lies.
std::expected<std::filesystem::path, std::error_code> set_aside(
    const std::filesystem::path& path, std::string_view label,
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace set_aside
