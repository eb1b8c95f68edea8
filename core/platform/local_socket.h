// A local stream socket to a program of the same user: where its file lives, whether something
// listens there, and a connection whose peer is identified before a byte is sent. Windows reaches
// such a program by a named pipe whose owner it checks; here the socket's file lives in a private
// folder of the user, and the peer's credentials and the file's owner stand in for the pipe owner.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "core/platform/fd.h"
#include "core/platform/user.h"

namespace zephrin::core::platform {

/// Whether `folder` is a real folder (not a link), owned by us and closed to everybody else.
Result<void> check_private_folder(const std::filesystem::path& folder);

/// Whether a missing folder is made.
enum class CreateMissing { Yes, No };

/// The folder for this user's sockets: `$XDG_RUNTIME_DIR` when it is a private folder of ours,
/// else /tmp/zephrin-{uid}, made 0700 when `create` says so and it is missing. That fallback is
/// checked on every call (a real folder, not a link, owned by us, closed to everybody else): another
/// user can create the name first under /tmp. A missing fallback not created fails with ENOENT.
Result<std::filesystem::path> private_socket_folder(CreateMissing create);

/// Whether a peer may be talked to: it runs as us or as root, and the socket's file is ours.
bool is_trusted_owner(UserId peer, UserId file_owner, UserId self);

/// Whether a socket listens at `path`, asked of the kernel without connecting: a file left behind
/// by a program that crashed is not listening, a listener whose backlog is full is. When the
/// kernel cannot be asked, an existing socket file counts as listening.
bool is_listening_socket(const std::filesystem::path& path);

/// A connected, non-blocking, close-on-exec socket.
struct LocalConnection {
  Fd fd;
};

/// Whom a connected socket leads to.
struct LocalPeer {
  UserId uid = 0;         // the listener's credentials when it called listen()
  UserId file_owner = 0;  // the owner of the socket's file
};

enum class ConnectState { connected, not_listening, busy };

struct ConnectAttempt {
  ConnectState state = ConnectState::not_listening;
  LocalConnection connection{};  // only when connected
};

/// One non-blocking connect to the socket at `path`: not_listening when there is no such file or
/// nobody accepts on it, busy when the listener's backlog is full (try again later). A symbolic
/// link is refused. Nothing is written to the socket.
Result<ConnectAttempt> connect_local_socket(const std::filesystem::path& path);

/// The peer of the socket `fd` connected at `path`, asked after the connect: its credentials and
/// the owner of the file now at `path` (which must still be a socket, not a link).
Result<LocalPeer> identify_local_peer(int fd, const std::filesystem::path& path);

}  // namespace zephrin::core::platform
