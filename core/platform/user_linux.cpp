#include "core/platform/user.h"

#include <unistd.h>

namespace zephrin::core::platform {

UserId current_user_id() { return ::geteuid(); }

Result<std::string> current_user_sid() { return sid_to_string(::geteuid()); }

std::string sid_to_string(UserId uid) { return std::to_string(uid); }

}  // namespace zephrin::core::platform
