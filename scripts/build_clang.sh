#!/usr/bin/env bash
# Builds with clang 16 (installed when missing) into ./build-clang (or $ZEPHRIN_BUILD_DIR), as
# scripts/build.sh does: the targets named as arguments, or everything. Not part of CI; it keeps the
# tree free of code that only g++ accepts. Its tests: ctest --test-dir build-clang.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh clang-16
# The compilers are taken from CC and CXX when the build folder is first configured.
export ZEPHRIN_BUILD_DIR=${ZEPHRIN_BUILD_DIR:-build-clang} CC=clang-16 CXX=clang++-16
exec scripts/build.sh "$@"
