// Whole-process memory of `zephrin_cli run --json` against the output it captures, in one run:
//  (records) a script that dumps 2,000,000 small records;
//  (stdout)  a script that prints 1 GiB of console text, of which the 200 MiB cap keeps the newest.
// Peak memory is zephrin_cli's own VmHWM, read from /proc at the moment it exits (the process is
// traced only to be stopped there), so cargo and the script, its children, do not count. Bytes
// captured are read back from the printed JSON: text bytes plus each record's compact JSON length.
// Target: peak at most twice the bytes captured.
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/json/json.h"

namespace {

namespace fs = std::filesystem;
using zephrin::bench::die;
using zephrin::bench::env_text;
using zephrin::core::json::Json;

constexpr double kMiB = 1048576.0;

/// VmHWM of `pid` in bytes, or nothing when /proc no longer shows it.
std::optional<std::uint64_t> peak_resident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

struct Traced {
  int exit_code = -1;
  std::optional<std::uint64_t> peak_bytes;
};

/// Runs `argv` with stdout to `out` and stderr to `err`, stopped at its exit to read its VmHWM.
Traced run_traced(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  std::fflush(nullptr);  // the child must not write out our buffered lines again
  const pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    std::FILE* o = std::freopen(out.c_str(), "wb", stdout);
    std::FILE* e = std::freopen(err.c_str(), "wb", stderr);
    if (!o || !e || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Traced result;
  bool options_set = false;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      die("waitpid failed");
    }
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
      return result;
    }
    if (WIFSIGNALED(status)) {
      result.exit_code = 128 + WTERMSIG(status);
      return result;
    }
    if (!WIFSTOPPED(status)) continue;
    int deliver = 0;
    if (!options_set) {  // the stop after exec
      options_set = true;
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      result.peak_bytes = peak_resident(pid);  // memory is still mapped at this stop
    } else {
      deliver = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
}

struct Captured {
  std::uint64_t text_bytes = 0;
  std::uint64_t record_bytes = 0;
  std::uint64_t records = 0;
  std::uint64_t dropped_bytes = 0;
  std::string status;
};

/// Reads the printed JSON one output item at a time, so the bench itself stays small.
Captured read_captured(const fs::path& json_file) {
  Captured captured;
  std::ifstream in(json_file, std::ios::binary);
  auto on_value = [&captured](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 2 && event == Json::parse_event_t::object_end && parsed.is_object() && parsed.contains("kind")) {
      const auto& kind = parsed["kind"];
      if (kind == "text" && parsed.contains("text")) {
        captured.text_bytes += parsed["text"].get_ref<const std::string&>().size();
        return false;
      }
      if (kind == "record" && parsed.contains("record")) {
        captured.record_bytes += parsed["record"].dump().size();
        ++captured.records;
        return false;
      }
      if (kind == "dropped" && parsed.contains("bytes")) {
        captured.dropped_bytes += parsed["bytes"].get<std::uint64_t>();
        return false;
      }
    }
    return true;
  };
  const Json top = Json::parse(in, on_value, false);
  if (top.is_discarded() || !top.is_object()) die("the JSON output of " + json_file.string() + " does not parse");
  captured.status = top.value("status", Json()).dump();
  return captured;
}

struct Case {
  const char* name;
  const char* what;
  std::string script;
  std::uint64_t want_records;
};

}  // namespace

int main() {
  const fs::path root = zephrin::bench::make_temp_folder();
  const fs::path home = root / "home";
  fs::create_directories(home);
  // The build tree's shared cargo target: Debian's crates are compiled there once.
  const fs::path shared_target = fs::path(ZEPHRIN_BINARY_DIR) / "test-target";
  fs::create_directories(shared_target);
  fs::create_directory_symlink(shared_target, home / "target");

  zephrin::bench::use_test_toolchain();
  ::setenv("ZEPHRIN_HOME", home.c_str(), 1);
  const std::string cli = (fs::path(ZEPHRIN_BINARY_DIR) / "cli" / "zephrin_cli").string();

  const std::vector<Case> cases = {
      {"records", "2,000,000 dump records", "for i in 0..2_000_000u32 {\n    dump!(i);\n}\n", 2'000'000},
      {"stdout", "1 GiB of console text",
       "use std::io::Write;\nlet block = (\"x\".repeat(1023) + \"\\n\").repeat(1024);\n"
       "let mut out = std::io::stdout().lock();\nfor _ in 0..1024 {\n    out.write_all(block.as_bytes())?;\n}\n",
       0},
  };

  int failures = 0;
  for (const auto& c : cases) {
    const fs::path script = root / (std::string(c.name) + ".rs");
    std::ofstream(script, std::ios::binary) << c.script;
    const fs::path out = root / (std::string(c.name) + ".json");
    const fs::path err = root / (std::string(c.name) + ".err");
    const Traced ran = run_traced({cli, "run", "--json", script.string()}, out, err);
    const Captured captured = read_captured(out);
    fs::remove(out);
    const std::uint64_t bytes = captured.text_bytes + captured.record_bytes;
    const bool ok = ran.exit_code == 0 && ran.peak_bytes && captured.records == c.want_records && bytes > 0;
    if (!ok) {
      std::printf("(%s) FAIL: exit %d, status %s, %llu records, peak %s\n", c.name, ran.exit_code,
                  captured.status.c_str(), static_cast<unsigned long long>(captured.records),
                  ran.peak_bytes ? "read" : "not read");
      ++failures;
      continue;
    }
    std::printf(
        "(%s) %s: %.1f MiB captured (%.1f MiB text, %.1f MiB in %llu records, %.1f MiB dropped); "
        "zephrin_cli peak %.1f MiB, ratio %.2f (target <= 2)\n",
        c.name, c.what, static_cast<double>(bytes) / kMiB, static_cast<double>(captured.text_bytes) / kMiB,
        static_cast<double>(captured.record_bytes) / kMiB, static_cast<unsigned long long>(captured.records),
        static_cast<double>(captured.dropped_bytes) / kMiB, static_cast<double>(*ran.peak_bytes) / kMiB,
        static_cast<double>(*ran.peak_bytes) / static_cast<double>(bytes));
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return failures == 0 ? 0 : 1;
}
