// Reruns as a user sees them, whole processes only, in one run. Three figures:
// - edit-and-rerun: `zephrin_cli run script.rs` after an edit of the script, against editing the bin
//   source, `cargo build --bin` of it and running the built program; each side always follows an
//   edit of its own, so cargo rebuilds the bin every time (target: at most 1.02);
// - unchanged rerun: `zephrin_cli run script.rs` of the script as it was last run, against cargo's
//   no-op `cargo build --bin` and running the built program; neither side touches the bin source
//   (target: at most 1.1);
// - new script: `zephrin_cli run` of a script never run before, whose crates are built, against the
//   edit-and-rerun of zephrin_cli: a new bin has no incremental state yet (target: at most 1.4).
// The two sides alternate (and swap which goes first every round), so machine noise falls on both
// alike. Each figure is the median of the per-round ratios, with zephrin_cli's own share: its wall
// time less the build and run it reports. Uses the tests' cargo home (Debian's crates, offline) and a
// home folder and target of its own. ZEPHRIN_BENCH_ROUNDS sets the rounds of each figure, and
// ZEPHRIN_BENCH_CLI another zephrin_cli to measure (an older build, say, with its holder beside it);
// ZEPHRIN_BENCH_HOME a home folder to keep between runs, whose crate set is then built only once.
// ZEPHRIN_BENCH_BEFORE names an earlier build measured in the same rounds, so that before and after
// meet the same machine: each round runs the yardstick once and both builds against it (the two must
// wrap a script alike, as they share the home and its bins).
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
#include <functional>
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

constexpr int kDefaultRounds = 11;

int rounds() {
  const std::string asked = zephrin::bench::env_text("ZEPHRIN_BENCH_ROUNDS");
  if (asked.empty()) return kDefaultRounds;
  const int n = std::atoi(asked.c_str());
  if (n < 1 || n > 1000) die("ZEPHRIN_BENCH_ROUNDS must be a number from 1 to 1000");
  return n;
}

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

/// One figure's rounds of one build: its runs and the yardstick's, and their ratios.
struct Figure {
  std::vector<double> cli_ms, own_ms, hand_ms, ratios;
};

using CliSide = std::function<CliRound(int round)>;

/// Rounds of each build in `clis` against one run of the yardstick per round; the yardstick and the
/// builds take turns at going first, so that machine noise falls on all alike.
template <class ByHand>
std::vector<Figure> rounds_against(const std::vector<CliSide>& clis, ByHand by_hand) {
  std::vector<Figure> figures(clis.size());
  const int n = rounds();
  for (int round = 1; round <= n; ++round) {
    const std::size_t sides = clis.size() + 1;  // the yardstick is side 0
    std::vector<CliRound> ran(clis.size());
    double hand_ms = 0;
    for (std::size_t turn = 0; turn < sides; ++turn) {
      const std::size_t side = (turn + static_cast<std::size_t>(round)) % sides;
      if (side == 0) hand_ms = by_hand(round);
      else ran[side - 1] = clis[side - 1](round);
    }
    for (std::size_t i = 0; i < clis.size(); ++i) {
      figures[i].cli_ms.push_back(ran[i].wall_ms);
      figures[i].own_ms.push_back(ran[i].own_ms);
      figures[i].hand_ms.push_back(hand_ms);
      figures[i].ratios.push_back(ran[i].wall_ms / hand_ms);
    }
  }
  return figures;
}

void print_figure(const char* name, const char* build, const char* by_hand, const Figure& figure, double target) {
  std::printf(
      "%s%s, whole processes, %d rounds: zephrin_cli run %.1f ms, %s %.1f ms, median ratio %.3f "
      "(target <= %.2f); zephrin_cli's own share %.1f ms\n",
      name, build, static_cast<int>(figure.ratios.size()), median(figure.cli_ms), by_hand, median(figure.hand_ms),
      median(figure.ratios), target, median(figure.own_ms));
}

fs::file_time_type modified_at(const fs::path& path) {
  std::error_code ec;
  const auto at = fs::last_write_time(path, ec);
  if (ec) die("cannot read the time of " + path.string());
  return at;
}

}  // namespace

int main() {
  const fs::path root = zephrin::bench::make_temp_folder();
  const std::string kept_home = zephrin::bench::env_text("ZEPHRIN_BENCH_HOME");
  const fs::path home = kept_home.empty() ? root / "home" : fs::absolute(kept_home);
  // A kept home keeps the rerun script where it was, so every run finds its one bin source again.
  const fs::path scripts = kept_home.empty() ? root : home / "bench-scripts";
  fs::create_directories(home);
  fs::create_directories(scripts);
  zephrin::bench::use_test_toolchain();
  ::setenv("ZEPHRIN_HOME", home.c_str(), 1);
  std::string cli = zephrin::bench::env_text("ZEPHRIN_BENCH_CLI");
  if (cli.empty()) cli = (fs::path(ZEPHRIN_BINARY_DIR) / "cli" / "zephrin_cli").string();
  // The builds measured: this one, then the earlier one where one is named.
  std::vector<std::string> builds{cli};
  if (const std::string before = zephrin::bench::env_text("ZEPHRIN_BENCH_BEFORE"); !before.empty())
    builds.push_back(before);
  const fs::path script = scripts / "rerun.rs";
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

  auto run_cli_on = [&](const std::string& build, const fs::path& file) {
    const auto start = Clock::now();
    const int code = run_process({build, "run", "--json", file.string()}, root, json_out);
    CliRound result{.wall_ms = ms_since(start)};
    const Json report = Json::parse(read_text(json_out), nullptr, false);
    if (code != 0 || report.is_discarded()) die("zephrin_cli run failed:\n" + read_text(json_out));
    const auto& timings = report["timings"];
    if (!timings["build_ms"].is_number() || !timings["run_ms"].is_number()) die("the report has no build or run time");
    result.own_ms = result.wall_ms - timings["build_ms"].get<double>() - timings["run_ms"].get<double>();
    return result;
  };
  auto run_cli = [&](const std::string& build) { return run_cli_on(build, script); };
  // cargo build of the bin, then the built program, whose output must be `expected` (read after
  // the time is taken).
  auto build_and_run = [&](int round, Clock::time_point start, const std::string& expected) {
    if (run_process({"cargo", "build", "--quiet", "--bin", bin}, set_folder, program_out) != 0) {
      die("cargo build by hand failed in round " + std::to_string(round));
    }
    if (run_process({program.string()}, root, program_out) != 0) die("the built program failed");
    const double ms = ms_since(start);
    if (read_text(program_out) != expected) die("the program ran an old build");
    return ms;
  };
  ::setenv("CARGO_TARGET_DIR", (home / "target").c_str(), 1);  // for the by-hand build; zephrin sets its own

  // Each build's side of a figure, one per build; an edit of each build's own is new to the bin.
  auto edit_of = [](std::size_t build, const char* what) { return what + std::to_string(build); };
  auto sides = [&](auto side_of) {
    std::vector<CliSide> out;
    for (std::size_t b = 0; b < builds.size(); ++b)
      out.push_back([side_of, b](int round) { return side_of(b, round); });
    return out;
  };
  auto edited_by_cli = [&](std::size_t build, int round) {
    write_text(script, edit(edit_of(build, "engine"), round));
    return run_cli(builds[build]);
  };
  // What zephrin_cli wrote for the warm-up, with the script's text edited: the same wrapper, a new edit.
  const std::string wrapped_warm_up = read_text(bin_source);
  auto edited_by_hand = [&](int round) {
    std::string text = wrapped_warm_up;
    const auto words = text.find("warm-up {}");
    const auto number = text.find("let round = 0;");
    if (words == std::string::npos || number == std::string::npos) die("the bin source does not hold the script");
    text.replace(words, 7, "byhand");
    text.replace(text.find("let round = 0;"), 14, "let round = " + std::to_string(round) + ";");
    const auto start = Clock::now();
    write_text(bin_source, text);
    return build_and_run(round, start, "byhand " + std::to_string(round) + "\n");
  };
  const std::vector<Figure> edited = rounds_against(sides(edited_by_cli), edited_by_hand);

  // One more run leaves the bin built from the script as it now stands; from then on neither side
  // changes anything, so every build is cargo's no-op.
  write_text(script, edit("unchanged", 0));
  for (const std::string& build : builds) run_cli(build);
  const auto bin_written_at = modified_at(bin_source);
  const std::vector<Figure> unchanged =
      rounds_against(sides([&](std::size_t build, int) { return run_cli(builds[build]); }),
                     [&](int round) { return build_and_run(round, Clock::now(), "unchanged 0\n"); });
  if (modified_at(bin_source) != bin_written_at) die("an unchanged rerun wrote the bin source again");

  // A script of its own each round, in the set the edited script built: only its bin is new.
  // Its yardstick is the build's own edit-and-rerun, so each build pairs with itself, every round.
  std::vector<Figure> fresh(builds.size());
  for (int round = 1; round <= rounds(); ++round) {
    for (std::size_t b = 0; b < builds.size(); ++b) {
      const std::string& build = builds[b];
      auto new_by_cli = [&] {
        const fs::path fresh_script = scripts / ("new_" + std::to_string(::getpid()) + "_" + std::to_string(b) + "_" +
                                                 std::to_string(round) + ".rs");
        write_text(fresh_script, edit("new", round));
        return run_cli_on(build, fresh_script);
      };
      auto edited_again = [&] {
        write_text(script, edit(edit_of(b, "again"), round));
        return run_cli(build).wall_ms;
      };
      CliRound c;
      double h = 0;
      if (round % 2 == 1) {
        c = new_by_cli();
        h = edited_again();
      } else {
        h = edited_again();
        c = new_by_cli();
      }
      fresh[b].cli_ms.push_back(c.wall_ms);
      fresh[b].own_ms.push_back(c.own_ms);
      fresh[b].hand_ms.push_back(h);
      fresh[b].ratios.push_back(c.wall_ms / h);
    }
  }

  for (std::size_t b = 0; b < builds.size(); ++b) {
    const char* build = builds.size() == 1 ? "" : b == 0 ? " (this build)" : " (the build before)";
    print_figure("edit-and-rerun", build, "cargo build + program", edited[b], 1.02);
    print_figure("unchanged rerun", build, "cargo no-op build + program", unchanged[b], 1.1);
    print_figure("new script", build, "zephrin_cli edit-and-rerun", fresh[b], 1.4);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
