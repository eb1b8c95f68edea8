#include "agent/tools/log_tools.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/argument_checks.h"
#include "agent/tools/tool_names.h"
#include "agent/types/record_writer.h"
#include "agent/types/request_bounds.h"
#include "core/async/runtime.h"
#include "core/json/json.h"
#include "core/logging/logging.h"
#include "core/metrics/metrics_summary.h"
#include "core/platform/file.h"
#include "core/text/utf8.h"

namespace zephrin::agent {

namespace {

/// Past this many bytes of last lines only the end of them is kept: a log whose last lines are
/// that long is not one our writers made, and the answer must stay in memory.
constexpr std::size_t kMaxLogTailBytes = std::size_t{32} << 20;
constexpr std::size_t kLogReadChunk = std::size_t{1} << 20;

/// The summary's bound: a metrics folder may name any number of events, and the answer is sent
/// twice (as text and as structured content).
constexpr std::size_t kMetricRowLimit = 1000;
constexpr std::size_t kMetricCharBudget = 200000;  // of the rows' JSON text

/// The first rows, in their order, that fit the bound; the others are counted as omitted.
MetricsSummaryResult bounded_summary(std::vector<core::MetricStats> rows) {
  MetricsSummaryResult result;
  std::size_t chars = 0;
  for (auto& row : rows) {
    if (result.metrics.size() == kMetricRowLimit) break;
    MetricRow metric{std::move(row.event), row.count, FiniteNumber::from(row.p50_ms).value_or(FiniteNumber{}),
                     FiniteNumber::from(row.p95_ms).value_or(FiniteNumber{}),
                     FiniteNumber::from(row.max_ms).value_or(FiniteNumber{})};
    // With the comma that parts it from the row before.
    const std::size_t size = core::json::to_text(write_value(metric)).size() + 1;
    if (chars + size > kMetricCharBudget) break;
    chars += size;
    result.metrics.push_back(std::move(metric));
  }
  if (result.metrics.size() < rows.size()) result.omitted_rows = rows.size() - result.metrics.size();
  return result;
}

/// Bytes at the end of `bytes` that begin a character the next chunk completes.
std::size_t log_tail_cut_char(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

/// The last lines of a file read chunk by chunk: the whole file is checked as UTF-8, but only its
/// last `count` lines (and the line still being read) are held.
class LogTailKeeper {
 public:
  explicit LogTailKeeper(std::uint64_t count) : count_(count) {}

  /// False once the bytes so far are not UTF-8.
  bool add(std::string_view chunk) {
    pending_.append(chunk);
    const std::size_t held = log_tail_cut_char(pending_);
    const std::string_view whole(pending_.data(), pending_.size() - held);
    if (!core::is_valid_utf8(whole)) return false;
    keep(whole);
    pending_.erase(0, whole.size());
    return true;
  }

  /// The kept lines joined by line feeds; none when the file ended inside a character.
  std::optional<std::string> finish() {
    if (!pending_.empty()) return std::nullopt;
    std::string_view kept = std::string_view(buffer_).substr(start_);
    // A last line without a line feed is one more line than the feeds count.
    if (!kept.empty() && !kept.ends_with('\n') && feeds_ == count_) kept.remove_prefix(kept.find('\n') + 1);
    return join(kept);
  }

 private:
  void keep(std::string_view text) {
    buffer_.append(text);
    feeds_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    // `count` whole lines and the line being read are all the answer can hold.
    while (feeds_ > count_) {
      start_ = buffer_.find('\n', start_) + 1;
      --feeds_;
    }
    if (buffer_.size() - start_ > kMaxLogTailBytes) {
      std::size_t at = buffer_.size() - kMaxLogTailBytes;
      while (at < buffer_.size() && (static_cast<unsigned char>(buffer_[at]) & 0xC0) == 0x80) ++at;
      feeds_ -= static_cast<std::uint64_t>(std::count(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                                                      buffer_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
      start_ = at;
    }
    if (start_ > buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
  }

  /// Lines joined by line feeds: a final line feed starts no line, a carriage return before a line
  /// feed is dropped.
  static std::string join(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      out.append(line);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
      if (!text.empty()) out.push_back('\n');
    }
    return out;
  }

  std::uint64_t count_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the kept lines begin in `buffer_`
  std::uint64_t feeds_ = 0;  // line feeds from `start_` on
  std::string pending_;      // bytes not yet checked: the start of a character cut by the chunk
};

/// The last `count` lines of the file at `path`; none when it cannot be read or is not UTF-8.
std::optional<std::string> last_lines_of_log(const std::filesystem::path& path, std::uint64_t count) {
  auto file = core::platform::open_regular_file(path);
  if (!file) return std::nullopt;
  LogTailKeeper keeper(count);
  std::string chunk(kLogReadChunk, '\0');
  for (;;) {
    auto got = core::platform::read_some(file->fd.get(), chunk);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (!keeper.add(std::string_view(chunk.data(), *got))) return std::nullopt;
  }
  return keeper.finish();
}

}  // namespace

PendingToolResult<MetricsSummaryResult> metrics_summary(std::shared_ptr<ToolHost> host, MetricsSummaryRequest request) {
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto summarize = [home = host->engine->home(),
                    days = request.days]() -> std::expected<MetricsSummaryResult, std::string> {
    try {
      return bounded_summary(core::summarize_metrics(home, days));
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  auto summary = co_await core::async::run_blocking(std::move(summarize));
  if (!summary) co_return std::unexpected(ToolError::failed(std::move(summary.error())));
  co_return std::move(*summary);
}

ToolResult<ReadAppLogResult> read_app_log_tail(const ToolHost& host, const ReadAppLogRequest& request) {
  auto app =
      log_app_name(tool_names::read_app_log, request.app ? request.app : std::optional<std::string>(host.app_name));
  if (!app) return std::unexpected(app.error());
  const std::uint64_t count = bounded_count(request.lines, kLogLines);
  ReadAppLogResult result;
  const auto file = core::list_log_files(host.engine->home(), *app);
  if (!file) return result;
  result.file = file->string();
  if (auto text = last_lines_of_log(*file, count)) result.text = std::move(*text);
  return result;
}

PendingToolResult<ReadAppLogResult> read_app_log(std::shared_ptr<ToolHost> host, ReadAppLogRequest request) {
  // The log may be large: it is read on the blocking pool, so other requests of the connection go on.
  // Named: g++ 12 coroutines: see ARCHITECTURE.md.
  auto tail = [host = std::move(host), request = std::move(request)]() -> ToolResult<ReadAppLogResult> {
    try {
      return read_app_log_tail(*host, request);
    } catch (const std::exception& e) {
      return std::unexpected(ToolError::failed(e.what()));
    }
  };
  co_return co_await core::async::run_blocking(std::move(tail));
}

}  // namespace zephrin::agent
