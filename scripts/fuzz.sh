#!/usr/bin/env bash
# Fuzzes the readers of outside input: builds the targets of tests/fuzz/targets with clang 16,
# libFuzzer, ASan and UBSan (installed when missing) into ./build-fuzz (or $ZEPHRIN_FUZZ_BUILD_DIR)
# and runs TARGET, or every target one after another for `all`, for SECONDS each (default 60);
# `build` only builds them, `list` names them.
#
#   scripts/fuzz.sh TARGET|all|build|list [SECONDS] [libFuzzer flags…]
#   e.g. scripts/fuzz.sh json 1800 -runs=10000000
#
# Each run starts from the seeds in tests/fuzz/TARGET (only read) and a working corpus of its own in
# the build folder, which grows between runs. An input that crashes, hangs, exceeds the memory limit
# or breaks a target's rule is written to the build folder's findings/TARGET/ and the run stops: keep
# it in tests/fuzz/TARGET/ under a name that says what it found, and mend the fault; the normal
# build's replay test runs every file there. Not part of the normal build or of CI.
# ZEPHRIN_BUILD_JOBS sets the build's parallelism (default nproc); ZEPHRIN_FUZZ_RSS_MB (2048) and
# ZEPHRIN_FUZZ_INPUT_SECONDS (10) the memory and per-input time limits.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET|all|build|list [SECONDS] [libFuzzer flags...]}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
build_dir=${ZEPHRIN_FUZZ_BUILD_DIR:-build-fuzz}
build_jobs=${ZEPHRIN_BUILD_JOBS:-$(nproc)}
rss_mb=${ZEPHRIN_FUZZ_RSS_MB:-2048}
input_seconds=${ZEPHRIN_FUZZ_INPUT_SECONDS:-10}

targets=()
for src in tests/fuzz/targets/*_fuzz.cpp; do
  name=$(basename "$src" _fuzz.cpp)
  targets+=("$name")
done
if [ "$target" = list ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
if [ "$target" = all ]; then
  selected=("${targets[@]}")
elif [ "$target" = build ]; then
  selected=()
else
  [ -f "tests/fuzz/targets/${target}_fuzz.cpp" ] || { echo "fuzz: no target $target (see: scripts/fuzz.sh list)" >&2; exit 2; }
  selected=("$target")
fi

scripts/install.sh clang-16 libclang-rt-16-dev
# libFuzzer's advised optimisation, asserts checked, line tables enough for the reports' stacks;
# the compilers are taken when the folder is first configured.
if [ ! -f "$build_dir/build.ninja" ]; then
  flags="-O1 -gline-tables-only"
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$build_dir" -G Ninja -DZEPHRIN_FUZZ=ON -DZEPHRIN_SANITIZE=ON \
    -DBUILD_TESTING=OFF -DZEPHRIN_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags"
fi
if [ "$target" = all ] || [ "$target" = build ]; then
  cmake --build "$build_dir" -j "$build_jobs" --target fuzz_targets
else
  cmake --build "$build_dir" -j "$build_jobs" --target "${target}_fuzz"
fi

# Reports name functions and lines where a symbolizer is at hand.
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"
# A UB report ends the run as an ASan one does, so that libFuzzer keeps the input.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
status=0
for name in ${selected[@]+"${selected[@]}"}; do
  corpus="$build_dir/fuzz-corpus/$name"
  findings="$build_dir/findings/$name"
  mkdir -p "$corpus" "$findings"
  echo "==== fuzz $name for ${seconds} s"
  "$build_dir/tests/fuzz/targets/${name}_fuzz" -max_total_time="$seconds" -rss_limit_mb="$rss_mb" \
    -timeout="$input_seconds" -print_final_stats=1 -artifact_prefix="$findings/" "$@" \
    "$corpus" "tests/fuzz/$name" || { status=$?; echo "fuzz: $name found a fault; see $findings" >&2; }
done
exit "$status"
