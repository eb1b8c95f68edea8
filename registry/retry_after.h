// The Retry-After header of an answer, read as a plain count of whole seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zephrin::registry {

/// The seconds of a Retry-After value: visible ASCII or tabs only, blanks around it allowed, an
/// optional '+' and decimal digits that fit in 64 bits; anything else (an HTTP date included) is none.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace zephrin::registry
