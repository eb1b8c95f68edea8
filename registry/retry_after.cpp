/*
 * Checks the raw bytes, trims, then converts the digits, returning none at the first step that
 * fails.
 */
#include "registry/retry_after.h"

#include <charconv>

#include "core/text/white_space.h"

namespace zephrin::registry {

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  value = core::trim_ascii(value, core::kHttpWhiteSpace);
  // `std::from_chars` takes no '+', so one is removed here; "+30" gives 30, while "++30" fails the
  // digit test below.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  std::uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

}  // namespace zephrin::registry
