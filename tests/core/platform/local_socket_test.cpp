#include "core/platform/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

constexpr UserId kRoot = 0;
constexpr UserId kMe = 1000;
constexpr UserId kOther = 1001;

/// A socket bound at `path` and listening with `backlog`.
Fd listen_at(const fs::path& path, int backlog = 4) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(::listen(fd.get(), backlog), 0);
  return fd;
}

TEST(LocalSocket, TrustsOnlyOurselvesOrRootAsPeerAndOurselvesAsFileOwner) {
  struct Case {
    UserId peer, file_owner;
    bool trusted;
  } cases[] = {
      {kMe, kMe, true},       // our own window
      {kRoot, kMe, true},     // a window run by root, on our file
      {kOther, kMe, false},   // another user's program listening on our file
      {kMe, kOther, false},   // a file handed to another user
      {kRoot, kRoot, false},  // root's file in our folder is not ours
      {kOther, kOther, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_trusted_owner(c.peer, c.file_owner, kMe), c.trusted) << c.peer << " " << c.file_owner;
}

TEST(LocalSocket, PrivateFolderMustBeOursClosedAndNotALink) {
  TempDir dir;
  const fs::path good = dir / "good";
  fs::create_directory(good);
  fs::permissions(good, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path open = dir / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  const fs::path link = dir / "link";
  fs::create_directory_symlink(good, link);
  const fs::path file = dir / "file";
  std::ofstream(file) << "x";

  EXPECT_TRUE(check_private_folder(good));
  EXPECT_NE(check_private_folder(open).error().text().find("open to other users"), std::string::npos);
  EXPECT_NE(check_private_folder(link).error().text().find("symbolic link"), std::string::npos);
  EXPECT_NE(check_private_folder(file).error().text().find("not a folder"), std::string::npos);
  EXPECT_EQ(check_private_folder(dir / "missing").error().os_code, ENOENT);
  if (::geteuid() == 0) {
    const fs::path theirs = dir / "theirs";
    fs::create_directory(theirs);
    fs::permissions(theirs, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_NE(check_private_folder(theirs).error().text().find("another user"), std::string::npos);
  }
}

TEST(LocalSocket, RuntimeFolderIsUsedOnlyWhenPrivate) {
  TempDir dir;  // mkdtemp: 0700 and ours
  {
    ScopedEnv env("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_EQ(private_socket_folder(CreateMissing::No).value(), dir.path());
  }
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  ScopedEnv env("XDG_RUNTIME_DIR", dir.path().string());
  auto fallback = private_socket_folder(CreateMissing::Yes);
  ASSERT_TRUE(fallback) << fallback.error().text();
  EXPECT_EQ(*fallback, fs::path("/tmp/zephrin-" + std::to_string(::geteuid())));
  struct stat st {};
  ASSERT_EQ(::lstat(fallback->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LocalSocket, ListeningIsAskedOfTheKernelNotOfTheFile) {
  TempDir dir;
  const fs::path path = dir / "s";
  EXPECT_FALSE(is_listening_socket(path));  // no file
  {
    Fd listener = listen_at(path);
    EXPECT_TRUE(is_listening_socket(path));
  }
  // The listener is gone and its file stays, as a crashed window leaves it.
  ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
  EXPECT_FALSE(is_listening_socket(path));
  auto attempt = connect_local_socket(path);
  ASSERT_TRUE(attempt);
  EXPECT_EQ(attempt->state, ConnectState::not_listening);

  const fs::path plain = dir / "plain";
  std::ofstream(plain) << "not a socket";
  EXPECT_FALSE(is_listening_socket(plain));
  EXPECT_EQ(connect_local_socket(plain)->state, ConnectState::not_listening);
  EXPECT_EQ(connect_local_socket(dir / "missing")->state, ConnectState::not_listening);
}

TEST(LocalSocket, FullBacklogIsBusyAndStillListening) {
  TempDir dir;
  const fs::path path = dir / "s";
  Fd listener = listen_at(path, 0);
  // Backlog 0 still queues one connection; the next one finds the queue full.
  auto first = connect_local_socket(path);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->state, ConnectState::connected);
  auto second = connect_local_socket(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state, ConnectState::busy);
  EXPECT_TRUE(is_listening_socket(path));
}

TEST(LocalSocket, ConnectionNamesThePeerAndTheFileOwner) {
  TempDir dir;
  const fs::path path = dir / "s";
  Fd listener = listen_at(path);
  auto attempt = connect_local_socket(path);
  ASSERT_TRUE(attempt);
  ASSERT_EQ(attempt->state, ConnectState::connected);
  EXPECT_TRUE(attempt->connection.fd.valid());
  auto peer = identify_local_peer(attempt->connection.fd.get(), path);
  ASSERT_TRUE(peer) << peer.error().text();
  EXPECT_EQ(peer->uid, ::geteuid());
  EXPECT_EQ(peer->file_owner, ::geteuid());

  // The look-up itself can fail: the file gone or replaced after the connect, or no socket at all.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  Fd pipe_read(pipe_ends[0]), pipe_write(pipe_ends[1]);
  EXPECT_EQ(identify_local_peer(pipe_read.get(), path).error().os_code, ENOTSOCK);
  fs::remove(path);
  EXPECT_EQ(identify_local_peer(attempt->connection.fd.get(), path).error().os_code, ENOENT);
  std::ofstream(path).put('x');
  EXPECT_FALSE(identify_local_peer(attempt->connection.fd.get(), path));

  const fs::path link = dir / "link";
  fs::create_symlink(path, link);
  EXPECT_FALSE(connect_local_socket(link));
  EXPECT_FALSE(is_listening_socket(link));
}

}  // namespace
}  // namespace zephrin::core::platform
