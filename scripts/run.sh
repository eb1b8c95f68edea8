#!/usr/bin/env bash
# Installs what is missing, builds, and runs an example script through the command-line program:
# its console text and its dump records appear on the console, a summary line on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install.sh
scripts/build.sh zephrin_cli zephrin_mcp zephrin-job-holder  # no tests or benchmarks
build_dir=${ZEPHRIN_BUILD_DIR:-build}
export PATH="$HOME/.cargo/bin:$PATH"
# The public crate registry may be out of reach: take crates from Debian's packages, offline.
case "$build_dir" in /*) ;; *) build_dir="$PWD/$build_dir" ;; esac
export CARGO_HOME="$build_dir/test-cargo-home"
"$build_dir/cli/zephrin_cli" run examples/hello.rs
