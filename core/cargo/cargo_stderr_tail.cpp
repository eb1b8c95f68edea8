#include "core/cargo/cargo_stderr_tail.h"

#include <utility>

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace zephrin::core {

void CargoStderrTail::append(std::string_view bytes) {
  kept_.append(bytes);
  // Dropped in large steps, so each byte is moved about once.
  if (kept_.size() >= 2 * kMaxCargoStderrBytes) drop_front(kMaxCargoStderrBytes);
}

void CargoStderrTail::drop_front(std::size_t keep) {
  kept_.erase(0, utf8_tail_start(kept_, keep));
  cut_ = true;
}

std::string CargoStderrTail::take() {
  if (kept_.size() > kMaxCargoStderrBytes) drop_front(kMaxCargoStderrBytes);
  if (cut_)
    kept_.insert(0, fmt::format("(cargo wrote more than {} MiB of errors; the first part is left out)\n",
                                kMaxCargoStderrBytes >> 20));
  cut_ = false;
  return std::exchange(kept_, std::string());
}

}  // namespace zephrin::core
