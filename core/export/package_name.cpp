#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/export.h"
#include "core/text/path_name.h"

namespace zephrin::core {
namespace {

// cargo refuses these as the names of binary targets: they are folders of its own build output.
constexpr std::string_view kCargoReservedNames[] = {"build", "deps", "examples", "incremental"};

std::string_view file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot belongs to the name (".hidden"), it does not start an extension.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string crate_name_from(std::string_view name) {
  const auto component = last_path_name(name);
  const std::string_view stem = component ? file_stem(*component) : name;

  // Every byte that is not an ASCII letter or digit becomes a separator; since runs of separators
  // collapse, a multi-byte character gives the same result as one hyphen would.
  std::string out;
  bool pending_hyphen = false;
  for (char c : stem) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      pending_hyphen = true;
      continue;
    }
    if (pending_hyphen && !out.empty()) out += '-';
    pending_hyphen = false;
    out += letter && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(0, "script-");
  if (std::ranges::find(kCargoReservedNames, out) != std::end(kCargoReservedNames)) out += "-script";
  return out;
}

}  // namespace zephrin::core
