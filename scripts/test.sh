#!/usr/bin/env bash
# Installs what is missing, checks the C++ files' format, builds with warnings as errors (CI calls
# this), and runs every test (C++ tests, node client tests, the dump crate's own cargo tests).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/check_format.sh
ZEPHRIN_WARNINGS_AS_ERRORS=ON scripts/build.sh
build_dir=${ZEPHRIN_BUILD_DIR:-build}
export PATH="$HOME/.cargo/bin:$PATH"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 900
