// The include graph runs one way. Layers, highest first: cli | mcp, then agent | registry | lsp,
// then core/engine, then the other core folders (the steps, which may use each other), then
// core/platform, core/async, core/text and core/toml with core/error.h. A folder uses its own layer only
// within itself (agent not lsp, cli not mcp), cli stands on the core alone, job_holder/ on that
// bottom layer alone, and tests/ and bench/ may use everything. Each #include "…" of the tree is
// read and every one that reaches up is named.
//
// agent/ has rooms of its own, on floors, lowest first: the records with their readers and
// `ToolError` (agent/types), then agent/crates_arg, then agent/schema, agent/output and
// agent/services side by side, then agent/attach, then agent/tools. A file uses its own room and
// the floors below it.
//
// Between files the arrows run one way too: no file reaches back to itself through the files it
// includes, whether two include each other or the loop goes round several (a header and its source
// count as one file), so no two files of a folder depend on each other.
//
// The operating system is reached through core/platform alone: outside it no file of the programs
// includes a system header, nor one of core/platform's `*_linux.h` headers, which hold Linux types
// and include the system's. The one exception is job_holder/main.cpp, the holder program's entry,
// which includes the holder's own `job_holder_linux.h`: the holder is Linux's way of holding a job
// (a Windows job object needs no process of ours), and its program is built from that code alone.
// Asio's types over the system's (POSIX descriptors, local sockets, signal sets) count as the
// system's: outside core/platform no file names them or includes their headers; core/platform's own
// streams and signal watch stand for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <queue>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin {
namespace {

namespace fs = std::filesystem;

enum class Layer { Base, Steps, Engine, Agent, Registry, Lsp, Mcp, Cli, Holder, Tests };

/// The folders of the programs' code, each read whole.
constexpr std::array<const char*, 7> kProgramFolders{"core", "agent", "registry", "lsp", "mcp", "cli", "job_holder"};

/// The layer of a path below the tree's root; none for what is not the project's (a third-party
/// header included with quotes).
std::optional<Layer> layer_of(std::string_view path) {
  for (std::string_view base : {"core/platform/", "core/async/", "core/text/", "core/toml/"}) {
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
  if (path.starts_with("job_holder/")) return Layer::Holder;
  if (path.starts_with("tests/") || path.starts_with("bench/")) return Layer::Tests;
  return std::nullopt;
}

/// agent/'s rooms and their floors, lowest first. Rooms on one floor do not use each other.
struct AgentRoom {
  std::string_view folder;
  int floor;
};
constexpr std::array<AgentRoom, 7> kAgentRooms{{
    {"agent/types/", 0},
    {"agent/crates_arg/", 1},
    {"agent/schema/", 2},
    {"agent/output/", 2},
    {"agent/services/", 2},
    {"agent/attach/", 3},
    {"agent/tools/", 4},
}};

/// The room of a path in agent/: its folder's; none for a folder that has no place in the order.
std::optional<AgentRoom> agent_room_of(std::string_view path) {
  for (const AgentRoom& room : kAgentRooms) {
    if (path.starts_with(room.folder)) return room;
  }
  return std::nullopt;
}

/// Whether a file of agent/ may include a header of agent/: one of its own room or of a lower floor.
bool may_include_in_agent(std::string_view file, std::string_view header) {
  const std::optional<AgentRoom> from = agent_room_of(file);
  const std::optional<AgentRoom> to = agent_room_of(header);
  if (!from || !to) return false;
  return from->folder == to->folder || to->floor < from->floor;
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
    case Layer::Holder: return in({Layer::Base, Layer::Holder});
    case Layer::Tests: return true;
  }
  return false;
}

/// Whether `header`, included in angle brackets, is the operating system's: one of the headers POSIX
/// adds to the C library's, or Linux's. The C and C++ standard libraries' own headers are not, in
/// either spelling (<cstdio>, <string.h>), but for signals: <csignal> is the system's like
/// <signal.h>, since which signals a program gets and what they do to it are the system's (a
/// Windows program is never sent SIGTERM), and glibc's copy declares kill, sigaction and the thread
/// masks besides.
bool is_system_header(std::string_view header) {
  static constexpr std::string_view kFolders[] = {"sys/", "linux/", "asm/", "asm-generic/", "bits/",
                                                  "gnu/", "arpa/",  "net/", "netinet/",     "netpacket/"};
  static constexpr std::string_view kNames[] = {
      // POSIX beyond the C library
      "aio.h", "cpio.h", "dirent.h", "dlfcn.h", "fcntl.h", "fmtmsg.h", "fnmatch.h", "ftw.h", "glob.h", "grp.h",
      "iconv.h", "langinfo.h", "libgen.h", "monetary.h", "mqueue.h", "ndbm.h", "netdb.h", "nl_types.h", "poll.h",
      "pthread.h", "pwd.h", "regex.h", "sched.h", "search.h", "semaphore.h", "spawn.h", "strings.h", "stropts.h",
      "syslog.h", "tar.h", "termios.h", "trace.h", "ulimit.h", "unistd.h", "utime.h", "utmpx.h", "wordexp.h",
      // signals
      "signal.h", "csignal",
      // Linux and glibc
      "alloca.h", "byteswap.h", "elf.h", "endian.h", "err.h", "error.h", "execinfo.h", "features.h", "ifaddrs.h",
      "link.h", "malloc.h", "mntent.h", "paths.h", "pty.h", "shadow.h", "utmp.h"};
  const auto is = [header](std::string_view name) { return header == name; };
  const auto under = [header](std::string_view folder) { return header.starts_with(folder); };
  return std::ranges::any_of(kNames, is) || std::ranges::any_of(kFolders, under);
}

/// Whether `header` is one of Asio's headers for the system's POSIX descriptors, local sockets or
/// signals (<boost/asio/posix/stream_descriptor.hpp>, <boost/asio/signal_set.hpp>, …), in Boost's
/// spelling or Asio's own.
bool is_asio_system_header(std::string_view header) {
  if (header.starts_with("boost/")) header.remove_prefix(std::string_view("boost/").size());
  if (!header.starts_with("asio/")) return false;
  header.remove_prefix(std::string_view("asio/").size());
  return header.starts_with("posix/") || header.starts_with("local/") || header.find("signal_set") != header.npos;
}

/// Whether `header`, included in quotes, is one of core/platform's headers for its own Linux code.
bool is_platform_linux_header(std::string_view header) {
  return header.starts_with("core/platform/") && header.ends_with("_linux.h");
}

struct Include {
  std::string file;  ///< below the tree's root
  std::size_t line = 0;
  std::string header;
  bool angled = false;  ///< `<header>` rather than `"header"`
};

const std::regex& include_line() {
  static const std::regex include(R"re(^\s*#\s*include\s*(?:<([^>]+)>|"([^"]+)"))re");
  return include;
}

/// The sources and headers of the program folders under `root`, below it, in order.
std::vector<std::string> program_files(const fs::path& root) {
  std::vector<std::string> files;
  for (const char* top : kProgramFolders) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const fs::path& path = entry.path();
      if (entry.is_regular_file() && (path.extension() == ".h" || path.extension() == ".cpp")) {
        files.push_back(path.lexically_relative(root).generic_string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// Every #include of the program folders under `root`, in file order.
std::vector<Include> includes_below(const fs::path& root) {
  std::vector<Include> found;
  for (const std::string& file : program_files(root)) {
    const std::vector<std::string> lines = test::lines_of(test::read_file(root / file));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::smatch match;
      if (!std::regex_search(lines[i], match, include_line())) continue;
      const bool angled = match[1].matched;
      found.push_back(Include{file, i + 1, angled ? match[1] : match[2], angled});
    }
  }
  return found;
}

std::string named(const Include& include, std::string_view header) {
  return include.file + ":" + std::to_string(include.line) + ": includes " + std::string(header);
}

/// "file:line: includes header" for every include in the program folders under `root` that
/// reaches a layer its file may not use, or within agent/ a room it may not use, in file order.
std::vector<std::string> upward_includes(const fs::path& root) {
  std::vector<std::string> found;
  for (const Include& include : includes_below(root)) {
    if (include.angled) continue;
    const std::optional<Layer> from = layer_of(include.file);
    const std::optional<Layer> to = layer_of(include.header);
    if (!from || !to) continue;
    const bool within_agent = *from == Layer::Agent && *to == Layer::Agent;
    if (!may_include(*from, *to) || (within_agent && !may_include_in_agent(include.file, include.header))) {
      found.push_back(named(include, include.header));
    }
  }
  return found;
}

/// "file:line: includes <header>" for every system header, Asio header of the system's types, and
/// core/platform Linux header that a file of the program folders under `root` outside core/platform
/// includes, in file order.
std::vector<std::string> system_includes(const fs::path& root) {
  std::vector<std::string> found;
  for (const Include& include : includes_below(root)) {
    if (include.file.starts_with("core/platform/")) continue;
    if ((include.angled && is_system_header(include.header)) || is_asio_system_header(include.header)) {
      found.push_back(named(include, include.angled ? "<" + include.header + ">" : include.header));
    } else if (!include.angled && is_platform_linux_header(include.header) &&
               !(include.file == "job_holder/main.cpp" && include.header == "core/platform/job_holder_linux.h")) {
      found.push_back(named(include, include.header));
    }
  }
  return found;
}

/// "file:line: names asio::posix" (or asio::local, or signal_set) for every line outside an #include
/// that names one of Asio's types over the system's in a file of the program folders under `root`
/// outside core/platform, in file order.
std::vector<std::string> asio_system_names(const fs::path& root) {
  static const std::regex name(R"re(asio::posix\b|asio::local\b|signal_set)re");
  std::vector<std::string> found;
  for (const std::string& file : program_files(root)) {
    if (file.starts_with("core/platform/")) continue;
    const std::vector<std::string> lines = test::lines_of(test::read_file(root / file));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (std::regex_search(lines[i], include_line())) continue;  // the include rule names those
      for (std::sregex_iterator it(lines[i].begin(), lines[i].end(), name), end; it != end; ++it) {
        found.push_back(file + ":" + std::to_string(i + 1) + ": names " + it->str());
      }
    }
  }
  return found;
}

/// A file's unit: its path without the extension, so that a header and its source are one.
std::string unit_of(std::string_view file) { return std::string(file.substr(0, file.rfind('.'))); }

/// The include graph of the program files under `root` between units: for each pair, the first
/// include (in file order) through which the one uses the other.
using IncludeGraph = std::map<std::string, std::map<std::string, Include>>;

IncludeGraph include_graph(const fs::path& root) {
  const std::vector<std::string> files = program_files(root);
  const std::set<std::string> known(files.begin(), files.end());
  IncludeGraph graph;
  for (const Include& include : includes_below(root)) {
    if (include.angled || !known.contains(include.header)) continue;
    const std::string from = unit_of(include.file);
    const std::string to = unit_of(include.header);
    if (from != to) graph[from].try_emplace(to, include);
  }
  return graph;
}

/// The units that lie on a loop with others, each loop's units together (Tarjan's strongly
/// connected components of more than one unit), in name order.
std::vector<std::set<std::string>> units_on_loops(const IncludeGraph& graph) {
  struct Mark {
    int index = 0;
    int low = 0;
    bool on_stack = false;
  };
  std::map<std::string, Mark> marks;
  std::vector<std::string> stack;
  std::vector<std::set<std::string>> loops;
  int next = 0;
  const auto visit = [&](const auto& self, const std::string& unit) -> void {
    Mark& mark = marks[unit];
    mark.index = mark.low = ++next;
    mark.on_stack = true;
    stack.push_back(unit);
    if (auto out = graph.find(unit); out != graph.end()) {
      for (const auto& [to, include] : out->second) {
        if (!marks.contains(to)) {
          self(self, to);
          marks[unit].low = std::min(marks[unit].low, marks[to].low);
        } else if (marks[to].on_stack) {
          marks[unit].low = std::min(marks[unit].low, marks[to].index);
        }
      }
    }
    if (marks[unit].low != marks[unit].index) return;
    std::set<std::string> component;
    for (;;) {
      std::string member = std::move(stack.back());
      stack.pop_back();
      marks[member].on_stack = false;
      const bool last = member == unit;
      component.insert(std::move(member));
      if (last) break;
    }
    if (component.size() > 1) loops.push_back(std::move(component));
  };
  for (const auto& [unit, out] : graph) {
    if (!marks.contains(unit)) visit(visit, unit);
  }
  std::sort(loops.begin(), loops.end());
  return loops;
}

/// The includes of the shortest way round `loop` from its first unit back to it.
std::vector<Include> way_round(const IncludeGraph& graph, const std::set<std::string>& loop) {
  const std::string& start = *loop.begin();
  std::map<std::string, const Include*> reached_by;
  std::queue<std::string> queue;
  queue.push(start);
  while (!queue.empty()) {
    const std::string unit = queue.front();
    queue.pop();
    for (const auto& [to, include] : graph.at(unit)) {
      if (!loop.contains(to) || reached_by.contains(to)) continue;
      reached_by[to] = &include;
      if (to == start) {
        std::vector<Include> way;
        for (std::string at = start; way.empty() || at != start;) {
          const Include* step = reached_by.at(at);
          way.push_back(*step);
          at = unit_of(step->file);
        }
        std::reverse(way.begin(), way.end());
        return way;
      }
      queue.push(to);
    }
  }
  return {};
}

/// For every loop of includes among the program files under `root`, the includes round it from
/// the first file of the loop back to that file, "file:line: includes header; …", in name order.
std::vector<std::string> include_loops(const fs::path& root) {
  const IncludeGraph graph = include_graph(root);
  std::vector<std::string> found;
  for (const std::set<std::string>& loop : units_on_loops(graph)) {
    std::string text;
    for (const Include& include : way_round(graph, loop)) {
      if (!text.empty()) text += "; ";
      text += named(include, include.header);
    }
    found.push_back(std::move(text));
  }
  return found;
}

struct FixtureFile {
  const char* path;
  const char* text;
};

void write_files(const fs::path& root, std::span<const FixtureFile> files) {
  for (const FixtureFile& file : files) test::write_file(root / file.path, file.text);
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

TEST(IncludeLayers, NoFileOfTheTreeReachesBackToItselfThroughItsIncludes) {
  const fs::path root = ZEPHRIN_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "mcp" / "protocol")) << root;
  const std::vector<std::string> found = include_loops(root);
  EXPECT_TRUE(found.empty()) << "include loops:\n" << joined(found);
}

TEST(IncludeLayers, OnlyThePlatformLayerIncludesTheSystemsHeaders) {
  const fs::path root = ZEPHRIN_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "core" / "platform")) << root;
  const std::vector<std::string> found = system_includes(root);
  EXPECT_TRUE(found.empty()) << "system headers outside core/platform:\n" << joined(found);
}

TEST(IncludeLayers, OnlyThePlatformLayerNamesAsiosTypesOverTheSystems) {
  const fs::path root = ZEPHRIN_SOURCE_DIR;
  ASSERT_TRUE(fs::is_directory(root / "core" / "platform")) << root;
  const std::vector<std::string> found = asio_system_names(root);
  EXPECT_TRUE(found.empty()) << "Asio's POSIX, local socket and signal types outside core/platform:\n" << joined(found);
}

TEST(IncludeLayers, AnUpwardIncludeIsNamedWithItsLine) {
  test::TempDir root;
  const std::array<FixtureFile, 9> files{{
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
  write_files(root.path(), files);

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

TEST(IncludeLayers, AnIncludeAgainstAgentsRoomsIsNamedWithItsLine) {
  test::TempDir root;
  const std::array<FixtureFile, 10> files{{
      // Allowed: the own room and lower floors.
      {"agent/types/script_requests.h",
       "#include \"agent/types/tool_error.h\"\n#include \"agent/types/crates_arg.h\"\n"},
      {"agent/crates_arg/requested_crates.h", "#include \"agent/types/crates_arg.h\"\n"},
      {"agent/attach/client.h", "#include \"agent/services/services.h\"\n#include \"agent/attach/lines.h\"\n"},
      {"agent/tools/catalogue.cpp", "#include \"agent/schema/tool_schema.h\"\n#include \"agent/attach/client.h\"\n"},
      // Not allowed: a higher floor, a room on the same floor, a folder with no room.
      {"agent/types/run_results.h",
       "#include \"agent/output/shape_output.h\"\n#include \"agent/crates_arg/merge.h\"\n"},
      {"agent/types/record_reader.h", "#include \"agent/crates_arg/crates_arg.h\"\n"},
      {"agent/crates_arg/merge.h", "#include \"agent/tools/tool_host.h\"\n"},
      {"agent/output/shape_output.cpp", "#include \"agent/schema/record_schema.h\"\n"},
      {"agent/attach/client.cpp", "#include \"agent/tools/dispatcher.h\"\n"},
      {"agent/extra/x.h", "#include \"agent/types/json.h\"\n"},
  }};
  write_files(root.path(), files);

  EXPECT_EQ(upward_includes(root.path()), (std::vector<std::string>{
                                              "agent/attach/client.cpp:1: includes agent/tools/dispatcher.h",
                                              "agent/crates_arg/merge.h:1: includes agent/tools/tool_host.h",
                                              "agent/extra/x.h:1: includes agent/types/json.h",
                                              "agent/output/shape_output.cpp:1: includes agent/schema/record_schema.h",
                                              "agent/types/record_reader.h:1: includes agent/crates_arg/crates_arg.h",
                                              "agent/types/run_results.h:1: includes agent/output/shape_output.h",
                                              "agent/types/run_results.h:2: includes agent/crates_arg/merge.h",
                                          }));
}

TEST(IncludeLayers, AnIncludeLoopIsNamedWithTheIncludesRoundIt) {
  test::TempDir root;
  const std::array<FixtureFile, 17> files{{
      // No loop: a source with its own header, a chain, a header two files share, a header of no
      // program folder and one that is not there.
      {"core/cargo/cargo.cpp", "#include \"core/cargo/cargo.h\"\n#include \"core/cargo/messages.h\"\n"},
      {"core/cargo/cargo.h", "#include \"core/cargo/messages.h\"\n#include \"core/error.h\"\n"},
      {"core/cargo/messages.h", "#include \"core/json/json.h\"\n#include \"tests/support/x.h\"\n"},
      {"core/json/json.h", "#include \"nlohmann/json.hpp\"\n#include \"core/json/gone.h\"\n"},
      {"core/error.h", "#include <string>\n"},
      // Two headers that include each other.
      {"lsp/a.h", "#include \"lsp/b.h\"\n"},
      {"lsp/b.h", "// the other\n#include \"lsp/a.h\"\n"},
      // A source that includes a header that includes the source's own header.
      {"mcp/protocol/service.cpp", "#include \"mcp/protocol/service.h\"\n#include \"mcp/protocol/table.h\"\n"},
      {"mcp/protocol/service.h", "#include \"mcp/protocol/types.h\"\n"},
      {"mcp/protocol/table.h", "#include \"mcp/protocol/service.h\"\n"},
      // Round three files, the shortest way named where there are two.
      {"mcp/peer.cpp", "#include \"mcp/peer.h\"\n#include \"mcp/serve.h\"\n"},
      {"mcp/peer.h", "#include \"mcp/protocol/types.h\"\n"},
      {"mcp/serve.h", "#include \"mcp/connection.h\"\n#include \"mcp/session.h\"\n"},
      {"mcp/session.h", "#include \"mcp/connection.h\"\n"},
      {"mcp/connection.h", "#include \"mcp/peer.h\"\n"},
      // Across two folders and back.
      {"agent/types/record.h", "#include \"agent/schema/schema.h\"\n"},
      {"agent/schema/schema.h", "#include \"agent/types/record.h\"\n"},
  }};
  write_files(root.path(), files);

  EXPECT_EQ(include_loops(root.path()),
            (std::vector<std::string>{
                "agent/schema/schema.h:1: includes agent/types/record.h; "
                "agent/types/record.h:1: includes agent/schema/schema.h",
                "lsp/a.h:1: includes lsp/b.h; lsp/b.h:2: includes lsp/a.h",
                "mcp/connection.h:1: includes mcp/peer.h; mcp/peer.cpp:2: includes mcp/serve.h; "
                "mcp/serve.h:1: includes mcp/connection.h",
                "mcp/protocol/service.cpp:2: includes mcp/protocol/table.h; "
                "mcp/protocol/table.h:1: includes mcp/protocol/service.h",
            }));
}

TEST(IncludeLayers, ASystemHeaderOutsideThePlatformIsNamedWithItsLine) {
  test::TempDir root;
  const std::array<FixtureFile, 8> files{{
      // Allowed: the platform's own code, the standard libraries, third-party headers, and the tests.
      {"core/platform/fd_linux.cpp",
       "#include <unistd.h>\n#include <sys/stat.h>\n#include \"core/platform/process_linux.h\"\n"},
      {"core/text/utf8.cpp", "#include <string>\n#include <cstdio>\n#include <string.h>\n#include <cerrno>\n"},
      {"registry/http.cpp",
       "#include <boost/url.hpp>\n#include <curl/curl.h>\n#include <zlib.h>\n#include <sys_info.h>\n"},
      {"tests/core/x_test.cpp", "#include <unistd.h>\n#include \"core/platform/process_linux.h\"\n"},
      // Not allowed, but for the holder's entry over its own Linux header.
      {"core/logging/log_writer.cpp", "#include <mutex>\n#include <pthread.h>\n  #  include <sys/stat.h>\n"},
      {"cli/run_cli.cpp", "#include <csignal>\n#include <boost/asio.hpp>\n#include <unistd.h>\n"},
      {"mcp/startup.cpp", "#include \"core/platform/process.h\"\n#include \"core/platform/process_linux.h\"\n"},
      {"job_holder/main.cpp",
       "#include \"core/platform/job_holder_linux.h\"\n#include \"core/platform/spawn_linux.h\"\n"},
  }};
  write_files(root.path(), files);

  EXPECT_EQ(system_includes(root.path()), (std::vector<std::string>{
                                              "cli/run_cli.cpp:1: includes <csignal>",
                                              "cli/run_cli.cpp:3: includes <unistd.h>",
                                              "core/logging/log_writer.cpp:2: includes <pthread.h>",
                                              "core/logging/log_writer.cpp:3: includes <sys/stat.h>",
                                              "job_holder/main.cpp:2: includes core/platform/spawn_linux.h",
                                              "mcp/startup.cpp:2: includes core/platform/process_linux.h",
                                          }));
}

TEST(IncludeLayers, AsiosTypesOverTheSystemsOutsideThePlatformAreNamedWithTheirLines) {
  test::TempDir root;
  const std::array<FixtureFile, 9> files{{
      // Allowed: the platform's own code, Asio's other headers, our streams, and the tests.
      {"core/platform/fd_stream.h",
       "#include <boost/asio/posix/stream_descriptor.hpp>\nasio::posix::stream_descriptor inner_;\n"},
      {"core/platform/signal_watch.h", "#include <boost/asio/signal_set.hpp>\nasio::signal_set signals_;\n"},
      {"core/async/asio.h", "#include <boost/asio.hpp>\n#include <boost/asio/experimental/channel.hpp>\n"},
      {"lsp/framing.h", "#include \"core/platform/fd_stream.h\"\ncore::platform::FdStream stream_;  // posix\n"},
      {"tests/agent/lines_test.cpp", "#include <boost/asio/local/connect_pair.hpp>\nasio::local::stream_protocol p;\n"},
      // Not allowed.
      {"cli/run_cli.cpp",
       "#include <boost/asio/signal_set.hpp>\nauto signals = std::make_shared<asio::signal_set>(executor);\n"},
      {"agent/attach/lines.h", "using S = core::async::asio::local::stream_protocol::socket;\n"},
      {"core/output/stdout_pump.cpp",
       "#include \"boost/asio/posix/stream_descriptor.hpp\"\n  boost::asio::posix::stream_descriptor s(e);\n"},
      {"mcp/transport.cpp",
       "#include <asio/local/stream_protocol.hpp>\nasio::basic_signal_set<E> a; asio::posix::x b;\n"},
  }};
  write_files(root.path(), files);

  EXPECT_EQ(system_includes(root.path()), (std::vector<std::string>{
                                              "cli/run_cli.cpp:1: includes <boost/asio/signal_set.hpp>",
                                              "core/output/stdout_pump.cpp:1: includes "
                                              "boost/asio/posix/stream_descriptor.hpp",
                                              "mcp/transport.cpp:1: includes <asio/local/stream_protocol.hpp>",
                                          }));
  EXPECT_EQ(asio_system_names(root.path()), (std::vector<std::string>{
                                                "agent/attach/lines.h:1: names asio::local",
                                                "cli/run_cli.cpp:2: names signal_set",
                                                "core/output/stdout_pump.cpp:2: names asio::posix",
                                                "mcp/transport.cpp:2: names signal_set",
                                                "mcp/transport.cpp:2: names asio::posix",
                                            }));
}

}  // namespace
}  // namespace zephrin
