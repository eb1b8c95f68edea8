// Edit-and-rerun as a user sees it, whole processes only, in one run: `zephrin_cli run script.rs`
// after an edit of the script, against what the same user does by hand in the same package: edit
// the bin source, `cargo build --bin` it and run the built program. The two alternate (and swap
// which goes first every round), so machine noise falls on both alike; each side always follows an
// edit of its own, so cargo rebuilds the bin every time. Reports the median of the per-round ratios
// (target: at most 1.1) and zephrin_cli's own share: its wall time less the build and run it reports.
// Uses the tests' cargo home (Debian's crates, offline) and a home folder and target of its own.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using zephrin::bench::die;
using zephrin::bench::median;

constexpr int kRounds = 11;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) die("cannot write " + path.string());
}

/// Runs `argv` in `cwd` with our environment, its stdout to `out` and stderr to the null device; its
/// exit code (128 + N for signal N).
int run_process(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) die("cannot start " + argv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string edit(const std::string& what, int round) {
  return "let round = " + std::to_string(round) + ";\nprintln!(\"" + what + " {}\", round);\n";
}

/// The bin source zephrin_cli wrote for the script: the one file under work/ that holds `marker`.
fs::path find_bin_source(const fs::path& home, const std::string& marker) {
  std::optional<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(home / "work")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".rs") continue;
    if (read_text(entry.path()).find(marker) == std::string::npos) continue;
    if (found) die("two bin sources hold " + marker);
    found = entry.path();
  }
  if (!found) die("no bin source holds " + marker);
  return *found;
}

struct CliRound {
  double wall_ms = 0;
  double own_ms = 0;  // wall time less the build and run zephrin_cli reports
};

}  // namespace

int main() {
  const fs::path root = zephrin::bench::make_temp_folder();
  const fs::path home = root / "home";
  fs::create_directories(home);
  zephrin::bench::use_test_toolchain();
  ::setenv("ZEPHRIN_HOME", home.c_str(), 1);
  const std::string cli = (fs::path(ZEPHRIN_BINARY_DIR) / "cli" / "zephrin_cli").string();
  const fs::path script = root / "rerun.rs";
  const fs::path json_out = root / "run.json";
  const fs::path program_out = root / "program.out";

  // The first run builds the crate set; every round after it compiles only the script's bin.
  write_text(script, edit("warm-up", 0));
  if (run_process({cli, "run", "--json", script.string()}, root, json_out) != 0) {
    die("the warm-up run failed:\n" + read_text(json_out));
  }
  const fs::path bin_source = find_bin_source(home, "warm-up {}");
  const fs::path set_folder = bin_source.parent_path().parent_path().parent_path();
  const std::string bin = bin_source.stem().string();
  const fs::path program = home / "target" / "debug" / bin;
  if (!fs::exists(set_folder / "Cargo.toml")) die("no package around " + bin_source.string());

  auto by_cli = [&](int round) {
    write_text(script, edit("engine", round));
    const auto start = Clock::now();
    const int code = run_process({cli, "run", "--json", script.string()}, root, json_out);
    CliRound result{.wall_ms = ms_since(start)};
    const Json report = Json::parse(read_text(json_out), nullptr, false);
    if (code != 0 || report.is_discarded()) die("zephrin_cli run failed:\n" + read_text(json_out));
    const auto& timings = report["timings"];
    if (!timings["build_ms"].is_number() || !timings["run_ms"].is_number()) die("the report has no build or run time");
    result.own_ms = result.wall_ms - timings["build_ms"].get<double>() - timings["run_ms"].get<double>();
    return result;
  };
  // What zephrin_cli wrote for the warm-up, with the script's text edited: the same wrapper, a new edit.
  const std::string wrapped_warm_up = read_text(bin_source);
  auto by_hand = [&](int round) {
    std::string text = wrapped_warm_up;
    const auto words = text.find("warm-up {}");
    const auto number = text.find("let round = 0;");
    if (words == std::string::npos || number == std::string::npos) die("the bin source does not hold the script");
    text.replace(words, 7, "byhand");
    text.replace(text.find("let round = 0;"), 14, "let round = " + std::to_string(round) + ";");
    const auto start = Clock::now();
    write_text(bin_source, text);
    if (run_process({"cargo", "build", "--quiet", "--bin", bin}, set_folder, program_out) != 0) {
      die("cargo build by hand failed in round " + std::to_string(round));
    }
    if (run_process({program.string()}, root, program_out) != 0) die("the built program failed");
    const double ms = ms_since(start);
    if (read_text(program_out) != "byhand " + std::to_string(round) + "\n") die("the program ran an old build");
    return ms;
  };
  ::setenv("CARGO_TARGET_DIR", (home / "target").c_str(), 1);  // for the by-hand build; zephrin sets its own

  std::vector<double> cli_ms, own_ms, hand_ms, ratios;
  for (int round = 1; round <= kRounds; ++round) {
    CliRound c;
    double h = 0;
    if (round % 2 == 1) {
      c = by_cli(round);
      h = by_hand(round);
    } else {
      h = by_hand(round);
      c = by_cli(round);
    }
    cli_ms.push_back(c.wall_ms);
    own_ms.push_back(c.own_ms);
    hand_ms.push_back(h);
    ratios.push_back(c.wall_ms / h);
  }
  std::printf("edit-and-rerun, whole processes, %d rounds: zephrin_cli run %.1f ms, cargo build + program %.1f ms, "
              "median ratio %.3f (target <= 1.1); zephrin_cli's own share %.1f ms\n",
              kRounds, median(cli_ms), median(hand_ms), median(ratios), median(own_ms));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
