/*
 * Opens, reads, writes and creates files through Linux descriptors, turning errno into errors that
 * mostly carry the path. Both whole-file readers end in read_opened, after the descriptor itself
 * has been checked to be a regular file, so the check and the reads concern the same file even if
 * its name is changed meanwhile. The functions that work below a base folder walk it component by
 * component with openat, each step relative to the folder just opened. The descriptor-level loops
 * know no path; callers that have one add it to the error.
 */
#include "core/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/platform/file_error_linux.h"

namespace zephrin::core::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// A folder keeps the system's own words; anything else that is not a regular file gets ours.
Result<void> require_regular(int fd, const fs::path& path, struct stat& st) {
  if (::fstat(fd, &st) != 0) return std::unexpected(file_error(errno, path));
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return std::unexpected(file_error(EISDIR, path));
  return std::unexpected(Error{"not a regular file (" + kind_of(st.st_mode) + ")", 0, path.string()});
}

// Picks the largest unit that divides the limit evenly, so the text is exact: 2097152 gives "2
// MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
std::string limit_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

Error too_large(const fs::path& path, std::uint64_t limit) {
  return Error{"larger than the limit of " + limit_text(limit), EFBIG, path.string()};
}

int nofollow(Links links) { return links == Links::Refuse ? O_NOFOLLOW : 0; }

Result<OpenedFile> opened_regular(Fd fd, const fs::path& path) {
  struct stat st {};
  if (auto regular = require_regular(fd.get(), path, st); !regular) return std::unexpected(regular.error());
  // The size is a snapshot from fstat; the file may grow or shrink before it is read.
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::uint32_t>(st.st_mode & 07777)};
}

/// The folder `relative` names below the open folder `folder`, entered component by component;
/// a link or a file where a folder belongs is ENOTDIR.
Result<Fd> enter_folders_below(Fd folder, fs::path& current, const fs::path& relative) {
  for (const fs::path& part : relative) {
    // A path with a trailing slash yields an empty last component, which names no further folder.
    if (part.empty() || part == ".") continue;
    current /= part;
    // ".." would climb out of the base, and openat ignores its folder descriptor for an absolute
    // path, so neither may reach the call below.
    if (part == ".." || part.has_root_path()) return std::unexpected(file_error(EINVAL, current));
    Fd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(file_error(errno == ELOOP ? ENOTDIR : errno, current));
    // The next component is looked up in this descriptor, so renaming a folder already entered
    // does not redirect the walk.
    folder = std::move(next);
  }
  return folder;
}

/// The rest of an opened file, within `limits`.
Result<std::string> read_opened(OpenedFile& file, const fs::path& path, const ReadLimits& limits) {
  if (file.size > limits.max_bytes) return std::unexpected(too_large(path, limits.max_bytes));

  std::string bytes;
  // The size fstat gave and one byte to see the end: a file that did not grow is read without
  // filling or touching any memory beyond its own bytes (most reads are of small files, and a
  // page first touched costs more than the read).
  bytes.reserve(static_cast<std::size_t>(file.size) + 1);
  // For a file of 100000 bytes the reads ask for 65536, then 34464, then 1 byte, which returns
  // zero at the end. If that byte arrives instead, the file has grown and further reads ask for
  // whole chunks.
  for (;;) {
    if (limits.stop && limits.stop()) return std::unexpected(Error{"cancelled", ECANCELED, path.string()});
    const std::size_t old_size = bytes.size();
    std::size_t want = kChunk;
    if (old_size < file.size) want = static_cast<std::size_t>(std::min<std::uint64_t>(file.size - old_size, kChunk));
    else if (old_size == file.size) want = 1;
    // One byte past the limit is enough to know a growing file is too large.
    const std::uint64_t room = limits.max_bytes - old_size;
    // The subtraction above cannot wrap, because a pass that ends over the limit returns. With a
    // limit of 10 and 10 bytes read, room is 0 and one byte is asked for; if it comes, the size is
    // 11 and the file is refused.
    if (room < want) want = static_cast<std::size_t>(room) + 1;
    bytes.resize(old_size + want);
    auto n = read_some(file.fd.get(), std::span<char>(bytes.data() + old_size, want));
    if (!n) return std::unexpected(file_error(n.error().os_code, path));
    // A read may return less than asked, so the unfilled tail is cut off before the next pass
    // takes the size as its offset.
    bytes.resize(old_size + *n);
    if (*n == 0) return bytes;
    if (bytes.size() > limits.max_bytes) return std::unexpected(too_large(path, limits.max_bytes));
  }
}

}  // namespace

Result<OpenedFile> open_regular_file(const fs::path& path, Links links) {
  // O_NONBLOCK: opening a FIFO without a writer would wait forever; the fstat below refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | nofollow(links)));
  if (!fd) return std::unexpected(file_error(errno, path));
  return opened_regular(std::move(fd), path);
}

// One successful read, which may fill only part of the buffer; zero means the end of the file, or
// an empty buffer. Only an interrupted call is repeated.
Result<std::size_t> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

Result<std::size_t> read_some_at(int fd, std::span<char> buffer, std::uint64_t offset) {
  // No file reaches past the largest off_t, so such an offset counts as the end of the file; cast
  // to off_t it would turn negative.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

Result<std::string> read_file(const fs::path& path, const ReadLimits& limits) {
  auto file = open_regular_file(path, limits.links);
  if (!file) return std::unexpected(file.error());
  return read_opened(*file, path, limits);
}

// Links are refused in every component of `relative`, including the last, whatever `limits.links`
// says. The base is opened without O_NOFOLLOW and may itself be a link.
Result<std::string> read_file_below(const fs::path& base, const fs::path& relative, const ReadLimits& limits) {
  const fs::path name = relative.filename();
  fs::path current = base;
  Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return std::unexpected(file_error(errno, base));
  auto folder = enter_folders_below(std::move(base_fd), current, relative.parent_path());
  if (!folder) return std::unexpected(folder.error());
  current /= name;
  // A name ending in a slash has an empty filename and is refused here. The folders were entered
  // first, so a missing folder is reported before a bad name.
  if (name.empty() || name == "." || name == "..") return std::unexpected(file_error(EINVAL, current));
  Fd fd(::openat(folder->get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!fd) return std::unexpected(file_error(errno, current));
  auto file = opened_regular(std::move(fd), current);
  if (!file) return std::unexpected(file.error());
  return read_opened(*file, current, limits);
}

// Repeats short writes until nothing is left. On an error, part of the bytes may already be
// written, and a full non-blocking descriptor counts as an error here, unlike in write_available.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// For non-blocking descriptors: if 6 of 10 bytes fit before the descriptor would block, it returns
// 6 and the caller keeps the other 4.
Result<std::size_t> write_available(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else if (n < 0) {
      return std::unexpected(os_error(errno));
    } else {
      break;
    }
  }
  return written;
}

// The permissions matter only when the open creates the file, and the umask still applies to them.
// The regular-file check is made only when links are refused.
Result<Fd> open_for_append(const fs::path& path, const CreateOptions& options) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY;
  // Opening a FIFO for writing would otherwise wait for a reader; with O_NONBLOCK it fails at
  // once, or the check below refuses it.
  if (options.links == Links::Refuse) flags |= O_NOFOLLOW | O_NONBLOCK;
  Fd fd(::open(path.c_str(), flags, static_cast<mode_t>(options.permissions)));
  if (!fd) return std::unexpected(file_error(errno, path));
  if (options.links == Links::Refuse) {
    struct stat st {};
    if (auto regular = require_regular(fd.get(), path, st); !regular) return std::unexpected(regular.error());
    // Only there to keep a FIFO from holding up the open; a regular file never blocks.
    if (::fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND) != 0) return std::unexpected(file_error(errno, path));
  }
  return fd;
}

Result<void> append_to_file(const fs::path& path, std::string_view bytes, const CreateOptions& options) {
  auto fd = open_for_append(path, options);
  if (!fd) return std::unexpected(fd.error());
  if (auto written = write_all(fd->get(), bytes); !written) {
    Error error = written.error();
    error.path = path.string();
    return std::unexpected(std::move(error));
  }
  // close can report a deferred write error (NFS, quota); Linux frees the descriptor either way.
  if (::close(fd->release()) != 0 && errno != EINTR) return std::unexpected(file_error(errno, path));
  return {};
}

// A missing path passes, and so does a link that leads to a regular file. lstat comes first
// because stat alone could not tell a link to nothing from a missing name.
Result<void> require_replaceable_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(file_error(errno, path));
  }
  std::string link;
  if (S_ISLNK(st.st_mode)) {
    link = "a link to ";
    // This overwrites `st` with the target's status, so the checks below judge the target while
    // `link` keeps the fact that a link was crossed for the message.
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(file_error(errno, path));
      return std::unexpected(Error{"not a regular file (a link to nothing)", 0, path.string()});
    }
  }
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return std::unexpected(file_error(EISDIR, path));
  return std::unexpected(Error{"not a regular file (" + link + kind_of(st.st_mode) + ")", 0, path.string()});
}

// Removes the name itself: a symbolic link goes and its target stays. A missing file is an error,
// not a success.
Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(file_error(errno, path));
  return {};
}

Result<fs::path> create_folders_below(const fs::path& base, const fs::path& relative, std::uint32_t permissions) {
  std::error_code ec;
  // The base and its missing parents get default permissions; `permissions` applies only to the
  // folders made below it.
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(file_error(ec.value(), base));
  Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(file_error(errno, base));
  fs::path current = base;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    current /= part;
    if (part == ".." || part.has_root_path()) return std::unexpected(file_error(EINVAL, current));
    // An existing name is accepted here and judged by the open that follows, which takes only a
    // real folder. A folder that was already there keeps its permissions.
    if (::mkdirat(folder.get(), part.c_str(), static_cast<mode_t>(permissions)) != 0 && errno != EEXIST)
      return std::unexpected(file_error(errno, current));
    // O_NOFOLLOW|O_DIRECTORY: a link or a file where a folder belongs is refused, not entered.
    Fd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(file_error(errno == ELOOP ? ENOTDIR : errno, current));
    folder = std::move(next);
  }
  return current;
}

}  // namespace zephrin::core::platform
