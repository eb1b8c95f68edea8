#include "agent/tools/log_tail.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "core/platform/file.h"
#include "core/text/last_lines.h"

namespace zephrin::agent {

namespace {

constexpr std::size_t kReadChunk = std::size_t{64} << 10;

/// Characters a byte adds to the JSON text of a string, as the result writer escapes it: a UTF-8
/// character counts once, at its first byte.
std::uint64_t escaped_chars(unsigned char byte) {
  if ((byte & 0xC0) == 0x80) return 0;
  switch (byte) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t': return 2;
    default: return byte < 0x20 ? 6 : 1;
  }
}

/// Walks the file back from its end, line by line, and settles where the text starts: the lines
/// kept, then those left out, counted up to the lines asked for.
class BackwardScan {
 public:
  BackwardScan(std::uint64_t count, std::uint64_t max_chars, std::uint64_t end, bool final_feed)
      : count_(count), max_chars_(max_chars), start_(end), char_start_(end), drop_return_(final_feed) {}

  /// The byte at `at`, each before the one after it. False once nothing before it matters.
  bool back(std::uint64_t at, unsigned char byte) {
    if (byte == '\n') {
      line_begins(at + 1);
      return older_line();
    }
    if (!keeping_) return true;
    const bool last_of_line = first_of_line_;
    first_of_line_ = false;
    if (last_of_line && drop_return_ && byte == '\r') return true;
    const std::uint64_t chars = escaped_chars(byte);
    // A line after the first is parted from the one after it by an escaped line feed.
    const std::uint64_t parting = line_ > 0 ? 2 : 0;
    if (used_ + parting + line_chars_ + chars > max_chars_) {
      keeping_ = false;
      if (line_ == 0) {
        start_ = char_start_;
        cut_ = true;
      } else {
        omitted_lines_ = 1;
      }
      return true;
    }
    line_chars_ += chars;
    if (chars > 0) char_start_ = at;
    return true;
  }

  /// The file's start, where the line being read begins.
  void begin() { line_begins(0); }

  /// Whether the lines being read are still kept; once not, only line feeds matter.
  bool keeping() const { return keeping_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t omitted_lines() const { return omitted_lines_; }
  std::uint64_t cut_bytes() const { return cut_bytes_; }

 private:
  void line_begins(std::uint64_t at) {
    if (keeping_) {
      used_ += (line_ > 0 ? 2 : 0) + line_chars_;
      start_ = at;
    } else if (cut_) {
      cut_bytes_ = start_ - at;
      cut_ = false;
    }
  }

  /// Moves on to the line before a line feed; gives whether it is one of those asked for.
  bool older_line() {
    if (++line_ == count_) return false;
    if (!keeping_) ++omitted_lines_;
    line_chars_ = 0;
    first_of_line_ = true;
    drop_return_ = true;
    return true;
  }

  std::uint64_t count_;
  std::uint64_t max_chars_;
  std::uint64_t start_;       // where the kept text begins
  std::uint64_t char_start_;  // the first character of the line being read that fits
  bool drop_return_;          // whether a carriage return ending the line is dropped
  bool keeping_ = true;
  bool cut_ = false;  // the newest line is cut and its beginning not yet found
  bool first_of_line_ = true;
  std::uint64_t line_ = 0;  // the line being read, from the newest
  std::uint64_t used_ = 0;  // characters of the lines kept whole
  std::uint64_t line_chars_ = 0;
  std::uint64_t omitted_lines_ = 0;
  std::uint64_t cut_bytes_ = 0;
};

}  // namespace

std::optional<LogTail> read_log_tail(const std::filesystem::path& path, std::uint64_t count, std::uint64_t max_chars) {
  auto file = core::platform::open_regular_file(path);
  if (!file) return std::nullopt;
  const int fd = file->fd.get();
  // What was on the disk when it was opened; a writer may append meanwhile.
  const std::uint64_t size = file->size;
  if (size == 0) return LogTail{};
  std::vector<char> chunk(kReadChunk);

  char last = 0;
  if (auto got = core::platform::read_some_at(fd, std::span<char>(&last, 1), size - 1); !got || *got != 1)
    return std::nullopt;
  // A final line feed ends the last line and starts none.
  const bool final_feed = last == '\n';
  const std::uint64_t end = final_feed ? size - 1 : size;
  BackwardScan scan(count, max_chars, end, final_feed);
  bool more = true;
  for (std::uint64_t high = end; more && high > 0;) {
    const std::uint64_t low = high - std::min<std::uint64_t>(high, chunk.size());
    const std::span<char> part(chunk.data(), static_cast<std::size_t>(high - low));
    auto got = core::platform::read_some_at(fd, part, low);
    if (!got || *got != part.size()) return std::nullopt;
    for (std::uint64_t at = high; more && at > low;) {
      if (!scan.keeping()) {
        // Only the line feeds still count: look for the next one at once.
        const std::size_t feed = std::string_view(part.data(), static_cast<std::size_t>(at - low)).rfind('\n');
        if (feed == std::string_view::npos) break;
        at = low + feed;
      } else {
        --at;
      }
      more = scan.back(at, static_cast<unsigned char>(part[static_cast<std::size_t>(at - low)]));
    }
    high = low;
  }
  if (more) scan.begin();

  // As UTF-8 the kept part has at most four bytes for each character it may hold; bytes that are
  // not UTF-8 end the reading at their piece.
  core::LastLines lines(count, static_cast<std::size_t>(size - scan.start()));
  for (std::uint64_t at = scan.start(); at < size;) {
    auto got = core::platform::read_some_at(fd, chunk, at);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(*got, size - at));
    if (!lines.add(std::string_view(chunk.data(), take))) return std::nullopt;
    at += take;
  }
  auto text = lines.finish();
  if (!text) return std::nullopt;
  return LogTail{std::move(*text), scan.omitted_lines(), scan.cut_bytes()};
}

}  // namespace zephrin::agent
