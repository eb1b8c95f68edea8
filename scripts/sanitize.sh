#!/usr/bin/env bash
# Builds every program, test and helper with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-sanitize (or $ZEPHRIN_SANITIZE_BUILD_DIR) and runs the tests there; arguments go to ctest
# (`-R core_` runs some). Any sanitizer report fails the run: the test that met it fails, and so does
# this script, which prints every report at the end, those of children whose output a test swallowed
# among them. ZEPHRIN_BUILD_JOBS and ZEPHRIN_TEST_JOBS set the parallelism (both default to nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${ZEPHRIN_SANITIZE_BUILD_DIR:-build-sanitize}
build_jobs=${ZEPHRIN_BUILD_JOBS:-$(nproc)}
test_jobs=${ZEPHRIN_TEST_JOBS:-$(nproc)}
export PATH="$HOME/.cargo/bin:$PATH"

# The normal build's optimisation without NDEBUG, so that asserts are checked too.
cmake -S . -B "$build_dir" -G Ninja -DZEPHRIN_SANITIZE=ON -DZEPHRIN_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g"
started=$SECONDS
cmake --build "$build_dir" -j "$build_jobs"
built=$SECONDS

# Each of these bounds the memory a sanitized process holds (a server's VmRSS and VmHWM, a job's
# peak), which ASan's shadow memory, redzones and freed-memory quarantine make meaningless; they run
# in the normal build.
excluded=(
  ProtocolBadInput.HugeLineIsSkippedInBoundedMemory
  ProtocolLoad.AClientThatStopsReadingStopsTheServerReadingInBoundedMemory
  node:mcp/code_intel_memory.test.mjs
  ChildRunTest.PeakMemoryIsTheJobsWhileItRuns
  JobTest.PeakMemoryIsTheWholeJobsAtOnce
  SummarizeMetrics.HoldsTheDistinctTimingsNotEveryLine
  LogsHome.ALargeLogIsReadInBoundedMemory
)
exclude_regex="^($(IFS='|'; echo "${excluded[*]}"))\$"

reports=$(realpath -m "$build_dir/sanitizer-reports")
rm -rf "$reports"
mkdir -p "$reports"
common="halt_on_error=1:print_stacktrace=1:log_path=$reports/report"
export ASAN_OPTIONS="$common:detect_leaks=1:abort_on_error=0:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="$common"

status=0
# Everything runs several times slower here, and a few tests wait for servers and timers against
# deadlines set for the normal build: one that fails is run once more. A sanitizer report fails the
# run all the same, below, whichever run of a test met it.
ctest --test-dir "$build_dir" --output-on-failure -j "$test_jobs" --timeout 900 --repeat until-pass:2 \
  -E "$exclude_regex" "$@" || status=$?
tested=$SECONDS

if compgen -G "$reports/report*" > /dev/null; then
  for report in "$reports"/report*; do
    echo "==== $report"
    cat "$report"
  done
  echo "sanitizer reports: $(ls "$reports" | wc -l), in $reports"
  status=1
fi
echo "sanitizer build: $((built - started)) s, tests: $((tested - built)) s"
exit "$status"
