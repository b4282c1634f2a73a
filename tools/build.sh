#!/usr/bin/env bash
# Configures and builds the project into ./build (extra arguments go to cmake's configure step and
# override the defaults: the CI build type, without debug information, unity builds and one CTest
# test per test suite; e.g. -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_UNITY_BUILD=OFF
# -DLUMETRA_TEST_PER_SUITE=OFF for a debugging tree).
# `--target NAME` (repeatable, before the cmake options) builds only those targets and what they
# need instead of everything, e.g. `--target lumetra_cornellbox` for the sample program with the
# library and the engine plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/phase.sh
targets=()
while [ $# -gt 0 ] && [ "$1" = "--target" ]; do
  if [ $# -lt 2 ] || [ -z "$2" ]; then
    echo "tools/build.sh: --target needs a target name" >&2
    exit 2
  fi
  targets+=(--target "$2")
  shift 2
done
phase configure cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=CI -DLUMETRA_UNITY_BUILD=ON -DLUMETRA_TEST_PER_SUITE=ON "$@"
phase build cmake --build build -j"$(nproc)" "${targets[@]}"
