// The daily log file: one file per UTC day under the logs folder, with a cap on how many a
// program keeps.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/logging/wall_clock.h"
#include "core/platform/fd.h"
#include "core/platform/system_time.h"

namespace zephrin::core {

/// Where the logging facility reports its own failures; in the programs that is stderr.
using LogComplaint = std::function<void(std::string_view text)>;
void complain_on_stderr(std::string_view text);

/// Where the writer thread puts finished lines.
class LineOutput {
 public:
  virtual ~LineOutput() = default;
  virtual void write_line(std::string_view line) = 0;
};

/// "{program}.{YYYY-MM-DD}.log" for the UTC date of `seconds`.
std::string log_file_name(std::string_view program, std::time_t seconds);

/// Deletes the program's oldest log files (by creation time) until fewer than `max_files`
/// remain, leaving room for the file about to be opened. Only regular files named
/// "{program}.*.log" count, so other programs' files are never touched.
void apply_log_retention(const std::filesystem::path& folder, std::string_view program, std::size_t max_files,
                         const LogComplaint& complain);

/// Appends lines to the file of the current UTC day and switches files at UTC midnight.
class DailyLogFile final : public LineOutput {
 public:
  static constexpr std::size_t kMaxFiles = 30;

  /// Applies retention, then opens (or creates) today's file; an error when it cannot be opened.
  static Result<std::unique_ptr<DailyLogFile>> open(std::filesystem::path folder, std::string program,
                                                    WallClock clock = platform::read_wall_clock,
                                                    LogComplaint complain = complain_on_stderr);
  ~DailyLogFile() override;
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  void write_line(std::string_view line) override;
  const std::filesystem::path& current_path() const { return path_; }

 private:
  DailyLogFile(std::filesystem::path folder, std::string program, WallClock clock, LogComplaint complain);
  Result<void> open_for(std::time_t now);

  std::filesystem::path folder_;
  std::string program_;
  WallClock clock_;
  LogComplaint complain_;
  std::filesystem::path path_;
  platform::Fd fd_;
  std::time_t next_midnight_ = 0;
  bool write_failing_ = false;  // complain once per run of failures, not once per line
};

}  // namespace zephrin::core
