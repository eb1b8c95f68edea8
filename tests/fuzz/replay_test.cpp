// Every fuzz target run over every file of its corpus (tests/fuzz/<target>/): the seeds, and each
// input that once crashed a reader, hung it or was answered wrongly, so that the normal build
// guards them without a fuzzer. The targets are the fuzz build's own sources, compiled here with
// their entries renamed (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_text.h"

extern "C" {
// C linkage matches by name alone, so the linker would not notice a signature that differs from
// the target's. A new target needs a declaration here and a line in kTargets.
int zephrin_fuzz_ansi(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_cargo_messages(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_dump_records(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_json(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_lsp_messages(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_mcp_messages(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_registry_index(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_registry_search(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_script_wrap(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_settings(const std::uint8_t* data, std::size_t size);
int zephrin_fuzz_window_answers(const std::uint8_t* data, std::size_t size);
}

namespace zephrin::test {
namespace {

namespace fs = std::filesystem;

// The name does three jobs: it is the corpus folder, the source file's name without _fuzz.cpp, and
// the test's suffix, where googletest allows only letters, digits and underscores.
struct Target {
  const char* name;
  int (*entry)(const std::uint8_t*, std::size_t);
};

// Keep this sorted by name: the first test compares it in this order with the sorted list of
// sources.
const Target kTargets[] = {
    {"ansi", zephrin_fuzz_ansi},
    {"cargo_messages", zephrin_fuzz_cargo_messages},
    {"dump_records", zephrin_fuzz_dump_records},
    {"json", zephrin_fuzz_json},
    {"lsp_messages", zephrin_fuzz_lsp_messages},
    {"mcp_messages", zephrin_fuzz_mcp_messages},
    {"registry_index", zephrin_fuzz_registry_index},
    {"registry_search", zephrin_fuzz_registry_search},
    {"script_wrap", zephrin_fuzz_script_wrap},
    {"settings", zephrin_fuzz_settings},
    {"window_answers", zephrin_fuzz_window_answers},
};

const fs::path kFuzzFolder = fs::path(ZEPHRIN_SOURCE_DIR) / "tests" / "fuzz";

// A missing folder gives an empty list, not an error, and subfolders are not entered. Sorting
// makes the replay order stable, since directory iteration promises none.
std::vector<fs::path> corpus_of(const Target& target) {
  std::vector<fs::path> files;
  const fs::path folder = kFuzzFolder / target.name;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzReplay, EveryTargetIsReplayedFromSeedsOfItsOwn) {
  std::vector<std::string> sources;
  for (const auto& entry : fs::directory_iterator(kFuzzFolder / "targets")) {
    const std::string file = entry.path().filename().string();
    // For example, ansi_fuzz.cpp yields ansi, while a shared header in the same folder is left
    // out.
    if (file.ends_with("_fuzz.cpp")) sources.push_back(file.substr(0, file.size() - std::string("_fuzz.cpp").size()));
  }
  std::sort(sources.begin(), sources.end());
  std::vector<std::string> replayed;
  for (const Target& target : kTargets) {
    replayed.emplace_back(target.name);
    // Without this minimum, a target with no corpus would pass the replay below, whose loop would
    // simply run zero times.
    EXPECT_GE(corpus_of(target).size(), 3u) << target.name << ": a few seeds in " << (kFuzzFolder / target.name);
  }
  EXPECT_EQ(replayed, sources) << "each target of tests/fuzz/targets has its line in kTargets";
}

class FuzzReplayCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplayCorpus, EveryFileKeepsTheTargetsRules) {
  for (const fs::path& file : corpus_of(GetParam())) {
    const std::string bytes = read_file(file);
    try {
      // An exception is recorded against the file's name and the loop goes on to the next file; a
      // crash or a hang still stops the whole test program.
      GetParam().entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << file.filename().string() << ": " << e.what();
    }
  }
}

// The generated suffix lets one target be run by name, as in
// Targets/FuzzReplayCorpus.EveryFileKeepsTheTargetsRules/ansi.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayCorpus, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace zephrin::test
