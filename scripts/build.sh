#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [--sanitize] [targets...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build="$root/build-sanitize"
  flags+=(-DTESSALY_SANITIZE=ON -DTESSALY_BENCH=OFF)
fi
if [ ! -f "$build/build.ninja" ]; then
  echo "build: configuring $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
fi
echo "build: compiling in $build"
# Ninja prints one status line per step, which shows progress on a long first build.
cmake --build "$build" -- "$@"
