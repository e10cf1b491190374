#!/usr/bin/env bash
# Installs what Coralwing needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh --target coralwing
exec ./build/src/coralwing "$@"
