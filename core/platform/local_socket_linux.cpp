/*
 * Works out whether anything listens behind a Unix socket path and who runs it, from lstat on the
 * file, a sock_diag dump and the credentials the kernel keeps for a connected socket. A path in
 * the folder from private_socket_folder can be probed with is_listening_socket or opened with
 * connect_local_socket. The connect passes no judgement on the peer: the caller hands the
 * descriptor and the same path to identify_local_peer, and its two ids to is_trusted_owner, before
 * sending. No state is kept between calls, so each answer holds only for the moment it was taken.
 */
#include "core/platform/local_socket.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zephrin::core::platform {
namespace {

/// The kernel's own device number form, as sock_diag reports it (not the one stat gives).
std::uint32_t kernel_dev(dev_t dev) { return (::major(dev) << 20) | ::minor(dev); }

// A separate unknown lets is_listening_socket count a failed query as listening instead of taking
// the file for a leftover.
enum class Probe { listening, not_listening, unknown };

/// Asks sock_diag for the listening Unix sockets and looks for the one bound to this file.
Probe probe_listener(ino_t ino, dev_t dev) {
  Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl) return Probe::unknown;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof(query);
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // A dump answers with one message per matching socket, spread over as many reads as it takes and
  // closed by NLMSG_DONE.
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_UNIX;
  // The field is a mask with one bit per state number: TCP_LISTEN is 10, hence bit 10.
  query.request.udiag_states = 1U << 10;  // TCP_LISTEN
  // Without this the replies carry no inode and device, and nothing could match.
  query.request.udiag_show = UDIAG_SHOW_VFS;
  if (::send(nl.get(), &query, sizeof(query), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(query)))
    return Probe::unknown;

  alignas(nlmsghdr) char buffer[16384];
  bool found = false;
  for (;;) {
    ssize_t n = ::recv(nl.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    // A dump cut short proves nothing about a socket not seen so far.
    if (n <= 0) return Probe::unknown;
    int left = static_cast<int>(n);
    // The kernel's netlink macros cast the C way and compare the signed length left with a message's
    // unsigned one; expanded, both land on these lines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return found ? Probe::listening : Probe::not_listening;
      if (h->nlmsg_type == NLMSG_ERROR) return Probe::unknown;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
      auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
      int attr_left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
      for (auto* a = reinterpret_cast<rtattr*>(message + 1); RTA_OK(a, attr_left); a = RTA_NEXT(a, attr_left)) {
        if (a->rta_type != UNIX_DIAG_VFS || RTA_PAYLOAD(a) < sizeof(unix_diag_vfs)) continue;
        unix_diag_vfs vfs{};
        std::memcpy(&vfs, RTA_DATA(a), sizeof(vfs));
        // Inode numbers repeat across file systems, so the device must match too. For device 8:1
        // kernel_dev gives (8 << 20) | 1 = 8388609.
        if (vfs.udiag_vfs_ino == ino && vfs.udiag_vfs_dev == kernel_dev(dev)) found = true;
      }
    }
#pragma GCC diagnostic pop
  }
}

}  // namespace

Result<void> check_private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat does not follow a link, which lets the next check see one.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (S_ISLNK(st.st_mode)) return fail(folder.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return fail(folder.string() + " belongs to another user");
  // Any group or other bit fails: 0700 passes, 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0) return fail(folder.string() + " is open to other users");
  return {};
}

Result<std::filesystem::path> private_socket_folder(bool create) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    std::filesystem::path folder(runtime);
    // A runtime folder that fails the check is no error; the /tmp fallback is tried instead.
    if (check_private_folder(folder)) return folder;
  }
  std::filesystem::path folder = "/tmp/zephrin-" + std::to_string(::geteuid());
  // EEXIST goes on to the check below, which decides whether the folder already there is
  // acceptable.
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  if (auto checked = check_private_folder(folder); !checked) return std::unexpected(checked.error());
  return folder;
}

bool is_trusted_owner(UserId peer, UserId file_owner, UserId self) {
  // Root is accepted as the peer but not as the file's owner: with self 1000, peer 0 and owner
  // 1000 pass, peer 1000 and owner 0 do not.
  return (peer == self || peer == 0) && file_owner == self;
}

bool is_listening_socket(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  return probe_listener(st.st_ino, st.st_dev) != Probe::not_listening;
}

Result<ConnectAttempt> connect_local_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Equal length is refused as well, since the copy below includes the terminating zero.
  if (text.size() >= sizeof(address.sun_path)) return fail("the socket path " + text + " is too long");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ConnectAttempt{};
    return std::unexpected(os_error(errno));
  }
  // connect would follow the link, so it has to be caught beforehand.
  if (S_ISLNK(st.st_mode)) return fail(text + " is a symbolic link");
  if (!S_ISSOCK(st.st_mode)) return ConnectAttempt{};

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(os_error(errno));
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    switch (errno) {
      case EAGAIN: return ConnectAttempt{ConnectState::busy, {}};
      // The file can vanish after the lstat above; ECONNREFUSED means it is there but nobody
      // listens.
      case ENOENT:
      case ECONNREFUSED: return ConnectAttempt{};
      default: return std::unexpected(os_error(errno));
    }
  }
  return ConnectAttempt{ConnectState::connected, LocalConnection{std::move(fd)}};
}

Result<LocalPeer> identify_local_peer(int fd, const std::filesystem::path& path) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::unexpected(os_error(errno));
  struct stat st {};
  // The owner is read from the path, not from the descriptor, so this describes whatever file is
  // there now.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISSOCK(st.st_mode)) return fail(path.native() + " is no longer a socket");
  return LocalPeer{cred.uid, st.st_uid};
}

}  // namespace zephrin::core::platform
