/*
 * Decodes output piece by piece, carrying an unfinished character between calls in the caller's
 * tail.
 */
#include "core/output/output_decode.h"

#include <string>
#include <string_view>

#include "core/text/utf8.h"

namespace zephrin::core {

std::string decode_output_chunk(std::string& tail, std::string_view chunk) {
  std::string out;
  out.reserve(tail.size() + chunk.size());
  if (tail.empty()) {
    const std::size_t pending = append_utf8_lossy(out, chunk, CutEnd::Hold);
    // A chunk ending in E2 82 leaves these two bytes pending; AC at the start of the next one
    // completes the character.
    tail.assign(chunk.substr(chunk.size() - pending));
    return out;
  }
  std::string joined = std::move(tail);
  joined.append(chunk);
  tail.clear();
  const std::size_t pending = append_utf8_lossy(out, joined, CutEnd::Hold);
  tail.assign(std::string_view(joined).substr(joined.size() - pending));
  return out;
}

std::string flush_output_tail(std::string& tail) {
  std::string out = decode_utf8_lossy(tail);
  tail.clear();
  return out;
}

}  // namespace zephrin::core
