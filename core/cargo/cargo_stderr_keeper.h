// cargo's standard error as a build keeps it: up to a bound, its first lines, where cargo names the
// error that stopped it (a failed build script's output follows that line), its last lines, where it
// says why it stopped, and between them cargo's own error and warning lines; always whole lines,
// since a script can make a build script or rustc write without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zephrin::core {

/// The most of cargo's standard error that one cargo run keeps.
inline constexpr std::size_t kMaxCargoStderrBytes = std::size_t{8} << 20;

/// What a keeper keeps of a text past its bound. The last lines get what the others leave of
/// `total`, and a line longer than that is cut.
struct CargoStderrBounds {
  std::size_t total = kMaxCargoStderrBytes;
  /// The first lines, while they fit.
  std::size_t head = std::size_t{1} << 20;
  /// cargo's own error and warning lines of the part that is left out; warnings take half of it at
  /// most, so that a flood of them leaves room for the errors.
  std::size_t own_lines = std::size_t{1} << 20;
};

/// The first words of the line that stands where a part was left out.
inline constexpr std::string_view kLeftOutMarkLead = "(cargo wrote more than ";

/// " (the rest of this line, N bytes, is left out)": what follows the kept start of a line cut short.
std::string cut_line_mark(std::uint64_t left_out_bytes);

/// Collects cargo's standard error as it is read, in chunks of any size. Holds about twice the bound
/// at most while it collects.
class CargoStderrKeeper {
 public:
  explicit CargoStderrKeeper(CargoStderrBounds bounds = {});

  void append(std::string_view bytes);

  /// Whether a part of the text is left out (or a line cut), once the whole text is in: the line
  /// still open then counts towards the bound from here on.
  bool left_out() {
    drop_front_lines(true);
    return left_out_lines_ > 0 || lines_cut_ || line_left_out_ > 0;
  }

  /// Everything appended when it fits the bound and no line is longer than the last lines' room.
  /// Else, in order: the first lines; a line saying how
  /// many were left out; cargo's own error and warning lines among them with a line that ends them;
  /// the last lines. A line longer than the last lines' room keeps its start, cut between characters,
  /// and `cut_line_mark`. Leaves the keeper empty.
  std::string take();

 private:
  void add_to_line(std::string_view bytes);
  void end_line();
  void drop_front_lines(bool with_open_line);
  void drop_line(std::string_view line);

  CargoStderrBounds bounds_;
  std::size_t longest_line_;
  // The first lines in [0, head_end_), the last ones from `tail_start_` on; the line being read
  // begins at `line_start_`.
  std::string buffer_;
  std::size_t head_end_ = 0;
  std::size_t tail_start_ = 0;
  std::size_t line_start_ = 0;
  bool head_open_ = true;
  std::uint64_t line_left_out_ = 0;  // bytes of the line being read past `longest_line_`
  bool lines_cut_ = false;
  std::string own_;
  std::size_t own_warning_bytes_ = 0;
  std::uint64_t own_count_ = 0;
  std::uint64_t left_out_lines_ = 0;
};

}  // namespace zephrin::core
