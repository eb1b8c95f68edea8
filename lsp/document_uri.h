// Document URIs: the "file://" URI of a path, the path a URI names, and the key by which a URI the
// server reports is matched to a document. On Linux a backslash is a file-name character (it is
// percent-encoded, never turned into a slash) and paths keep their letter case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephrin::lsp {

/// The "file://" URI of `path` made absolute against the current folder (lexically, as the system
/// resolves "." and ".."): bytes outside the unreserved marks, and every byte above 0x7F, are
/// percent-encoded with upper-case digits. An empty path gives "file:///".
std::string path_to_file_uri(const std::filesystem::path& path);

/// The local path a "file://" URI names (authority empty or "localhost"), percent-decoded; none for
/// another scheme, another host, or a path that does not decode to UTF-8 or holds a NUL.
std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri);

/// The comparison key of a URI: the path it names, or the URI itself when it names none.
std::string parse_document_uri(std::string_view uri);

}  // namespace zephrin::lsp
