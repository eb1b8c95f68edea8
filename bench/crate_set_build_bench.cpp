// What a crate set saves: the first build of a set (warm-up and script), a new script in the warm
// set, and an edit-and-rebuild of one script, each timed with the number of cargo runs it took.
// A fresh home with its own target folder, Debian's crates through the tests' cargo home, and a
// cargo wrapper that counts its invocations. Reports; asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "core/async/runtime.h"
#include "core/engine/cargo_build.h"
#include "core/engine/prewarm.h"
#include "core/engine/script_setup.h"
#include "core/platform/process.h"
#include "core/toolchain/toolchain.h"

namespace {

namespace fs = std::filesystem;
using namespace zephrin::core;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::size_t count_lines(const fs::path& path) {
  const std::string text = read_text(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Step {
  std::string what;
  double ms = 0;
  std::size_t cargo_runs = 0;
  bool ok = false;
};

// g++ 12 coroutines: see ARCHITECTURE.md (frame allocation and release).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
/// Prepares the script's set, warms it when needed and builds the script, as a run does before it
/// starts the program.
async::awaitable<bool> build_script(Engine& engine, const std::string& name, const std::string& code) {
  const SettingsSnapshot settings = snapshot_settings(engine);
  const AnalysedScript analysed = analyse_script(engine, name, code);
  if (!analysed.wrapped) co_return false;
  const auto set = prepare_crate_set(engine, settings.settings, analysed.folder, analysed.wrapped->header);
  if (!set) co_return false;
  const async::CancellationToken cancel;
  auto guard = co_await engine.lock_build(cancel);
  const WarmUpResult warm =
      co_await prewarm_build_workspace(nullptr, engine, settings, *set, cancel, /*release=*/false);
  if (const auto* outcome = std::get_if<CargoOutcome>(&warm); outcome && !warm_up_succeeded(*outcome)) co_return false;
  if (std::holds_alternative<Error>(warm)) co_return false;
  const auto bin = write_script_bin(engine, name, *set, analysed.wrapped->main_rs);
  if (!bin) co_return false;
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  const DiagnosticContext context{
      .bin_name = *bin, .display_name = "script.rs", .script_lines = analysed.wrapped->line_count};
  const auto built = co_await run_cargo(engine, settings, set->folder, *bin, context, nullptr, cancel,
                                        CargoCommand::Build, /*release=*/false);
  co_return (built && build_succeeded(*built));
}
#pragma GCC diagnostic pop

}  // namespace

int main() {
  platform::ignore_sigpipe();
  const fs::path temp = fs::temp_directory_path() / ("zephrin-bench-" + std::to_string(::getpid()));
  const fs::path home = temp / "home";
  const fs::path cargo_home = temp / "cargo-home";
  const fs::path counter = cargo_home / "invocations";
  const char* user_home = std::getenv("HOME");
  const fs::path real_bin = fs::path(user_home ? user_home : "/root") / ".cargo" / "bin";

  fs::create_directories(home);
  fs::create_directories(cargo_home / "bin");
  fs::copy_file(fs::path(ZEPHRIN_TEST_CARGO_HOME) / "config.toml", cargo_home / "config.toml");
  write_text(cargo_home / "bin" / "cargo",
             "#!/bin/sh\necho x >> '" + counter.string() + "'\nexec '" + (real_bin / "cargo").string() + "' \"$@\"\n");
  fs::permissions(cargo_home / "bin" / "cargo", fs::perms::owner_all);
  ::setenv("CARGO_HOME", cargo_home.c_str(), 1);
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (real_bin.string() + ":" + (path ? path : "")).c_str(), 1);

  Engine engine(home, Settings{});
  async::Runtime runtime(2);
  const std::string first = "let v = vec![1, 2, 3];\nprintln!(\"{}\", v.iter().sum::<i32>());\n";
  const std::string second = "let s = String::from(\"new script\");\nprintln!(\"{}\", s.len());\n";
  const std::string edited = "let v = vec![1, 2, 3, 4];\nprintln!(\"{}\", v.iter().sum::<i32>());\n";

  auto measure = [&](std::string what, const std::string& name, const std::string& code) {
    const std::size_t before = count_lines(counter);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = runtime.block_on(build_script(engine, name, code));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return Step{std::move(what), ms, count_lines(counter) - before, ok};
  };
  const Step steps[] = {
      measure("first build of a set (warm-up + script)", "bench-a", first),
      measure("new script in the warm set", "bench-b", second),
      measure("edit and rebuild one script", "bench-a", edited),
  };

  std::printf("%-42s %12s %11s %s\n", "step", "ms", "cargo runs", "result");
  for (const auto& s : steps)
    std::printf("%-42s %12.1f %11zu %s\n", s.what.c_str(), s.ms, s.cargo_runs, s.ok ? "ok" : "FAILED");
  std::printf("new script / edit-and-rebuild: %.2fx\n", steps[1].ms / steps[2].ms);

  std::error_code ignored;
  fs::remove_all(temp, ignored);
  return 0;
}
