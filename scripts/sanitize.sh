#!/usr/bin/env bash
# The sanitizer road: builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# into ./build-asan and runs the whole suite under Xvfb. Any report fails the run, also one
# from a child process whose exit status no test looks at: reports go to files, and a file
# left in the reports folder is a failure.
#
#   scripts/sanitize.sh            address,undefined; the whole suite
#   scripts/sanitize.sh thread     ThreadSanitizer into ./build-tsan; the thread tests only
#
# Extra arguments go to ctest (e.g. -R ChatWorker). CW_TEST_JOBS sets the parallelism.
# Suppressions (scripts/sanitizers/) name third-party libraries only.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
KIND=address
if [ "${1:-}" = thread ] || [ "${1:-}" = address ]; then
  KIND=$1
  shift
fi
if [ "$KIND" = thread ]; then
  BUILD_DIR=${BUILD_DIR:-build-tsan}
  SANITIZE=thread
else
  BUILD_DIR=${BUILD_DIR:-build-asan}
  SANITIZE=address,undefined
fi
SUPP="$ROOT/scripts/sanitizers"

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# -O1 -g: full stacks in the reports at half the compile time of -O2, which matters on a
# fresh machine where ccache has nothing yet. Configured every time, so an older folder
# takes these settings too.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCORALWING_SANITIZE="$SANITIZE" -DCORALWING_BENCH=OFF > /dev/null
cmake --build "$BUILD_DIR" ${CW_BUILD_JOBS:+-j "$CW_BUILD_JOBS"}
# The real llama-server of the tests labelled "llama" (a copy from the cache ./test.sh filled).
./scripts/install-llama-server.sh "$BUILD_DIR"

REPORTS="$ROOT/$BUILD_DIR/sanitizer-reports"
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# log_path sends every report, a child's included, to REPORTS/<tool>.<program>.<pid>.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:log_path=$REPORTS/asan:log_exe_name=1"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
# UBSan reports abort the process (-fno-sanitize-recover), so they fail the test; beside
# ASan, GCC's UBSan ignores log_path and writes them to stderr.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$SUPP/ubsan.supp"
# wx, GLib and GTK are not built with ThreadSanitizer, so what they synchronise inside
# themselves shows up as races: every report is kept (exitcode 0: a test fails on its
# own checks only) and tsan_triage.py fails the run on those with frames of ours.
# GLib's slice allocator passes freed blocks between threads under locks ThreadSanitizer
# cannot see, so text a worker's Pango shaped and the GUI thread's later use of the same
# block read as races; with plain malloc they do not.
if [ "$KIND" = thread ]; then export G_SLICE=always-malloc; fi
export TSAN_OPTIONS="halt_on_error=0:exitcode=0:second_deadlock_stack=1:history_size=7:log_path=$REPORTS/tsan:log_exe_name=1"

# Half the cores by default: instrumented programs need two to three times the time and
# memory, and timing-sensitive tests should not starve one another.
JOBS=$(( $(nproc) / 2 ))
[ "$JOBS" -ge 2 ] || JOBS=2
CTEST_ARGS=(--output-on-failure --no-tests=error -j "${CW_TEST_JOBS:-$JOBS}" --timeout 600)
if [ "$KIND" = thread ] && [ $# -eq 0 ]; then
  # Workers and cancellation, child processes, the runtime's threads, sign-in and token
  # renewal, the image cache, the new-window listener, posting to windows, the send road
  # and shut-down end to end, and the text shaping workers.
  CTEST_ARGS+=(-R '^(ChatWorker|ToolWorkerTest|SlotWorker|ChildProcess|LocalServerTest|ModelServiceTest|Prewarm|ProtocolProbeTest|ChatGptSignInTest|ChatGptTokensTest|ChatGptAccountsTest|ImageDataUrlTest|NewWindowSignal|PostEventIfAlive|InFlightWorkRegistry|SendRoadTest|AppShutdown|MyAppProcess|TextShapingTest|ShapingWorkersTest)\.')
fi

cd "$BUILD_DIR"
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" ctest "${CTEST_ARGS[@]}" "$@" || status=$?

shopt -s nullglob
reports=("$REPORTS"/*)
if [ "$KIND" = thread ]; then
  echo "sanitize.sh: ${#reports[@]} process(es) with ThreadSanitizer reports" >&2
  [ ${#reports[@]} -eq 0 ] || python3 "$SUPP/tsan_triage.py" "${reports[@]}" >&2 || status=1
elif [ ${#reports[@]} -gt 0 ]; then
  echo "sanitize.sh: ${#reports[@]} sanitizer report(s):" >&2
  for r in "${reports[@]}"; do
    echo "==== $r" >&2
    cat "$r" >&2
  done
  status=1
fi
exit $status
