#!/usr/bin/env bash
# Configures and builds into ./build (or $ZEPHRIN_BUILD_DIR): the targets named as arguments, or
# everything (programs, tests, benchmarks) without any.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZEPHRIN_BUILD_DIR:-build}
export PATH="$HOME/.cargo/bin:$PATH"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j "$(nproc)" ${1:+--target "$@"}
