// What the commands do with the script path given on the command line.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/async/cancellation.h"
#include "core/error_chain.h"
#include "core/script/script_size.h"

namespace zephrin::cli {

using core::kMaxScriptBytes;

/// The whole file as text, exactly as stored; "reading {path}" over the cause on any failure (a
/// file that is not UTF-8: "stream did not contain valid UTF-8"). Only a regular file of at most
/// `kMaxScriptBytes` is read; a FIFO or a device is refused without waiting for it. A cancelled
/// `cancel` ends the read with the error "cancelled", as a command cancelled later on ends.
std::expected<std::string, core::ErrorChain> read_script_file(
    const std::filesystem::path& path, std::optional<core::async::CancellationToken> cancel = std::nullopt);

/// The file's own name (trailing separators and "." passed over), or the whole path's display form.
std::string file_name_text(const std::filesystem::path& path);

/// The folder of the canonical path; absent when the path cannot be resolved.
std::optional<std::filesystem::path> canonical_script_folder(const std::filesystem::path& path);

/// "cli-" and the short hash of the canonical path's bytes (not lower-cased: Linux file systems are
/// case-sensitive); the path as given when it cannot be canonicalised.
std::string cli_script_name(const std::filesystem::path& path);

}  // namespace zephrin::cli
