// What the machine's toolchains can be. The rust-lld setting changes the linker of a Windows MSVC
// host only, and finding out means asking rustc, which costs a process start on every first build.
#pragma once

namespace zephrin::core::platform {

/// Whether a toolchain on this platform can have a Windows MSVC host, so that asking rustc for the
/// host is worth it. Never on Linux.
bool toolchain_host_may_be_msvc();

}  // namespace zephrin::core::platform
