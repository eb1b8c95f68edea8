#include "core/text/path_name.h"

namespace zephrin::core {

std::optional<std::string_view> last_path_name(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view piece = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return std::nullopt;
    return piece;
  }
  return std::nullopt;
}

}  // namespace zephrin::core
