// Formatting a script with the user's rustfmt: the header kept as written, loose statements wrapped
// in a function only for the length of the rustfmt run, the input's line-end style kept.
#pragma once

#include <chrono>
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

/// rustfmt over `text` ("--edition", edition, "--emit", "stdout", "--quiet"), started without a job.
/// Killed, with its process group, when it runs longer than `time_limit`.
async::awaitable<FormatResult> run_rustfmt(const Toolchain& toolchain, std::string edition, std::string text,
                                           std::chrono::milliseconds time_limit = kRustfmtTimeLimit);

/// The body of a formatted wrapper function, or nothing when the wrapper is no longer recognisable.
/// Lines that lie inside multi-line string literals keep their indentation.
std::optional<std::string> unwrap_formatted(std::string_view formatted);

}  // namespace zephrin::core
