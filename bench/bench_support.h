// What the whole-run benchmarks share: failing loudly, a folder of their own, the tests' toolchain
// set-up (Debian's crates, offline) and the median of a series.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zephrin::bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

inline std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

/// A new folder under /tmp named after the benchmark.
inline std::filesystem::path make_temp_folder() {
  std::string pattern = std::string("/tmp/zephrin-") + program_invocation_short_name + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) die("cannot make a temporary folder");
  return pattern;
}

/// The tests' cargo home, rustup's tools first on PATH, and two build jobs unless told otherwise.
inline void use_test_toolchain() {
  const std::string cargo_bin = (env_text("HOME").empty() ? std::string("/root") : env_text("HOME")) + "/.cargo/bin";
  ::setenv("CARGO_HOME", ZEPHRIN_TEST_CARGO_HOME, 1);
  ::setenv("PATH", (cargo_bin + ":" + env_text("PATH")).c_str(), 1);
  if (env_text("CARGO_BUILD_JOBS").empty()) ::setenv("CARGO_BUILD_JOBS", "2", 1);
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace zephrin::bench
