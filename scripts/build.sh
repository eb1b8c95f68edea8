#!/usr/bin/env bash
# Configures and builds into ./build (or $ZEPHRIN_BUILD_DIR): the targets named as arguments, or
# everything (programs, tests, benchmarks) without any. ZEPHRIN_WARNINGS_AS_ERRORS (ON or OFF), when
# set, is passed on to CMake; a build folder keeps the value it was last given.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZEPHRIN_BUILD_DIR:-build}
export PATH="$HOME/.cargo/bin:$PATH"
werror=${ZEPHRIN_WARNINGS_AS_ERRORS:-}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${werror:+"-DZEPHRIN_WARNINGS_AS_ERRORS=$werror"}
elif [ -n "$werror" ] && ! grep -qx "ZEPHRIN_WARNINGS_AS_ERRORS:BOOL=$werror" "$build_dir/CMakeCache.txt"; then
  # Configured before with another value: only then is the configure step run again.
  cmake -S . -B "$build_dir" "-DZEPHRIN_WARNINGS_AS_ERRORS=$werror"
fi
cmake --build "$build_dir" -j "$(nproc)" ${1:+--target "$@"}
