#include "core/crate_sets/bin_names.h"

#include <cstddef>

#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

constexpr std::size_t kMaxSafeChars = 48;

}  // namespace

std::string bin_safe_name(std::string_view text) {
  std::string out;
  for (std::size_t chars = 0; chars < kMaxSafeChars && !text.empty(); ++chars) {
    const std::size_t n = utf8_char_length(text, IllFormedStep::MaximalPrefix);
    char c = text[0];
    if (n == 1 && c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if (n == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) out += c;
    else out += '_';
    text.remove_prefix(n);
  }
  if (out.empty()) out = "x";
  return out;
}

std::string script_bin_name(std::string_view script_name) { return "s_" + bin_safe_name(script_name); }

std::filesystem::path crate_set_bin_path(const std::filesystem::path& set_folder, std::string_view bin_name) {
  return set_folder / "src" / "bin" / (std::string(bin_name) + ".rs");
}

}  // namespace zephrin::core
