#include "core/platform/user.h"

#include <unistd.h>

namespace zephrin::core::platform {

Result<std::string> current_user_sid() { return sid_to_string(::geteuid()); }

std::string sid_to_string(UserId uid) { return std::to_string(uid); }

}  // namespace zephrin::core::platform
