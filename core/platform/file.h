// Files: reading one whole with limits, writing a whole buffer, appending, removing, and creating
// folders that a planted link cannot redirect. Every failure carries the operating-system code and
// the path it concerns (`Error::path`); the message is the reason alone, so callers say the path
// their way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/platform/fd.h"

namespace zephrin::core::platform {

/// Whether a symbolic link at the last component of a path is followed or refused (ELOOP).
enum class Links { Follow, Refuse };

struct ReadLimits {
  /// A file with more bytes is refused with EFBIG, without reading it (or, if it grows while being
  /// read, after this many bytes plus one).
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
  Links links = Links::Follow;
  /// Asked before each chunk; true ends the read with ECANCELED and the message "cancelled".
  std::function<bool()> stop = {};
};

/// A regular file opened for reading, with what fstat said of it when it was opened.
struct OpenedFile {
  Fd fd;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  ///< the mode's permission bits (07777)
};

/// Opens the regular file at `path` for reading. It is opened without blocking, so a FIFO or a
/// device under that name never holds the open up, and checked with fstat: a folder is EISDIR, any
/// other kind of file is refused as "not a regular file (a …)".
Result<OpenedFile> open_regular_file(const std::filesystem::path& path, Links links = Links::Follow);

/// Reads what is there, up to `buffer.size()` bytes (interruptions repeated); 0 at the end.
Result<std::size_t> read_some(int fd, std::span<char> buffer);

/// As `read_some`, from the file's byte `offset` on, leaving the descriptor's own offset where it
/// is: a file can be read from its end.
Result<std::size_t> read_some_at(int fd, std::span<char> buffer, std::uint64_t offset);

/// The whole content of the regular file at `path`, opened as `open_regular_file` does.
Result<std::string> read_file(const std::filesystem::path& path, const ReadLimits& limits = {});

/// `read_file` of `base`/`relative`, where nothing below `base` may be a symbolic link: a link or a
/// file where a folder of `relative` belongs is refused (ENOTDIR, with that component's path), a
/// link at the file itself is ELOOP, so nothing outside `base` is read. `base` is trusted as it
/// stands; `limits.links` is not looked at.
Result<std::string> read_file_below(const std::filesystem::path& base, const std::filesystem::path& relative,
                                    const ReadLimits& limits = {});

/// Writes all of `bytes` to descriptor `fd`, repeating after interruptions and short writes. A write
/// that accepts nothing is the error "failed to write whole buffer". On a non-blocking descriptor
/// that is full this fails with EAGAIN; see `write_available`.
Result<void> write_all(int fd, std::string_view bytes);

/// Writes as much of `bytes` as non-blocking descriptor `fd` takes now (interruptions repeated) and
/// returns how much that was; 0 when it is full.
Result<std::size_t> write_available(int fd, std::string_view bytes);

struct CreateOptions {
  /// Permission bits of a file that is created (less the umask).
  std::uint32_t permissions = 0600;
  Links links = Links::Follow;
};

/// Opens `path` for appending (every write lands at the end, also with other writers), creating it
/// when missing. With `Links::Refuse` a symbolic link at `path` is ELOOP, and anything that is not a
/// regular file is refused like `read_file` refuses it, so nothing is written through a planted link,
/// FIFO or device.
Result<Fd> open_for_append(const std::filesystem::path& path, const CreateOptions& options = {});

/// `open_for_append`, one `write_all`, close: a line appended this way is never split by the lines of
/// other processes appending to the same file.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes,
                            const CreateOptions& options = {});

/// Whether a file may be renamed over `path`: nothing is there, a regular file is, or a symbolic link
/// to one. A folder (or a link to one) is EISDIR; anything else is refused as "not a regular file
/// (a named pipe)", "(a link to a character device)", "(a link to nothing)" and the like, with the
/// path, so no device, pipe or socket is ever replaced by a file.
Result<void> require_replaceable_file(const std::filesystem::path& path);

/// Removes the name `path` (a link itself, never what it names); a folder is refused (EISDIR).
Result<void> remove_file(const std::filesystem::path& path);

/// Creates `base`/`relative` folder by folder, with the missing parents of `base` (made by
/// `std::filesystem`, so `base` itself is trusted as it stands). Below `base` a component that exists
/// must be a real folder: a symbolic link or a file there is refused (ENOTDIR, with the component's
/// path), so nothing created into the result can land outside `base`. New folders get `permissions`
/// less the umask.
Result<std::filesystem::path> create_folders_below(const std::filesystem::path& base,
                                                   const std::filesystem::path& relative,
                                                   std::uint32_t permissions = 0777);

}  // namespace zephrin::core::platform
