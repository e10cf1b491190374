#!/usr/bin/env bash
# Installs what Coralwing needs, builds it and starts it. Without a llama-server where the
# program looks for one (bin/cpu/ or bin/cuda12/ beside it or a parent folder, then PATH),
# it builds one first (scripts/install-llama-server.sh; minutes the first time, then cached).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh --target coralwing
PROGRAM=./build/src/coralwing

llama_server_found() {
  local folder
  folder=$(dirname "$PROGRAM")
  for _ in 1 2 3 4; do
    for candidate in "$folder/bin/cpu/llama-server" "$folder/bin/cuda12/llama-server" "$folder/bin/llama-server"; do
      [ -f "$candidate" ] && return 0
    done
    folder=$(dirname "$folder")
  done
  command -v llama-server >/dev/null 2>&1
}

if ! llama_server_found; then
  ./scripts/install-llama-server.sh build
fi
exec "$PROGRAM" "$@"
