/*
 * Reads a regular file in chunks and cuts them into lines for a callback. Each chunk goes to one
 * gatherer, which passes on a line lying wholly inside a chunk as a view of it and copies only a
 * line that crosses a chunk's edge. After the read that returns zero bytes, end() has to run, or
 * an unterminated last line would be lost.
 */
#include "core/platform/file_lines.h"

#include <string>

#include "core/platform/file.h"

namespace zephrin::core::platform {
namespace {

constexpr std::size_t kLineReadChunk = 64 * 1024;

/// Gathers the pieces of one line across chunks, up to the bound.
class LineGatherer {
 public:
  LineGatherer(std::size_t max_line_bytes, const std::function<void(const FileLine&)>& on_line)
      : max_(max_line_bytes), on_line_(on_line) {}

  void take(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t feed = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, feed);
      // With a bound of 5, the chunks "abc\nde" and "f\n" give "abc" as a view, then "def" from
      // the buffer.
      if (feed != std::string_view::npos && line_.empty() && !too_long_) {
        // A line within one chunk is handed over where it lies.
        if (piece.size() > max_) on_line_(FileLine{{}, true});
        else on_line_(FileLine{piece, false});
      } else {
        append(piece);
        if (feed == std::string_view::npos) return;
        finish();
      }
      bytes.remove_prefix(feed + 1);
    }
  }

  /// The last line, when the file does not end with a line feed.
  void end() {
    if (!line_.empty() || too_long_) finish();
  }

 private:
  void append(std::string_view piece) {
    if (too_long_) return;
    // A line of exactly the bound still fits. Past it the flag stays set until finish(), so the
    // rest of the line is skipped without being stored.
    if (line_.size() + piece.size() > max_) {
      too_long_ = true;
      line_.clear();
      return;
    }
    line_.append(piece);
  }

  void finish() {
    on_line_(too_long_ ? FileLine{{}, true} : FileLine{line_, false});
    line_.clear();
    too_long_ = false;
  }

  std::size_t max_;
  const std::function<void(const FileLine&)>& on_line_;
  std::string line_;
  bool too_long_ = false;
};

}  // namespace

Result<void> for_each_file_line(const std::filesystem::path& path, std::size_t max_line_bytes,
                                const std::function<void(const FileLine&)>& on_line) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  LineGatherer lines(max_line_bytes, on_line);
  std::string chunk(kLineReadChunk, '\0');
  for (;;) {
    auto got = read_some(file->fd.get(), chunk);
    if (!got) return std::unexpected(Error{got.error().message, got.error().os_code, path.string()});
    if (*got == 0) break;
    lines.take(std::string_view(chunk.data(), *got));
  }
  lines.end();
  return {};
}

}  // namespace zephrin::core::platform
