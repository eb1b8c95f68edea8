// A diagnostic the server published for a wrapper text, turned into the engine's diagnostic in
// script coordinates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/async/asio.h"
#include "core/diagnostics/diagnostic.h"
#include "core/json/json.h"
#include "lsp/position.h"
#include "lsp/protocol_records.h"

namespace zephrin::lsp {

using core::json::Json;

/// A related file is read only when it is a regular file of at most this many bytes.
inline constexpr std::uint64_t kMaxRelatedFile = 16 * 1024 * 1024;

/// The diagnostic `entry` in script coordinates, or none when it does not read as a diagnostic or
/// lies wholly outside the script. `key` is the document key of the published URI. Related
/// information becomes notes; for a server that counts UTF-16 units a note in another file reads
/// that file, so call this off the async threads (see `to_script_diagnostics`).
std::optional<core::ScriptDiagnostic> to_script_diagnostic(const Json& entry, const WrapperDocument& document,
                                                           std::string_view key);

/// The present results of `to_script_diagnostic` for `entries`, in order, computed on the blocking
/// pool.
core::async::awaitable<std::vector<core::ScriptDiagnostic>> to_script_diagnostics(
    std::vector<Json> entries, std::shared_ptr<const WrapperDocument> document, std::string key);

/// The primary span of a script range: 1-based lines, 1-based character columns (bytes past a
/// line's end count one column each).
core::DiagnosticSpan script_span(const Range& range, const WrapperDocument& document);

/// A position in another file with its column in UTF-8 bytes: unchanged unless `utf16`, then
/// converted by reading the file (unchanged when it cannot be read or has no such line).
Position external_byte_position(const std::filesystem::path& path, std::uint32_t line, std::uint32_t character,
                                bool utf16);

}  // namespace zephrin::lsp
