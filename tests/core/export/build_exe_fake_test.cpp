// The release build's failure paths, cancellation and per-name ordering, against a stand-in cargo
// that the test steers (the real one cannot be made to hang or to fail on cue).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/export/export.h"
#include "core/settings/settings.h"
#include "tests/core/crate_sets/cargo_command.h"
#include "tests/core/export/special_files.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace asio = async::asio;
namespace fs = std::filesystem;
using BuildResult = Result<fs::path>;

/// The error text of a failed build; empty for a success.
std::string error_text(const BuildResult& result) { return result ? std::string() : result.error().text(); }
using test::output_of;
using test::read_file;
using test::TempDir;
using test::write_file;

// What the stand-in does is read from <cargo home>/mode when it starts; every start appends
// "{working folder}|{CARGO_TARGET_DIR}|{arguments}" to <cargo home>/starts.
constexpr std::string_view kExportFakeCargo = R"sh(#!/bin/sh
root=$(dirname "$0")/..
printf '%s|%s|%s\n' "$(pwd)" "$CARGO_TARGET_DIR" "$*" >> "$root/starts"
case "$(cat "$root/mode")" in
  hang)
    echo $$ >> "$root/pids"
    sleep 300 &
    echo $! >> "$root/pids"
    wait ;;
  fail)
    printf 'error: bad \377 byte\n  --> src/main.rs:3:5\n' >&2
    exit 101 ;;
  silent-fail)
    exit 3 ;;
  flood)
    echo 'error: the first words' >&2
    head -c 9437184 /dev/zero | tr '\0' e >&2
    printf '\nerror: the last words\n' >&2
    exit 101 ;;
  no-program)
    exit 0 ;;
  kill-holder)
    kill -s KILL $PPID
    sleep 300 ;;
  build)
    while [ ! -e "$root/go" ]; do sleep 0.02; done
    marker=$(grep -o 'marker_[a-z]*' src/main.rs | head -n 1)
    mkdir -p "$CARGO_TARGET_DIR/release"
    program="$CARGO_TARGET_DIR/release/$(basename "$(pwd)")"
    printf '#!/bin/sh\necho %s\n' "$marker" > "$program"
    chmod 755 "$program" ;;
esac
)sh";

/// A home whose cargo is the stand-in.
struct FakeCargoHome {
  TempDir dir;
  fs::path cargo_home = dir / "cargo-home";
  fs::path home = dir / "home";
  test::ScopedEnv env{"CARGO_HOME", cargo_home.string()};

  explicit FakeCargoHome(std::string_view mode) {
    write_file(cargo_home / "bin" / "cargo", kExportFakeCargo);
    fs::permissions(cargo_home / "bin" / "cargo", fs::perms::owner_all);
    write_file(cargo_home / "mode", mode);
  }
  std::vector<std::string> lines(const std::string& file) const {
    std::vector<std::string> out;
    std::ifstream in(cargo_home / file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

/// Alive means present in /proc and not a zombie.
bool process_alive(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

/// Waits for `condition` in 10 ms steps; false when it is still not met after a minute.
async::awaitable<bool> eventually(std::function<bool()> condition) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int round = 0; round < 6000; ++round) {
    if (condition()) co_return true;
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return condition();
}

/// Starts a build beside the caller; its result lands in the returned slot.
std::shared_ptr<std::optional<BuildResult>> start_build(const asio::any_io_executor& executor, const fs::path& home,
                                                        std::string name, std::string script, fs::path destination,
                                                        async::CancellationToken cancel) {
  auto slot = std::make_shared<std::optional<BuildResult>>();
  asio::co_spawn(executor,
                 build_script_exe(home, Settings{}, std::move(name), std::move(script), std::move(destination), cancel),
                 [slot](std::exception_ptr, BuildResult result) { *slot = std::move(result); });
  return slot;
}

BuildResult build_now(const fs::path& home, const std::string& name, const fs::path& destination,
                      async::CancellationToken cancel = {}, std::string script = "let marker_now = 1;\n") {
  async::Runtime runtime(1);
  return runtime.block_on(build_script_exe(home, Settings{}, name, std::move(script), destination, cancel));
}

TEST(BuildScriptExeFake, FailedBuildsReturnCargosErrorText) {
  const struct {
    std::string mode;
    std::function<std::string(const FakeCargoHome&)> expected;
  } cases[] = {
      {"fail", [](const FakeCargoHome&) { return "error: bad \xEF\xBF\xBD byte\n  --> src/main.rs:3:5\n"; }},
      {"silent-fail", [](const FakeCargoHome&) { return "cargo exited with code 3"; }},
      {"kill-holder", [](const FakeCargoHome&) { return "cargo's job holder was killed while it ran"; }},
      {"flood",
       [](const FakeCargoHome&) {
         // cargo's first and last lines stay; the 9 MiB line between them keeps its start, as
         // much as leaves room for the rest. Appended in place: g++ 12 false warning, see
         // ARCHITECTURE.md (a moved string).
         std::string text("error: the first words\n");
         text.append(std::size_t{6} << 20, 'e');
         text.append(" (the rest of this line, 3145728 bytes, is left out)\nerror: the last words\n");
         return text;
       }},
      {"no-program",
       [](const FakeCargoHome& f) {
         return "copying " + (f.home / "target" / "release" / "fake-fail").string() +
                ": No such file or directory (os error 2)";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeCargoHome f(c.mode);
    const fs::path destination = f.dir / "bin" / "app";
    auto built = build_now(f.home, "Fake Fail", destination);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), c.expected(f));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(fs::exists(f.home / "exports" / "fake-fail" / "Cargo.toml"));
    // The command of the release build.
    const fs::path exports = f.home / "exports" / "fake-fail";
    EXPECT_EQ(f.lines("starts"), std::vector<std::string>{exports.string() + "|" + (f.home / "target").string() +
                                                          "|build --release --color=never"});
  }
}

TEST(BuildScriptExeFake, CancellingEndsEveryProcessOfTheBuild) {
  FakeCargoHome f("hang");
  const fs::path destination = f.dir / "app";
  async::Runtime runtime(2);
  async::CancellationToken cancel;
  std::vector<std::string> pids;
  auto result = runtime.block_on([&]() -> async::awaitable<BuildResult> {
    auto executor = co_await asio::this_coro::executor;
    auto slot = start_build(executor, f.home, "fake-hang", "println!(\"x\");\n", destination, cancel);
    const bool started = co_await eventually([&] { return f.lines("pids").size() == 2; });
    pids = f.lines("pids");
    if (!started) co_return std::unexpected("the stand-in never started its child");
    for (const auto& pid : pids) EXPECT_TRUE(process_alive(pid)) << pid;
    cancel.cancel();
    co_await eventually([&] { return slot->has_value(); });
    if (!slot->has_value()) co_return std::unexpected("the build did not end after the cancellation");
    co_return **slot;
  }());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "cancelled");
  for (const auto& pid : pids) EXPECT_FALSE(process_alive(pid)) << pid << " outlived the cancelled build";
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(fs::exists(f.home / "exports" / "fake-hang" / "src" / "main.rs"));

  // Cancelled before it starts, nothing is built either.
  async::CancellationToken already;
  already.cancel();
  EXPECT_EQ(error_text(build_now(f.home, "fake-hang", destination, already)), "cancelled");
}

TEST(BuildScriptExeFake, BuildsOfOneNameTakeTurnsAndEachGetsItsOwnProgram) {
  FakeCargoHome f("build");
  const fs::path main_rs = f.home / "exports" / "fake-twin" / "src" / "main.rs";
  async::Runtime runtime(1);  // one thread: a build runs only where the test yields
  async::CancellationToken cancel_beta;
  std::shared_ptr<std::optional<BuildResult>> alpha, beta, gamma;
  std::string sources_while_alpha_builds;
  std::size_t starts_while_alpha_builds = 0;
  runtime.block_on([&]() -> async::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    alpha = start_build(executor, f.home, "Fake Twin", "let marker_alpha = 1;\n", f.dir / "alpha", {});
    EXPECT_TRUE(co_await eventually([&] { return f.lines("starts").size() == 1; }));

    beta = start_build(executor, f.home, "fake-twin", "let marker_beta = 2;\n", f.dir / "beta", cancel_beta);
    gamma = start_build(executor, f.home, "fake twin.rs", "let marker_gamma = 3;\n", f.dir / "gamma", {});
    for (int i = 0; i < 50; ++i) co_await asio::post(executor, asio::use_awaitable);
    sources_while_alpha_builds = read_file(main_rs);
    starts_while_alpha_builds = f.lines("starts").size();

    cancel_beta.cancel();
    EXPECT_TRUE(co_await eventually([&] { return beta->has_value(); }));
    write_file(f.cargo_home / "go", "");
    EXPECT_TRUE(co_await eventually([&] { return alpha->has_value() && gamma->has_value(); }));
  }());
  // Had beta or gamma passed the lock, it would have exported over the sources alpha's cargo reads.
  EXPECT_NE(sources_while_alpha_builds.find("marker_alpha"), std::string::npos) << sources_while_alpha_builds;
  EXPECT_EQ(starts_while_alpha_builds, 1u);

  ASSERT_TRUE(alpha->has_value() && beta->has_value() && gamma->has_value());
  ASSERT_FALSE(**beta);
  EXPECT_EQ(error_text(**beta), "cancelled");
  ASSERT_TRUE(**alpha) << error_text(**alpha);
  ASSERT_TRUE(**gamma) << error_text(**gamma);
  EXPECT_EQ(***alpha, f.dir / "alpha");
  EXPECT_EQ(f.lines("starts").size(), 2u);
  EXPECT_EQ(output_of(f.dir / "alpha"), "marker_alpha\n");
  EXPECT_EQ(output_of(f.dir / "gamma"), "marker_gamma\n");
  EXPECT_FALSE(fs::exists(f.dir / "beta"));
}

TEST(BuildScriptExeFake, DestinationFolders) {
  FakeCargoHome f("build");
  write_file(f.cargo_home / "go", "");

  // Missing parent folders are made; the copy keeps the program runnable and replaces an old file.
  const fs::path nested = f.dir / "out" / "deeper" / "tool";
  const BuildResult first = build_now(f.home, "fake-dest", nested);
  ASSERT_TRUE(first) << error_text(first);
  ASSERT_EQ(*first, nested);
  EXPECT_EQ(output_of(nested), "marker_now\n");
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  // A new program replaces the file by rename: whoever has the old one open still reads it whole.
  std::ifstream old_program(nested, std::ios::binary);
  const BuildResult again = build_now(f.home, "fake-dest", nested, {}, "let marker_again = 1;\n");
  ASSERT_TRUE(again) << error_text(again);
  ASSERT_EQ(*again, nested);
  EXPECT_EQ(output_of(nested), "marker_again\n");
  const std::string old_text((std::istreambuf_iterator<char>(old_program)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old_text, "#!/bin/sh\necho marker_now\n");

  // A bare file name lands in the current folder, and nothing else is created.
  const fs::path cwd = fs::current_path();
  const fs::path here = f.dir / "here";
  fs::create_directories(here);
  fs::current_path(here);
  auto bare = build_now(f.home, "fake-dest", "app", {}, "let marker_bare = 1;\n");
  fs::current_path(cwd);
  ASSERT_TRUE(bare) << error_text(bare);
  ASSERT_EQ(*bare, fs::path("app"));
  EXPECT_EQ(output_of(here / "app"), "marker_bare\n");
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(here)) entries.push_back(entry.path().filename());
  EXPECT_EQ(entries, std::vector<fs::path>{"app"});

  // A folder in the way is refused unbuilt, named, and leaves no temporary file beside it.
  const fs::path occupied = f.dir / "occupied";
  fs::create_directories(occupied / "inside");
  const std::size_t starts = f.lines("starts").size();
  auto blocked = build_now(f.home, "fake-dest", occupied);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), occupied.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(f.lines("starts").size(), starts) << "cargo ran";
  EXPECT_TRUE(fs::is_directory(occupied / "inside"));
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(f.dir.path()))
    beside += entry.path().filename().string().ends_with(".tmp");
  EXPECT_EQ(beside, 0u);
}

// Renaming the program onto a device, a pipe or a socket would replace it with a file: such a
// destination, or a link to one, is refused before anything is built, and left as it was.
TEST(BuildScriptExeFake, RefusesADestinationThatIsNotAFileUnbuilt) {
  FakeCargoHome f("build");
  write_file(f.cargo_home / "go", "");
  int made = 0;
  for (const auto& special : test::special_files(f.dir / "targets")) {
    SCOPED_TRACE(special.kind);
    const fs::path destination = f.dir / "out" / std::to_string(made) / "tool";
    fs::create_directories(destination.parent_path());
    if (!special.make(destination)) continue;  // a device node where this system allows none
    ++made;
    const std::string was = test::what_is_at(destination);
    const BuildResult built = build_now(f.home, "fake-special", destination);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), destination.string() + ": " + special.reason);
    EXPECT_EQ(test::what_is_at(destination), was);
  }
  EXPECT_GE(made, 6);
  EXPECT_TRUE(f.lines("starts").empty()) << "cargo ran";
}

// A link to a program keeps pointing where it did; the program it leads to is the one replaced.
TEST(BuildScriptExeFake, ALinkToAFileIsFollowed) {
  FakeCargoHome f("build");
  write_file(f.cargo_home / "go", "");
  const fs::path real = f.dir / "versions" / "tool-2";
  write_file(real, "old program");
  const fs::path link = f.dir / "bin" / "tool";
  fs::create_directories(link.parent_path());
  fs::create_symlink("../versions/tool-2", link);
  const BuildResult built = build_now(f.home, "fake-link", link);
  ASSERT_TRUE(built) << error_text(built);
  EXPECT_EQ(*built, link);
  EXPECT_EQ(fs::read_symlink(link), "../versions/tool-2");
  EXPECT_EQ(output_of(real), "marker_now\n");
}

// The folder of the program cannot be made: the system's words alone.
TEST(BuildScriptExeFake, AParentThatCannotBeMadeGivesTheSystemsText) {
  FakeCargoHome f("build");
  write_file(f.cargo_home / "go", "");
  write_file(f.dir / "blocker", "a file where a folder should be");
  const BuildResult built = build_now(f.home, "fake-parent", f.dir / "blocker" / "tool");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(f.dir / "blocker"), "a file where a folder should be");
}

// The package's folder in the home has a name anyone can work out: a link planted there would have
// the sources written and cargo run outside the home. The build fails before cargo starts.
TEST(BuildScriptExeFake, NeverExportsThroughALinkPlantedInTheHome) {
  FakeCargoHome f("build");
  write_file(f.cargo_home / "go", "");
  const fs::path outside = f.dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(f.home / "exports");
  fs::create_directory_symlink(outside, f.home / "exports" / "fake-planted");
  const BuildResult built = build_now(f.home, "fake-planted", f.dir / "tool");
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().text().find("fake-planted: "), std::string::npos) << built.error().text();
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(f.lines("starts").empty()) << "cargo ran";
}

}  // namespace
}  // namespace zephrin::core
