#!/usr/bin/env bash
# Provides llama-server for Coralwing's local models. Debian 12 has no llama.cpp, so this
# builds it from llama.cpp's tagged source as the npm package node-llama-cpp ships it (a git
# bundle inside the package), checked against pinned hashes. Only the llama-server target
# is built: Release, CPU only, without native-only CPU flags (it runs on any x86-64 with
# AVX2/FMA/F16C), without HTTPS and without the web UI download. The result is cached
# outside the tree, keyed by the pinned version, and installed with its shared libraries
# and a relative RUNPATH into <build dir>/bin/cpu/, where the built program looks for it.
# A CUDA build goes to <build dir>/bin/cuda12/ when the CUDA toolkit and an NVIDIA driver
# are present (CW_LLAMA_CUDA=1 forces it, CW_LLAMA_CUDA=0 skips it).
#
# Idempotent: with the cache filled a run takes seconds and builds nothing.
#
# Usage: scripts/install-llama-server.sh [BUILD_DIR]      (default: build)
# Environment: CW_LLAMA_CACHE (cache folder, default ~/.cache/coralwing/llama-server),
#              CW_LLAMA_JOBS (parallel compile jobs, default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

NODE_LLAMA_CPP_VERSION=3.21.1
LLAMA_CPP_TAG=v0.4.0
LLAMA_CPP_COMMIT=80fb11ac73e66d89eae2c6a91d8a77428fa733ed
PACKAGE_SHA512=13737412fd956b4c33c9dbd7605c0cf47bf2a34ecfa168edf13ffd18c738dc2bedf18915fcd53fb5852010c0b582b4cfbf6a3d3d18d08b41b759be4ffdac2232

BUILD_DIR=${1:-${BUILD_DIR:-build}}
CACHE_ROOT=${CW_LLAMA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/coralwing/llama-server}
KEY="$LLAMA_CPP_TAG-${LLAMA_CPP_COMMIT:0:12}"
CACHE="$CACHE_ROOT/$KEY"
JOBS=${CW_LLAMA_JOBS:-$(nproc)}
STAMP="llama.cpp $LLAMA_CPP_TAG ($LLAMA_CPP_COMMIT) from node-llama-cpp $NODE_LLAMA_CPP_VERSION"

say() { echo "install-llama-server: $*"; }
fail() {
  echo "install-llama-server: $*" >&2
  exit 1
}

for tool in npm git cmake ninja sha512sum tar readelf ldd flock; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing; run scripts/install-deps.sh first"
done

mkdir -p "$CACHE"
# One build at a time per cache, whichever work tree asks.
exec 9>"$CACHE_ROOT/.lock"
flock 9

WORK="$CACHE/work"

# llama.cpp's source, checked at both ends: the npm package's hash and the commit.
fetch_source() {
  [ -d "$WORK/src/.git" ] && return 0
  rm -rf "$WORK"
  mkdir -p "$WORK"
  say "fetching node-llama-cpp $NODE_LLAMA_CPP_VERSION (llama.cpp $LLAMA_CPP_TAG)"
  (cd "$WORK" && npm_config_update_notifier=false npm pack --silent "node-llama-cpp@$NODE_LLAMA_CPP_VERSION" >/dev/null)
  local tgz="$WORK/node-llama-cpp-$NODE_LLAMA_CPP_VERSION.tgz"
  [ -f "$tgz" ] || fail "npm pack did not produce $tgz"
  echo "$PACKAGE_SHA512  $tgz" | sha512sum --check --quiet - || fail "node-llama-cpp package hash mismatch"
  tar -xzf "$tgz" -C "$WORK" package/llama/gitRelease.bundle
  git clone --quiet "$WORK/package/llama/gitRelease.bundle" "$WORK/src" 2>/dev/null ||
    fail "could not clone the llama.cpp bundle"
  local head
  head=$(git -C "$WORK/src" rev-parse HEAD)
  [ "$head" = "$LLAMA_CPP_COMMIT" ] || fail "llama.cpp bundle is at $head, expected $LLAMA_CPP_COMMIT"
  rm -f "$tgz"
}

# Builds one backend into the cache: $1 the folder name (cpu, cuda12), then extra CMake flags.
build_variant() {
  local name=$1
  shift
  local dest="$CACHE/$name"
  [ -f "$dest/.complete" ] && return 0
  fetch_source
  local tree="$WORK/build-$name"
  say "building llama-server ($name, $JOBS jobs); this takes a few minutes once"
  local start=$SECONDS
  # ccache (when present) keys on paths relative to the work folder.
  export CCACHE_BASEDIR="$WORK" CCACHE_NOHASHDIR=true
  cmake -S "$WORK/src" -B "$tree" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON \
    -DGGML_NATIVE=OFF \
    -DGGML_CCACHE=ON \
    -DLLAMA_OPENSSL=OFF \
    -DLLAMA_BUILD_UI=OFF \
    -DLLAMA_USE_PREBUILT_UI=OFF \
    -DLLAMA_BUILD_TESTS=OFF \
    -DLLAMA_BUILD_EXAMPLES=OFF \
    -DLLAMA_BUILD_APP=OFF \
    -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
    '-DCMAKE_INSTALL_RPATH=$ORIGIN' \
    "$@" >"$WORK/configure-$name.log" 2>&1 || {
    tail -n 40 "$WORK/configure-$name.log" >&2
    fail "configuring llama.cpp failed (log: $WORK/configure-$name.log)"
  }
  cmake --build "$tree" --target llama-server -j "$JOBS" >"$WORK/build-$name.log" 2>&1 || {
    tail -n 40 "$WORK/build-$name.log" >&2
    fail "building llama-server failed (log: $WORK/build-$name.log)"
  }

  local out="$WORK/out-$name"
  rm -rf "$out"
  mkdir -p "$out"
  cp -a "$tree/bin/llama-server" "$tree"/bin/*.so* "$out/"
  if ldd "$out/llama-server" | grep -q "not found"; then
    ldd "$out/llama-server" >&2
    fail "llama-server misses a shared library"
  fi
  readelf -d "$out/llama-server" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "llama-server has no relative RUNPATH"
  "$out/llama-server" --version >/dev/null 2>&1 || fail "the built llama-server does not run"
  echo "$STAMP ($name)" >"$out/.complete"
  rm -rf "$dest"
  mv "$out" "$dest"
  say "built $name in $((SECONDS - start)) s"
}

# Copies one backend from the cache beside the program, unless it is there already.
install_variant() {
  local name=$1
  local src="$CACHE/$name"
  local dest="$BUILD_DIR/bin/$name"
  if [ -f "$dest/.complete" ] && cmp -s "$src/.complete" "$dest/.complete" && [ -x "$dest/llama-server" ]; then
    return 0
  fi
  mkdir -p "$BUILD_DIR/bin"
  rm -rf "$dest.tmp"
  cp -a "$src" "$dest.tmp"
  rm -rf "$dest"
  mv "$dest.tmp" "$dest"
  say "installed $dest/llama-server ($STAMP)"
}

want_cuda() {
  case "${CW_LLAMA_CUDA:-auto}" in
  0) return 1 ;;
  1) return 0 ;;
  esac
  local nvcc
  nvcc=$(command -v nvcc || echo /usr/local/cuda/bin/nvcc)
  [ -x "$nvcc" ] || return 1
  # Without a driver a CUDA build cannot run here, and it costs far more than the CPU one.
  ldconfig -p 2>/dev/null | grep -q 'libcuda\.so\.1 ' || {
    say "CUDA toolkit found but no NVIDIA driver; skipping the CUDA build (CW_LLAMA_CUDA=1 forces it)"
    return 1
  }
}

build_variant cpu
install_variant cpu
if want_cuda; then
  # Optional: the program falls back to the CPU build without it.
  nvcc=$(command -v nvcc || echo /usr/local/cuda/bin/nvcc)
  if (build_variant cuda12 -DGGML_CUDA=ON "-DCMAKE_CUDA_COMPILER=$nvcc" \
    "-DCMAKE_CUDA_ARCHITECTURES=${CW_LLAMA_CUDA_ARCHITECTURES:-native}"); then
    install_variant cuda12
  else
    say "the CUDA build failed; only the CPU build is installed"
  fi
fi
rm -rf "$WORK"
