#include "core/logging/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/logging/log_line.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace zephrin::core {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// ----- list_log_files

TEST(ListLogFiles, ReturnsTheNewestFileOfTheProgram) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> newest;
  };
  const Case cases[] = {
      {{"zephrin-mcp.2025-01-01.log", "zephrin-mcp.2025-03-01.log", "zephrin-mcp.2025-02-01.log"},
       "zephrin-mcp.2025-03-01.log"},
      // No full stop after the program name: another program's file.
      {{"zephrin-mcp.2025-01-01.log", "zephrin-mcpx.2025-09-01.log", "zephrin-mcp-old.2025-09-01.log"},
       "zephrin-mcp.2025-01-01.log"},
      {{"zephrin-mcp.2025-01-01.log", "zephrin-mcp.2025-02-01.LOG"}, "zephrin-mcp.2025-02-01.LOG"},
      {{"zephrin-mcp.2025-04-01.txt", "zephrin-cli.2025-04-01.log", "Zephrin-mcp.2025-04-01.log"}, std::nullopt},
      {{"zephrin-mcp.2025-01-01.log", "zephrin-mcp.\xff.log"}, "zephrin-mcp.2025-01-01.log"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    fs::create_directories(home / "logs");
    for (const auto& name : c.files) write_file(home.path() / "logs" / name, "x\n");
    const auto found = list_log_files(home.path(), "zephrin-mcp");
    if (c.newest) {
      ASSERT_TRUE(found.has_value()) << *c.newest;
      EXPECT_EQ(*found, home.path() / "logs" / *c.newest);
    } else {
      EXPECT_FALSE(found.has_value()) << (found ? found->string() : "");
    }
  }
}

TEST(ListLogFiles, NoneWithoutALogsFolder) {
  test::TempDir home;
  EXPECT_FALSE(list_log_files(home.path(), "zephrin-mcp").has_value());
  EXPECT_FALSE(list_log_files(home / "missing", "zephrin-mcp").has_value());
}

// ----- init_logging, through a child program that starts logging as the mains do

struct HelperRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// Runs the helper with stdout and stderr captured; `env` sets (or, with nullopt, removes) variables.
HelperRun run_helper(const fs::path& home, const std::string& program, const std::string& mode,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  test::TempDir capture;
  const std::string out_path = (capture / "out").string(), err_path = (capture / "err").string();
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced |= var.starts_with(name + "=");
    if (!replaced) vars.push_back(var);
  }
  for (const auto& [name, value] : env)
    if (value) vars.push_back(name + "=" + *value);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  const std::string helper = std::string(ZEPHRIN_TEST_HELPER_DIR) + "/log_writer_helper";
  std::vector<std::string> args = {helper, home.string(), program, mode};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  HelperRun run;
  const int rc = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  if (rc != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

struct LogLine {
  std::string time, level, target, message;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// Every line of the file in the fixed layout; a line that does not fit fails the test.
std::vector<LogLine> parse_log(const fs::path& file) {
  static const RE2 layout(
      R"((\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z) (TRACE|DEBUG| INFO| WARN|ERROR) ([^ :]+(?:::[^ :]+)*): (.*))");
  const std::string text = read_file(file);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::vector<LogLine> lines;
  for (const auto& raw : split_lines(text)) {
    LogLine l;
    EXPECT_TRUE(RE2::FullMatch(raw, layout, &l.time, &l.level, &l.target, &l.message)) << raw;
    if (!l.level.empty() && l.level[0] == ' ') l.level.erase(0, l.level.find_first_not_of(' '));
    lines.push_back(std::move(l));
  }
  return lines;
}

std::string today_utc() { return utc_date_text(std::time(nullptr)); }

/// The helper's file for the UTC day it ran on (either side of a midnight the run straddled).
fs::path log_file_of_run(const fs::path& home, const std::string& program, const std::string& before) {
  const auto newest = list_log_files(home, program);
  EXPECT_TRUE(newest.has_value());
  if (!newest) return {};
  const std::string name = newest->filename().string();
  EXPECT_TRUE(name == program + "." + before + ".log" || name == program + "." + today_utc() + ".log") << name;
  return *newest;
}

TEST(InitLogging, ZephrinLogDecidesWhichEventsAreWritten) {
  const std::set<std::string> all = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  const std::set<std::string> info = {"INFO", "WARN", "ERROR"};
  struct Case {
    std::optional<std::string> value;
    std::set<std::string> engine;   // levels of "probe" written for zephrin_core::engine
    std::set<std::string> metrics;  // ... and for zephrin_core::metrics
  };
  const Case cases[] = {
      {std::nullopt, info, info},
      {"", {}, {}},
      {"debug", {"DEBUG", "INFO", "WARN", "ERROR"}, {"DEBUG", "INFO", "WARN", "ERROR"}},
      {"warn", {"WARN", "ERROR"}, {"WARN", "ERROR"}},
      {"debug,zephrin_core=loud,trace", info, info},
      {"zephrin_core::metrics=debug", {}, {"DEBUG", "INFO", "WARN", "ERROR"}},
      {"off", {}, {}},
      {"zephrin_core::engine", all, {}},
      {"\xc3\x28", info, info},
  };
  for (const auto& c : cases) {
    const std::string label = c.value ? "ZEPHRIN_LOG=" + *c.value : "ZEPHRIN_LOG unset";
    test::TempDir home;
    const std::string before = today_utc();
    const HelperRun run = run_helper(home.path(), "zephrin-mcp", "once", {{"ZEPHRIN_LOG", c.value}});
    ASSERT_EQ(run.exit_code, 0) << label;
    EXPECT_EQ(run.out, "") << label;
    EXPECT_EQ(run.err, "") << label;
    const fs::path file = log_file_of_run(home.path(), "zephrin-mcp", before);
    if (file.empty()) continue;
    std::set<std::string> engine, metrics;
    for (const auto& line : parse_log(file)) {
      if (line.message != "probe") continue;
      (line.target == "zephrin_core::engine" ? engine : metrics).insert(line.level);
    }
    EXPECT_EQ(engine, c.engine) << label;
    EXPECT_EQ(metrics, c.metrics) << label;
    if (c.value && (c.value->empty() || *c.value == "off")) {
      EXPECT_EQ(read_file(file), "") << label;
    }
  }
}

TEST(InitLogging, WritesTheLineLayoutAndNothingAfterTheGuardIsDropped) {
  test::TempDir home;
  const std::string before = today_utc();
  const HelperRun run =
      run_helper(home.path(), "zephrin-cli", "twice", {{"ZEPHRIN_LOG", std::nullopt}, {"NO_COLOR", "1"}});
  ASSERT_EQ(run.exit_code, 0) << "a second init_logging must give no guard";
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const fs::path file = log_file_of_run(home.path(), "zephrin-cli", before);
  const auto lines = parse_log(file);
  ASSERT_FALSE(lines.empty());
  const auto& last = lines.back();
  EXPECT_EQ(last.level, "INFO");
  EXPECT_EQ(last.target, "zephrin_core::engine");
  EXPECT_EQ(last.message, R"(started name="a \"q\"" n=3 path=/tmp/x y)");
  EXPECT_EQ(last.time.substr(0, 10), file.filename().string().substr(12, 10)) << "line date is the file date";
  for (const auto& line : lines) EXPECT_NE(line.message, "after the guard");
  EXPECT_EQ(lines.size(), 7u);  // 2 targets x 3 levels, and "started"
}

TEST(InitLogging, ASecondStartOnTheSameDayAppends) {
  test::TempDir home;
  const std::string before = today_utc();
  ASSERT_EQ(run_helper(home.path(), "zephrin-mcp", "once", {{"ZEPHRIN_LOG", std::nullopt}}).exit_code, 0);
  const fs::path file = log_file_of_run(home.path(), "zephrin-mcp", before);
  const std::string first = read_file(file);
  ASSERT_EQ(run_helper(home.path(), "zephrin-mcp", "once", {{"ZEPHRIN_LOG", std::nullopt}}).exit_code, 0);
  const auto newest = list_log_files(home.path(), "zephrin-mcp");
  ASSERT_TRUE(newest.has_value());
  if (*newest != file) GTEST_SKIP() << "the runs straddled 00:00 UTC";
  const std::string both = read_file(file);
  EXPECT_TRUE(both.starts_with(first));
  EXPECT_EQ(split_lines(both).size(), 2 * split_lines(first).size());
}

TEST(InitLogging, StartingKeepsThirtyOwnFilesAndLeavesOtherProgramsAlone) {
  test::TempDir home;
  const fs::path logs = home / "logs";
  // Oldest created first, so creation order and date order agree.
  std::vector<std::string> own;
  for (int i = 0; i < 35; ++i) {
    std::tm tm{};
    tm.tm_year = 2020 - 1900;
    tm.tm_mday = 1 + i;
    const std::time_t t = timegm(&tm);
    own.push_back("zephrin-mcp." + utc_date_text(t) + ".log");
    write_file(logs / own.back(), "old\n");
  }
  for (int day = 1; day <= 5; ++day) write_file(logs / fmt::format("zephrin-cli.2020-01-0{}.log", day), "cli\n");

  ASSERT_EQ(run_helper(home.path(), "zephrin-mcp", "once", {}).exit_code, 0);

  for (int i = 0; i < 35; ++i) EXPECT_EQ(fs::exists(logs / own[i]), i >= 6) << own[i];
  std::size_t own_count = 0;
  for (const auto& e : fs::directory_iterator(logs))
    own_count += e.path().filename().string().starts_with("zephrin-mcp.");
  EXPECT_EQ(own_count, 30u);
  for (int day = 1; day <= 5; ++day)
    EXPECT_EQ(read_file(logs / fmt::format("zephrin-cli.2020-01-0{}.log", day)), "cli\n");
}

TEST(InitLogging, CreatesAMissingHomeFolderPrivately) {
  test::TempDir tmp;
  const fs::path home = tmp / "nested" / ".zephrin";
  ASSERT_EQ(run_helper(home, "zephrin-mcp", "once", {}).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_directory(home / "logs"));
}

TEST(InitLogging, GivesNoGuardAndSaysNothingWhenTheFileCannotBeOpened) {
  test::TempDir home;
  write_file(home / "logs", "a file where the folder should be");
  const HelperRun run = run_helper(home.path(), "zephrin-mcp", "once", {});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace zephrin::core
