// Things that are not regular files, for the tests of what a copy or an export may replace: each is
// made in the test's own folder, and a device is reached only through a link or as a node of our own
// with the numbers of /dev/full, so code that wrongly replaces one harms nothing of the machine.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zephrin::test {

struct SpecialFile {
  const char* kind;
  /// The words the refusal gives after the path.
  const char* reason;
  /// Makes it at the path (its folder exists); false where this system will not let us.
  std::function<bool(const std::filesystem::path&)> make;
};

inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0700) == 0; }

inline bool make_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

/// The kinds, each with `scratch` as a place for what a link leads to.
inline std::vector<SpecialFile> special_files(const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  auto link_to = [](std::filesystem::path target) {
    return [target](const std::filesystem::path& path) {
      std::error_code ec;
      std::filesystem::create_symlink(target, path, ec);
      return !ec;
    };
  };
  return {
      {"named pipe", "not a regular file (a named pipe)", make_fifo},
      {"socket", "not a regular file (a socket)", make_socket},
      {"character device", "not a regular file (a character device)",
       [](const std::filesystem::path& path) { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0; }},
      {"link to a named pipe", "not a regular file (a link to a named pipe)",
       [scratch, link_to](const std::filesystem::path& path) {
         const std::filesystem::path fifo = scratch / ("fifo-" + path.filename().string());
         return make_fifo(fifo) && link_to(fifo)(path);
       }},
      {"link to a socket", "not a regular file (a link to a socket)",
       [scratch, link_to](const std::filesystem::path& path) {
         const std::filesystem::path sock = scratch / ("sock-" + path.filename().string());
         return make_socket(sock) && link_to(sock)(path);
       }},
      {"link to a device", "not a regular file (a link to a character device)", link_to("/dev/null")},
      {"link to nothing", "not a regular file (a link to nothing)", link_to(scratch / "missing")},
  };
}

/// What the system says `path` is, so a test can see that it was left as it was.
inline std::string what_is_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  std::string text = std::to_string(static_cast<int>(status.type()));
  if (std::filesystem::is_symlink(status)) text += " -> " + std::filesystem::read_symlink(path, ec).string();
  return text;
}

}  // namespace zephrin::test
