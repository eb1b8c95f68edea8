/*
 * Reduces a client's self-reported name and version to short printable text by repairing the
 * UTF-8, filtering, trimming and then cutting.
 */
#include "agent/attach/identity.h"

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace zephrin::agent {

std::string clean_identity_text(std::optional<std::string_view> text, std::size_t limit) {
  const std::string lossy = core::decode_utf8_lossy(text.value_or(std::string_view{}));
  std::string kept;
  for (std::string_view rest = lossy; !rest.empty();) {
    const core::Utf8Char c = core::decode_utf8_char(rest);
    // Keeps 32 to 126 and everything from 160 up. Filtering comes before trimming, so white space
    // behind a control character is trimmed too.
    if (c.code_point >= 32 && (c.code_point < 127 || c.code_point > 159)) kept.append(rest.substr(0, c.length));
    rest.remove_prefix(c.length);
  }
  std::string_view trimmed = core::trim_unicode_white_space(kept);
  std::size_t end = 0;
  // Counts code points, not bytes, so no character is split: "éa" with limit 1 ends at byte 2.
  for (std::size_t count = 0; count < limit && end < trimmed.size(); ++count)
    end += core::decode_utf8_char(trimmed.substr(end)).length;
  return std::string(trimmed.substr(0, end));
}

ClientIdentity ClientIdentity::from(std::optional<std::string_view> name, std::optional<std::string_view> version) {
  ClientIdentity identity;
  if (std::string cleaned = clean_identity_text(name, 64); !cleaned.empty()) identity.name = std::move(cleaned);
  if (std::string cleaned = clean_identity_text(version, 32); !cleaned.empty()) identity.version = std::move(cleaned);
  return identity;
}

}  // namespace zephrin::agent
