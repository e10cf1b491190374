#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every test
# (GUI tests under Xvfb), in parallel. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# The real llama-server for the tests labelled "llama" (built once, then cached).
./scripts/install-llama-server.sh build
./scripts/build.sh
JOBS=${CW_TEST_JOBS:-$(nproc)}
cd build
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --output-on-failure --no-tests=error -j "$JOBS" --timeout 300
