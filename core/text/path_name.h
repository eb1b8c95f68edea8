// The last name of a path text, read as POSIX path readers read it.
#pragma once

#include <optional>
#include <string_view>

namespace zephrin::core {

/// The last normal component of `path`: empty pieces and "." are passed over as path readers do,
/// so "a/b/" and "a/b/." both end in "b". None when nothing is left or the path ends in "..".
/// A backslash is an ordinary character of a name.
std::optional<std::string_view> last_path_name(std::string_view path);

}  // namespace zephrin::core
