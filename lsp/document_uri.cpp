#include "lsp/document_uri.h"

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace zephrin::lsp {
namespace {

// The slash is not listed, so separators survive; '%' is, so a literal "%41" in a file name
// becomes "%2541" and decodes back to itself.
bool escaped_in_path(unsigned char byte) {
  if (byte <= 0x20 || byte >= 0x7F) return true;
  switch (byte) {
    case '"':
    case '#':
    case '%':
    case '<':
    case '>':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return false;
  }
}

/// "%" and two hexadecimal digits become their byte; any other "%" stays.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape cut short at the end, like "%4", fails the length test and is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_localhost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  if (host.size() != kLocalhost.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i] >= 'A' && host[i] <= 'Z' ? static_cast<char>(host[i] - 'A' + 'a') : host[i];
    if (c != kLocalhost[i]) return false;
  }
  return true;
}

/// `path` made absolute the lexical way; as passed when that is not possible.
std::filesystem::path absolute_lexically(const std::filesystem::path& path) {
  const auto& native = path.native();
  // An empty path or one with a NUL is handed back before any attempt to resolve it.
  if (native.empty() || native.find('\0') != std::string::npos) return path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  auto normal = absolute.lexically_normal();
  // "/a/b/.." normalises to "/a/"; the system's form has no trailing slash the caller did not write.
  auto text = normal.native();
  if (text.size() > 1 && text.ends_with('/') && !native.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace

std::string path_to_file_uri(const std::filesystem::path& path) {
  std::string text = core::decode_utf8_lossy(absolute_lexically(path).native());
  // A path that could not be made absolute still gets a leading slash, so its first part is not
  // read as the host.
  if (!text.starts_with('/')) text.insert(0, 1, '/');
  std::string uri = "file://";
  for (unsigned char byte : text) {
    if (escaped_in_path(byte)) uri += fmt::format("%{:02X}", byte);
    else uri.push_back(static_cast<char>(byte));
  }
  return uri;
}

std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  const auto rest = uri.substr(kScheme.size());
  const auto slash = rest.find('/');
  // The split comes before decoding, so an encoded slash "%2F" in the host cannot move the border
  // between host and path.
  const auto authority = percent_decode(rest.substr(0, slash));
  const auto path = slash == std::string_view::npos ? std::string("/") : percent_decode(rest.substr(slash));
  if (!core::is_valid_utf8(authority) || !core::is_valid_utf8(path)) return std::nullopt;
  // Another host's file is no local file.
  if (!authority.empty() && !is_localhost(authority)) return std::nullopt;
  // An escape "%00" decodes to a NUL, which is valid UTF-8 and so passes the check above.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

std::string parse_document_uri(std::string_view uri) {
  if (auto path = file_uri_to_path(uri)) return path->native();
  return std::string(uri);
}

}  // namespace zephrin::lsp
