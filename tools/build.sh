#!/usr/bin/env bash
# Configures and builds the project into ./build (extra arguments go to cmake's configure step and
# override the defaults: the CI build type, without debug information, unity builds and one CTest
# test per test suite; e.g. -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_UNITY_BUILD=OFF
# -DLUMETRA_TEST_PER_SUITE=OFF for a debugging tree).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/phase.sh
phase configure cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=CI -DLUMETRA_UNITY_BUILD=ON -DLUMETRA_TEST_PER_SUITE=ON "$@"
phase build cmake --build build -j"$(nproc)"
