/*
 * Limits glibc's malloc to one arena, shared by all threads.
 */
#include "core/platform/heap.h"

#include <malloc.h>

namespace zephrin::core::platform {

void use_one_heap() { mallopt(M_ARENA_MAX, 1); }

}  // namespace zephrin::core::platform
