#include "core/platform/host.h"

namespace zephrin::core::platform {

// A Linux toolchain's host is a Linux triple; rust-lld is already its default linker.
bool toolchain_host_may_be_msvc() { return false; }

}  // namespace zephrin::core::platform
