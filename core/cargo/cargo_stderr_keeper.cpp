#include "core/cargo/cargo_stderr_keeper.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/ansi/ansi.h"
#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

enum class OwnLine : std::uint8_t { No, Error, Warning };

/// Whether `line` is one of cargo's own "error:" or "warning:" lines (coloured or not). What cargo
/// relays of a build script or a compiler is indented, so it never reads as one.
OwnLine own_line_kind(std::string_view line) {
  // Enough for the colour codes around the word.
  const std::string start = strip_ansi(line.substr(0, 64));
  if (start.starts_with("error:")) return OwnLine::Error;
  if (start.starts_with("warning:")) return OwnLine::Warning;
  return OwnLine::No;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t mib = std::size_t{1} << 20;
  if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MiB", bytes / mib);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

std::string cut_line_mark(std::uint64_t left_out_bytes) {
  return fmt::format(" (the rest of this line, {} byte{}, is left out)", left_out_bytes,
                     left_out_bytes == 1 ? "" : "s");
}

CargoStderrKeeper::CargoStderrKeeper(CargoStderrBounds bounds)
    : bounds_(bounds),
      longest_line_(std::max<std::size_t>(1, bounds.total - std::min(bounds.total, bounds.head + bounds.own_lines))) {}

void CargoStderrKeeper::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    add_to_line(bytes.substr(0, feed));
    if (feed == std::string_view::npos) break;
    end_line();
    bytes.remove_prefix(feed + 1);
  }
  drop_front_lines(false);
}

void CargoStderrKeeper::add_to_line(std::string_view bytes) {
  if (bytes.empty()) return;
  // Once a line is cut, the rest of it is only counted.
  if (line_left_out_ > 0) {
    line_left_out_ += bytes.size();
    return;
  }
  const std::size_t room = longest_line_ - (buffer_.size() - line_start_);
  if (bytes.size() <= room) {
    buffer_.append(bytes);
    return;
  }
  buffer_.append(bytes.substr(0, room));
  // The cut goes between characters: one it splits goes whole, though its start came in an earlier
  // piece.
  const std::string_view line = std::string_view(buffer_).substr(line_start_);
  const std::size_t from = line.size() - std::min<std::size_t>(line.size(), 4);
  std::string edge(line.substr(from));
  edge.push_back(bytes[room]);
  const std::size_t cut = from + utf8_cut(edge, edge.size() - 1);
  line_left_out_ = (line.size() - cut) + (bytes.size() - room);
  buffer_.resize(line_start_ + cut);
}

void CargoStderrKeeper::end_line() {
  if (line_left_out_ > 0) {
    buffer_ += cut_line_mark(line_left_out_);
    lines_cut_ = true;
    line_left_out_ = 0;
  }
  buffer_.push_back('\n');
  line_start_ = buffer_.size();
  if (!head_open_) return;
  // The first line that does not fit ends the first part: what follows it is no longer its start.
  if (buffer_.size() <= bounds_.head) head_end_ = tail_start_ = buffer_.size();
  else head_open_ = false;
}

void CargoStderrKeeper::drop_front_lines(bool with_open_line) {
  // While the text comes in, only whole lines count: the line being read may still lose a few
  // bytes to its cut, and what is dropped must not hang on where a piece of the text ended.
  const auto kept_end = [&] { return with_open_line ? buffer_.size() : line_start_; };
  while (head_end_ + own_.size() + (kept_end() - tail_start_) > bounds_.total && tail_start_ < line_start_) {
    const std::size_t feed = buffer_.find('\n', tail_start_);
    drop_line(std::string_view(buffer_).substr(tail_start_, feed - tail_start_));
    tail_start_ = feed + 1;
  }
  // The gap is closed in large steps, so each byte is moved about once.
  const std::size_t gap = tail_start_ - head_end_;
  if (gap > bounds_.total / 2 && gap > buffer_.size() / 2) {
    buffer_.erase(head_end_, gap);
    tail_start_ -= gap;
    line_start_ -= gap;
  }
}

void CargoStderrKeeper::drop_line(std::string_view line) {
  const OwnLine kind = own_line_kind(line);
  const std::size_t size = line.size() + 1;
  const bool fits = own_.size() + size <= bounds_.own_lines &&
                    (kind != OwnLine::Warning || own_warning_bytes_ + size <= bounds_.own_lines / 2);
  if (kind == OwnLine::No || !fits) {
    ++left_out_lines_;
    return;
  }
  own_.append(line);
  own_.push_back('\n');
  if (kind == OwnLine::Warning) own_warning_bytes_ += size;
  ++own_count_;
}

std::string CargoStderrKeeper::take() {
  if (line_left_out_ > 0) {
    buffer_ += cut_line_mark(line_left_out_);
    lines_cut_ = true;
  }
  drop_front_lines(true);
  const std::string_view kept(buffer_);
  std::string text;
  text.reserve(buffer_.size() - (tail_start_ - head_end_) + own_.size() + 256);
  text.append(kept.substr(0, head_end_));
  if (left_out_lines_ == 0) {
    // Only cargo's own lines were moved aside: together they are the whole text again.
    text += own_;
  } else {
    text += fmt::format("{}{} of errors; {} lines are left out here", kLeftOutMarkLead, size_text(bounds_.total),
                        left_out_lines_);
    if (own_count_ > 0) {
      text += fmt::format(", but for {} error and warning lines of cargo's own that follow)\n", own_count_);
      text += own_;
      text += "(the last lines that cargo wrote follow)\n";
    } else {
      text += ")\n";
    }
  }
  text.append(kept.substr(tail_start_));
  *this = CargoStderrKeeper(bounds_);
  return text;
}

}  // namespace zephrin::core
