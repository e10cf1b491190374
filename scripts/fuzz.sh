#!/usr/bin/env bash
# The fuzz road: builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) into ./build-fuzz and replays each seed corpus once, as the
# ctest tests labelled "fuzz". No fuzzing: a target that stops compiling, or a seed that
# crashes, fails the run. A fuzzing run by hand starts from the corpus, for example
#   build-fuzz/fuzz/cw_fuzz_agent_reply -max_total_time=1800 -timeout=5 <new folder> fuzz/agent_reply_corpus
# Extra arguments go to ctest; CW_BUILD_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build-fuzz}
./scripts/install-deps.sh # clang and libFuzzer's runtime among the rest

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# -O1: the replay runs each seed once; the compile is most of the time.
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCORALWING_FUZZ=ON -DCORALWING_TESTS=OFF -DCORALWING_BENCH=OFF > /dev/null
# Only the fuzz targets and what they link: the windows are not built here.
mapfile -t TARGETS < <(cmake --build "$BUILD_DIR" --target help | grep -o '^cw_fuzz_[a-z0-9_]*' | sort -u)
[ ${#TARGETS[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz target found" >&2; exit 1; }
cmake --build "$BUILD_DIR" ${CW_BUILD_JOBS:+-j "$CW_BUILD_JOBS"} --target "${TARGETS[@]}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$BUILD_DIR"
ctest -L fuzz --output-on-failure --no-tests=error -j "${CW_TEST_JOBS:-4}" --timeout 600 "$@"
