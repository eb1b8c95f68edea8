// Formatting a script with the user's rustfmt: the header kept as written, loose statements wrapped
// in a function only for the length of the rustfmt run, the input's line-end style kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/asio.h"
#include "core/toolchain/toolchain.h"

namespace zephrin::core {

/// The formatted script text, or a failure text.
using FormatResult = std::expected<std::string, std::string>;

/// How long rustfmt may run before it is killed; formatting one script takes well under a second.
inline constexpr std::chrono::milliseconds kRustfmtTimeLimit{30'000};

async::awaitable<FormatResult> format_code(const Toolchain& toolchain, std::string edition, std::string text);

/// How much rustfmt may write to each of its outputs: a formatted script, or its complaint about one,
/// is a few times the script at most, and a script holds at most 4 MiB.
inline constexpr std::uint64_t kRustfmtMaxOutputBytes = std::uint64_t{16} << 20;

/// rustfmt over `text` ("--edition", edition, "--emit", "stdout", "--quiet"), in a job of its own.
/// Killed, with everything it started, when it runs longer than `time_limit` or writes more than
/// `max_output_bytes` to either output; both are failures.
async::awaitable<FormatResult> run_rustfmt(const Toolchain& toolchain, std::string edition, std::string text,
                                           std::chrono::milliseconds time_limit = kRustfmtTimeLimit,
                                           std::uint64_t max_output_bytes = kRustfmtMaxOutputBytes);

/// The body of a formatted wrapper function, or nothing when the wrapper is no longer recognisable.
/// Lines that lie inside multi-line string literals keep their indentation.
std::optional<std::string> unwrap_formatted(std::string_view formatted);

}  // namespace zephrin::core
