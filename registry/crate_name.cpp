#include "registry/crate_name.h"

namespace zephrin::registry {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::expected<void, CratesError> validate_crate_name(std::string_view name) {
  bool valid = !name.empty() && name.size() <= 64 && is_ascii_alnum(name.front());
  for (char c : name) valid = valid && (is_ascii_alnum(c) || c == '-' || c == '_');
  if (!valid) return std::unexpected(CratesError(CratesError::InvalidName{std::string(name)}));
  return {};
}

std::string normalize_crate_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '_') c = '-';
  }
  return out;
}

}  // namespace zephrin::registry
