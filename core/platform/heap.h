// The memory allocator's heaps: how many the process's threads allocate from.
#pragma once

namespace zephrin::core::platform {

/// From now on every thread allocates from the one heap the process has. Each further heap is pages
/// first touched; for a program that lasts a moment and whose threads allocate little, they cost
/// more than the waiting on a shared one. Call it before the first thread starts.
void use_one_heap();

}  // namespace zephrin::core::platform
