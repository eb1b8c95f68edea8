// The include graph runs one way. Layers, highest first: cli | mcp, then agent | registry | lsp,
// then core/engine, then the other core folders (the steps, which may use each other), then
// core/platform, core/async and core/text with core/error.h. A folder uses its own layer only
// within itself (agent not lsp, cli not mcp), cli stands on the core alone, and tests/ and bench/
// may use everything. Each #include "…" of the tree is read and every one that reaches up is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin {
namespace {

namespace fs = std::filesystem;

enum class Layer { Base, Steps, Engine, Agent, Registry, Lsp, Mcp, Cli, Tests };

/// The layer of a path below the tree's root; none for what is not the project's (a third-party
/// header included with quotes).
std::optional<Layer> layer_of(std::string_view path) {
  for (std::string_view base : {"core/platform/", "core/async/", "core/text/"}) {
    if (path.starts_with(base)) return Layer::Base;
  }
  if (path == "core/error.h") return Layer::Base;
  if (path.starts_with("core/engine/")) return Layer::Engine;
  if (path.starts_with("core/")) return Layer::Steps;
  if (path.starts_with("agent/")) return Layer::Agent;
  if (path.starts_with("registry/")) return Layer::Registry;
  if (path.starts_with("lsp/")) return Layer::Lsp;
  if (path.starts_with("mcp/")) return Layer::Mcp;
  if (path.starts_with("cli/")) return Layer::Cli;
  if (path.starts_with("tests/") || path.starts_with("bench/")) return Layer::Tests;
  return std::nullopt;
}

bool may_include(Layer from, Layer to) {
  const auto in = [to](std::initializer_list<Layer> layers) {
    return std::find(layers.begin(), layers.end(), to) != layers.end();
  };
  switch (from) {
    case Layer::Base: return in({Layer::Base});
    case Layer::Steps: return in({Layer::Base, Layer::Steps});
    case Layer::Engine: return in({Layer::Base, Layer::Steps, Layer::Engine});
    case Layer::Agent: return in({Layer::Base, Layer::Steps, Layer::Engine, Layer::Agent});
    case Layer::Registry: return in({Layer::Base, Layer::Steps, Layer::Engine, Layer::Registry});
    case Layer::Lsp: return in({Layer::Base, Layer::Steps, Layer::Engine, Layer::Lsp});
    case Layer::Mcp:
      return in({Layer::Base, Layer::Steps, Layer::Engine, Layer::Agent, Layer::Registry, Layer::Lsp, Layer::Mcp});
    case Layer::Cli: return in({Layer::Base, Layer::Steps, Layer::Engine, Layer::Cli});
    case Layer::Tests: return true;
  }
  return false;
}

/// "file:line: includes header" for every include in the program folders under `root` that
/// reaches a layer its file may not use, in file order.
std::vector<std::string> upward_includes(const fs::path& root) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> files;
  for (const char* top : {"core", "agent", "registry", "lsp", "mcp", "cli"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const fs::path& path = entry.path();
      if (entry.is_regular_file() && (path.extension() == ".h" || path.extension() == ".cpp")) {
        files.push_back(path.lexically_relative(root).generic_string());
      }
    }
  }
  std::sort(files.begin(), files.end());

  std::vector<std::string> found;
  for (const std::string& file : files) {
    const std::optional<Layer> from = layer_of(file);
    const std::vector<std::string> lines = test::lines_of(test::read_file(root / file));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::smatch match;
      if (!std::regex_search(lines[i], match, include)) continue;
      const std::string header = match[1];
      const std::optional<Layer> to = layer_of(header);
      if (from && to && !may_include(*from, *to)) {
        found.push_back(file + ":" + std::to_string(i + 1) + ": includes " + header);
      }
    }
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(IncludeLayers, EveryIncludeOfTheTreeRunsDownTheLayers) {
  const fs::path root = ZEPHRIN_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "core" / "engine")) << root;
  const std::vector<std::string> found = upward_includes(root);
  EXPECT_TRUE(found.empty()) << "includes against the layer order:\n" << joined(found);
}

TEST(IncludeLayers, AnUpwardIncludeIsNamedWithItsLine) {
  test::TempDir root;
  struct File {
    const char* path;
    const char* text;
  };
  const std::array<File, 9> files{{
      // Allowed: down the layers, sideways among the core steps, third-party headers.
      {"core/text/utf8.h", "#include \"core/error.h\"\n#include \"core/async/asio.h\"\n"},
      {"core/cargo/cargo.h", "#include \"core/diagnostics/x.h\"\n#include \"re2/re2.h\"\n"},
      {"mcp/main.cpp", "#include \"agent/a.h\"\n#include \"lsp/l.h\"\n#include \"registry/r.h\"\n"},
      // Not allowed.
      {"core/platform/file.h", "// one\n#include \"core/logging/log.h\"\n"},
      {"core/cargo/cargo.cpp", "#include <vector>\n  #  include \"core/engine/engine.h\"\n"},
      {"core/engine/run.cpp", "#include \"agent/tools/services.h\"\n"},
      {"agent/tools/host.cpp", "#include \"lsp/client.h\"\n#include \"core/engine/engine.h\"\n"},
      {"cli/main.cpp", "#include \"mcp/server.h\"\n#include \"registry/client.h\"\n"},
      {"lsp/client.cpp", "#include \"tests/support/temp_dir.h\"\n"},
  }};
  for (const File& file : files) test::write_file(root / file.path, file.text);

  EXPECT_EQ(upward_includes(root.path()), (std::vector<std::string>{
                                              "agent/tools/host.cpp:1: includes lsp/client.h",
                                              "cli/main.cpp:1: includes mcp/server.h",
                                              "cli/main.cpp:2: includes registry/client.h",
                                              "core/cargo/cargo.cpp:2: includes core/engine/engine.h",
                                              "core/engine/run.cpp:1: includes agent/tools/services.h",
                                              "core/platform/file.h:2: includes core/logging/log.h",
                                              "lsp/client.cpp:1: includes tests/support/temp_dir.h",
                                          }));
}

}  // namespace
}  // namespace zephrin
