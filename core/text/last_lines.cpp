#include "core/text/last_lines.h"

#include <algorithm>

#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

/// Bytes at the end of `bytes` that begin a character the next chunk completes.
std::size_t cut_char_bytes(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

/// Lines joined by line feeds: a final line feed starts no line, a carriage return before a line
/// feed is dropped.
std::string join(std::string_view text) {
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

}  // namespace

bool LastLines::add(std::string_view chunk) {
  pending_.append(chunk);
  const std::size_t held = cut_char_bytes(pending_);
  const std::string_view whole(pending_.data(), pending_.size() - held);
  if (!is_valid_utf8(whole)) return false;
  keep(whole);
  pending_.erase(0, whole.size());
  return true;
}

std::optional<std::string> LastLines::finish() {
  if (!pending_.empty()) return std::nullopt;
  std::string_view kept = std::string_view(buffer_).substr(start_);
  // A last line without a line feed is one more line than the feeds count.
  if (!kept.empty() && !kept.ends_with('\n') && feeds_ == count_) kept.remove_prefix(kept.find('\n') + 1);
  return join(kept);
}

void LastLines::keep(std::string_view text) {
  buffer_.append(text);
  feeds_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // `count` whole lines and the line being read are all that is kept.
  while (feeds_ > count_) {
    start_ = buffer_.find('\n', start_) + 1;
    --feeds_;
  }
  if (buffer_.size() - start_ > max_bytes_) {
    const std::size_t at = utf8_tail_start(buffer_, max_bytes_);
    feeds_ -= static_cast<std::uint64_t>(std::count(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                                                    buffer_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    start_ = at;
  }
  if (start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

}  // namespace zephrin::core
