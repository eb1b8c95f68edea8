/*
 * Appends finished lines to a file named after the current UTC day and limits how many such files
 * a program keeps. Opening creates the folder, applies retention and then opens today's file; each
 * later line first checks the clock against a stored midnight and repeats retention and opening
 * once it has passed. Failures at the switch or in a write go to the complaint callback, while a
 * failed start is returned to the caller. The object holds no lock of its own, so calls that write
 * lines must not overlap.
 */
#include "core/logging/log_file_writer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "core/logging/log_folder.h"
#include "core/logging/log_line.h"
#include "core/platform/file.h"
#include "core/platform/file_status.h"
#include "core/platform/stdio.h"

namespace zephrin::core {
namespace fs = std::filesystem;
namespace {

constexpr std::time_t kDay = 86400;

// Division truncates toward zero, so times before 1970 need the extra step down: -1 gives day 0
// with remainder -1, becomes day -1, and the result is 0. An exact midnight yields the following
// one: 86400 gives 172800.
std::time_t next_utc_midnight(std::time_t now) {
  std::time_t day = now / kDay;
  if (now % kDay < 0) --day;
  return (day + 1) * kDay;
}

struct OwnFile {
  fs::path path;
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
};

// Creation time where the file system records it, else the last modification.
std::optional<OwnFile> own_file_info(const fs::path& path) {
  const std::optional<platform::FileTime> t = platform::creation_time(path);
  if (!t) return std::nullopt;
  return OwnFile{path, t->seconds, t->nanoseconds};
}

}  // namespace

void complain_on_stderr(std::string_view text) {
  (void)platform::write_all(platform::std_stream_fd(platform::StdStream::Error), fmt::format("zephrin: {}\n", text));
}

std::string log_file_name(std::string_view program, std::time_t seconds) {
  return fmt::format("{}.{}.log", program, utc_date_text(seconds));
}

void apply_log_retention(const fs::path& folder, std::string_view program, std::size_t max_files,
                         const LogComplaint& complain) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      complain(fmt::format("could not read the log folder {}: {}", folder.string(), os_error(ec).text()));
    return;
  }
  const std::string prefix = std::string(program) + ".";
  std::vector<OwnFile> own;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      complain(fmt::format("could not read the log folder {}: {}", folder.string(), os_error(ec).text()));
      break;
    }
    const std::string name = it->path().filename().string();
    // The size test stops the prefix and the suffix from sharing a full stop: for program "app",
    // "app.log" passes both other tests but has 7 characters, fewer than 4 + 4.
    if (!name.starts_with(prefix) || !name.ends_with(".log") || name.size() < prefix.size() + 4) continue;
    // An entry whose time cannot be read is neither counted nor deleted.
    if (auto info = own_file_info(it->path())) own.push_back(std::move(*info));
  }
  // A limit of 0 turns retention off, which also keeps max_files - 1 below from wrapping around.
  if (max_files == 0 || own.size() < max_files) return;
  std::sort(own.begin(), own.end(), [](const OwnFile& a, const OwnFile& b) {
    if (a.sec != b.sec) return a.sec < b.sec;
    if (a.nsec != b.nsec) return a.nsec < b.nsec;
    // The path settles equal times, so the choice of files to delete does not depend on directory
    // order.
    return a.path < b.path;
  });
  // One place is left for the file about to be opened: with 30 files and a limit of 30, one is
  // deleted and 29 stay.
  const std::size_t excess = own.size() - (max_files - 1);
  for (std::size_t i = 0; i < excess; ++i) {
    if (auto removed = platform::remove_file(own[i].path); !removed)
      complain(fmt::format("could not delete the old log file {}: {}", own[i].path.string(), removed.error().text()));
  }
}

DailyLogFile::DailyLogFile(fs::path folder, std::string program, WallClock clock, LogComplaint complain)
    : folder_(std::move(folder)),
      program_(std::move(program)),
      clock_(std::move(clock)),
      complain_(std::move(complain)) {}

DailyLogFile::~DailyLogFile() = default;

Result<std::unique_ptr<DailyLogFile>> DailyLogFile::open(fs::path folder, std::string program, WallClock clock,
                                                         LogComplaint complain) {
  std::unique_ptr<DailyLogFile> file(
      new DailyLogFile(std::move(folder), std::move(program), std::move(clock), std::move(complain)));
  // One clock reading serves both the stored midnight and the file name, so they cannot disagree
  // about the day.
  const std::time_t now = file->clock_().tv_sec;
  file->next_midnight_ = next_utc_midnight(now);
  // At start-up a folder that cannot be made is no reason to complain: logging just stays off.
  if (auto made = create_real_folder(file->folder_); !made)
    return std::unexpected(made.error().context("could not create the log folder " + file->folder_.string()));
  apply_log_retention(file->folder_, file->program_, kMaxFiles, file->complain_);
  if (auto opened = file->open_for(now); !opened) return std::unexpected(opened.error());
  return file;
}

Result<void> DailyLogFile::open_for(std::time_t now) {
  if (auto made = create_real_folder(folder_); !made)
    return std::unexpected(made.error().context("could not create the log folder " + folder_.string()));
  fs::path path = folder_ / log_file_name(program_, now);
  // A link, FIFO or device planted at today's name is refused: lines never land outside the folder.
  auto fd =
      platform::open_for_append(path, platform::CreateOptions{.permissions = 0600, .links = platform::Links::Refuse});
  if (!fd) return std::unexpected(fd.error().context("could not open the log file " + path.string()));
  // The members change only after a successful open, so on failure the previous descriptor and
  // path stay in use.
  fd_ = std::move(*fd);
  path_ = std::move(path);
  return {};
}

void DailyLogFile::write_line(std::string_view line) {
  const std::time_t now = clock_().tv_sec;
  if (now >= next_midnight_) {
    // Moved forward before the attempt, so a failed switch is reported once and next tried at the
    // following midnight, not at every line.
    next_midnight_ = next_utc_midnight(now);
    apply_log_retention(folder_, program_, kMaxFiles, complain_);
    // Lines keep going to the previous day's file when the new one cannot be opened.
    if (auto opened = open_for(now); !opened) complain_(opened.error().text());
  }
  if (auto written = platform::write_all(fd_.get(), line); !written) {
    if (!write_failing_) complain_("could not write a log line: " + written.error().text());
    write_failing_ = true;
  } else {
    write_failing_ = false;
  }
}

}  // namespace zephrin::core
