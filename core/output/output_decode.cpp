#include "core/output/output_decode.h"

#include <cstdint>
#include <cstring>

#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

bool is_lead_byte(unsigned char b) { return b >= 0xC2 && b <= 0xF4; }

/// Decodes `bytes` into `out`; returns how many bytes at the end form an incomplete character.
std::size_t decode_into(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      // ASCII runs are the common case: copy them whole.
      std::size_t n = i + 1;
      while (n + 8 <= bytes.size()) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + n, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
        n += 8;
      }
      while (n < bytes.size() && static_cast<unsigned char>(bytes[n]) < 0x80) ++n;
      out.append(bytes.substr(i, n - i));
      i = n;
      continue;
    }
    const auto rest = bytes.substr(i);
    const auto ch = decode_utf8_char(rest);
    if (ch.valid) {
      out.append(rest.substr(0, ch.length));
    } else if (ch.length == rest.size() && is_lead_byte(static_cast<unsigned char>(rest[0]))) {
      return rest.size();  // cut short by the chunk's end, not by a bad byte
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    i += ch.length;
  }
  return 0;
}

}  // namespace

std::string decode_output_chunk(std::string& tail, std::string_view chunk) {
  std::string out;
  out.reserve(tail.size() + chunk.size());
  if (tail.empty()) {
    const std::size_t pending = decode_into(out, chunk);
    tail.assign(chunk.substr(chunk.size() - pending));
    return out;
  }
  std::string joined = std::move(tail);
  joined.append(chunk);
  tail.clear();
  const std::size_t pending = decode_into(out, joined);
  tail.assign(std::string_view(joined).substr(joined.size() - pending));
  return out;
}

std::string flush_output_tail(std::string& tail) {
  std::string out = decode_utf8_lossy(tail);
  tail.clear();
  return out;
}

}  // namespace zephrin::core
