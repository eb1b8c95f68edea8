// Logging start-up: the process-wide sink that writes events to the program's daily log file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace zephrin::core {

class LogWriter;

/// Keeps the background log writer running. Dropping it writes out the queued lines and stops the
/// writer thread, waiting only a bounded time; lines emitted afterwards are lost.
class LogWriterGuard {
 public:
  explicit LogWriterGuard(std::shared_ptr<LogWriter> writer);
  ~LogWriterGuard();
  LogWriterGuard(LogWriterGuard&&) noexcept = default;
  LogWriterGuard& operator=(LogWriterGuard&& other) noexcept;
  LogWriterGuard(const LogWriterGuard&) = delete;
  LogWriterGuard& operator=(const LogWriterGuard&) = delete;

 private:
  std::shared_ptr<LogWriter> writer_;
};

/// Installs the sink that writes events passing the ZEPHRIN_LOG filter to
/// <home>/logs/{program}.{UTC date}.log. No guard, and nothing installed or written anywhere,
/// when the file cannot be opened; no guard when a sink is already installed (that one stays).
std::optional<LogWriterGuard> init_logging(const std::filesystem::path& home, std::string_view program);

/// The program's newest log file: the last in path order of <home>/logs/{program}.*.log (the
/// extension in any letter case), or none.
std::optional<std::filesystem::path> list_log_files(const std::filesystem::path& home, std::string_view program);

}  // namespace zephrin::core
