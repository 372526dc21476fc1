/*
 * Decides the id that marks whose history this is by trying sources in order: the runtime's
 * identity of the local user, an identity file under the local data directory, a hash of the user
 * and host names from the environment, then a random id. OwnerIdentitySources makes each source
 * replaceable, and process_identity_sources binds them to the running process. read_identity_file
 * sorts the file into usable, missing, malformed or untrusted. history_owner_from writes a new
 * file only in the missing case or once a malformed file has been set aside, and it reports the
 * set-aside path and any untrusted path it left unread.
 */
#include "sarn/actions/owner_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "atomic_file/atomic_file.h"
#include "platform_dirs/dirs.h"
#include "json_reader/text.h"
#include "set_aside/set_aside.h"
#include "vorn_log/log.h"

namespace sarn {

namespace {

constexpr std::size_t kMaxIdentityFile = 4096;
constexpr std::string_view kIdentityTarget = "sarn::owner_identity";

enum class FileState { Usable, Missing, Malformed, Untrusted };

struct FileRead {
  FileState state;
  std::string identity;
};

// Reads the identity file. Missing and malformed files may be replaced;
// anything else (a link, a directory, a FIFO, another user's file, a read
// error) is left alone.
FileRead read_identity_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a symbolic link fail to open and O_NONBLOCK keeps a FIFO from blocking the
  // open; any failure other than ENOENT counts as Untrusted.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {errno == ENOENT ? FileState::Missing : FileState::Untrusted, {}};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // fstat on the open descriptor checks the same file that is then read: it must be regular and
  // owned by the effective user.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return {FileState::Untrusted, {}};
  }
  // One byte beyond the limit is read, so an oversize file shows as 4097 filled bytes and is
  // rejected.
  std::string bytes(kMaxIdentityFile + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {FileState::Untrusted, {}};
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kMaxIdentityFile) return {FileState::Malformed, {}};
  bytes.resize(filled);
  // At least six bytes means something follows the user: prefix.
  if (!json_reader::is_valid_utf8(bytes) || !bytes.starts_with("user:") || bytes.size() < 6) {
    return {FileState::Malformed, {}};
  }
  return {FileState::Usable, std::move(bytes)};
}

std::string env_text(const OwnerIdentitySources& sources, const char* name) {
  if (!sources.env) return {};
  auto value = sources.env(name);
  if (!value || !json_reader::is_valid_utf8(*value)) return {};
  return *value;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string random_owner_id() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters of lowercase UUID text plus the terminating NUL.
  char text[37] = {};
  uuid_unparse_lower(uuid, text);
  return fmt::format("user:{}", text);
}

OwnerIdentitySources process_identity_sources() {
  OwnerIdentitySources sources;
  sources.runtime_identity = [] { return runtime_identity::unix::load(); };
  sources.local_data_dir = platform_dirs::local_data_dir();
  sources.env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return sources;
}

std::string history_owner_id() { return history_owner_id_from(process_identity_sources()); }

std::string history_owner_id_from(const OwnerIdentitySources& sources) { return history_owner_from(sources).id; }

OwnerIdentity history_owner_from(const OwnerIdentitySources& sources) {
  // 1. The runtime's identity of the local user.
  if (sources.runtime_identity) {
    if (auto identity = sources.runtime_identity()) {
      std::string out = "user:";
      // Each identifier byte becomes two lowercase hex digits.
      for (auto byte : identity->identifier) out += fmt::format("{:02x}", byte);
      return {std::move(out), std::nullopt, std::nullopt};
    }
  }

  // 2 and 3. The identity file under the local data directory only. A
  // malformed one is kept beside the new one: it may be all that ties the
  // user to an earlier history file.
  std::optional<std::string> unstored;
  std::optional<std::filesystem::path> moved;
  std::optional<std::filesystem::path> unread;
  if (sources.local_data_dir) {
    const auto path = *sources.local_data_dir / "vorn" / "sarn" / "history-owner";
    auto read = read_identity_file(path);
    if (read.state == FileState::Usable) return {std::move(read.identity), std::nullopt, std::nullopt};
    // An untrusted file is never overwritten, and a malformed one is overwritten only once it has
    // been moved aside.
    bool may_write = read.state == FileState::Missing;
    if (read.state == FileState::Malformed) {
      if (auto aside = set_aside::set_aside(path, "unreadable")) {
        moved = std::move(*aside);
        may_write = true;
        vorn_log::warn(kIdentityTarget, "a malformed history owner file was moved aside for a new identity",
                       {{"path", path.string()}, {"kept_as", moved->string()}});
      } else {
        vorn_log::warn(kIdentityTarget, "a malformed history owner file could not be moved aside; it is left as it is",
                       {{"path", path.string()}, {"error", aside.error().message()}});
      }
    }
    std::string fresh = random_owner_id();
    if (may_write && atomic_file::write_creating_parent_with_mode(path, fresh, 0600)) {
      return {std::move(fresh), moved, std::nullopt};
    }
    // An id that could not be stored is kept as the last fallback instead of drawing another
    // random one; for an untrusted file it is discarded.
    if (read.state != FileState::Untrusted) unstored = std::move(fresh);
    std::error_code error;
    // symlink_status does not follow links, so a link at the path counts as present and is
    // reported as unread.
    if (read.state == FileState::Untrusted && std::filesystem::symlink_status(path, error).type() !=
                                                   std::filesystem::file_type::not_found) {
      unread = path;
    }
  }

  // 4. A name from the environment.
  std::string user = env_text(sources, "USER");
  if (user.empty()) user = env_text(sources, "USERNAME");
  const std::string host = env_text(sources, "HOSTNAME");
  const std::string name = user + "@" + host;
  // Both names empty leaves just @; any other pair is hashed, so the same user and host always
  // give the same 16 hex digits.
  if (name == "@") return {unstored ? *unstored : random_owner_id(), moved, unread};
  return {fmt::format("user:{:016x}", fnv1a64(name)), moved, unread};
}

}  // namespace sarn
