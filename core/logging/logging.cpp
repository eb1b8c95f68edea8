/*
 * Wires the parts of logging together at start-up: the daily file is opened first, then wrapped in
 * a background writer, then put behind a filtering sink that is installed for the whole process.
 * The sink and the returned guard share the writer, and the guard's end is what flushes and stops
 * it.
 */
#include "core/logging/logging.h"

#include <string>

#include "core/logging/log.h"
#include "core/logging/log_file_writer.h"
#include "core/logging/log_filter.h"
#include "core/logging/log_folder.h"
#include "core/logging/log_line.h"
#include "core/logging/log_writer.h"
#include "core/platform/system_time.h"

namespace zephrin::core {
namespace {

/// Formats on the emitting thread and hands the line to the writer's queue.
class FileLogSink final : public log::Sink {
 public:
  FileLogSink(LogFilter filter, std::shared_ptr<LogWriter> writer)
      : filter_(std::move(filter)), writer_(std::move(writer)) {}

  bool enabled(log::Level level, std::string_view target) const override { return filter_.enabled(level, target); }

  void write(log::Level level, std::string_view target, std::string_view message,
             std::initializer_list<log::Field> fields) override {
    // The time is read here, so a line carries the moment it was emitted even if it waits in the
    // queue. A full queue loses the line without telling the caller.
    writer_->push(format_log_line(platform::read_wall_clock(), level, target, message, fields));
  }

 private:
  LogFilter filter_;
  std::shared_ptr<LogWriter> writer_;
};

}  // namespace

LogWriterGuard::LogWriterGuard(std::shared_ptr<LogWriter> writer) : writer_(std::move(writer)) {}

LogWriterGuard::~LogWriterGuard() {
  // The installed sink still holds the writer, so releasing this pointer alone would not stop it.
  // A moved-from guard holds null and does nothing.
  if (writer_) writer_->stop();
}

LogWriterGuard& LogWriterGuard::operator=(LogWriterGuard&& other) noexcept {
  if (this != &other) {
    // The old writer is stopped before its pointer is replaced, or its queued lines would lose
    // their flush.
    if (writer_) writer_->stop();
    writer_ = std::move(other.writer_);
  }
  return *this;
}

std::optional<LogWriterGuard> init_logging(const std::filesystem::path& home, std::string_view program) {
  (void)create_logs_folder(home);  // a failure shows up when the file is opened
  auto file = DailyLogFile::open(logs_folder(home), std::string(program));
  if (!file) return std::nullopt;
  auto writer = std::make_shared<LogWriter>(std::move(*file));
  auto sink = std::make_shared<FileLogSink>(LogFilter::from_env(), writer);
  if (!log::install_sink(std::move(sink))) {
    writer->stop();
    return std::nullopt;
  }
  return LogWriterGuard(std::move(writer));
}

std::optional<std::filesystem::path> list_log_files(const std::filesystem::path& home, std::string_view program) {
  auto files = list_named_files(logs_folder(home), std::string(program) + ".", "log");
  if (files.empty()) return std::nullopt;
  // Dates in the names are zero-padded with the year first, so the last path carries the latest
  // date.
  return std::move(files.back());
}

}  // namespace zephrin::core
