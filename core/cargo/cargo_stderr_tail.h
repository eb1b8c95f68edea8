// cargo's standard error as a build keeps it: up to a bound, its last part, since a script can make
// rustc report without end and the end is where cargo says why it stopped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephrin::core {

/// The most of cargo's standard error that one cargo run keeps.
inline constexpr std::size_t kMaxCargoStderrBytes = std::size_t{8} << 20;

/// Collects cargo's standard error as it is read. Holds at most twice the bound while it collects.
class CargoStderrTail {
 public:
  void append(std::string_view bytes);
  /// Everything appended when it fits the bound; else a line saying that the first part was left
  /// out, then the last `kMaxCargoStderrBytes` at most, starting between characters. Leaves the
  /// tail empty.
  std::string take();

 private:
  void drop_front(std::size_t keep);

  std::string kept_;
  bool cut_ = false;
};

}  // namespace zephrin::core
