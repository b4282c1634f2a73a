#!/usr/bin/env bash
# Builds the project and runs every test through CTest, then builds the concurrency
# tests (CTest label "concurrency") with clang and the thread sanitizer in build-tsan/ and runs
# them: the project is built with both compilers Debian ships, at no extra cost; then the tests
# labelled "sanitize" (the CPU path's renders and the engine's node tests) with
# gcc and the address and undefined-behaviour sanitizers in build-sanitize/.
# Extra arguments go to the configure step of build/ (see tools/build.sh for its defaults: the CI
# build type, unity builds and one CTest test per test suite); build-tsan/ takes those three
# settings of build/, and so does build-sanitize/. Each phase prints its wall and CPU time.
# build/ is configured without the benchmarks, which no test runs (a seventh of the build's CPU
# time); -DLUMETRA_BUILD_BENCH=ON among the arguments builds them too.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/phase.sh
tools/build.sh -DLUMETRA_BUILD_BENCH=OFF "$@"
phase tests ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

# Thread-sanitizer run: only the targets of the concurrency tests are built.
setting() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt; }
build_type=$(setting CMAKE_BUILD_TYPE)
per_suite=$(setting LUMETRA_TEST_PER_SUITE)
unity=$(setting LUMETRA_UNITY_BUILD)
phase "tsan configure" cmake -S . -B build-tsan -G Ninja -DLUMETRA_TSAN=ON -DLUMETRA_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" -DLUMETRA_TEST_PER_SUITE="${per_suite:-OFF}" \
  -DLUMETRA_UNITY_BUILD="${unity:-OFF}"
phase "tsan build" cmake --build build-tsan -j"$(nproc)" --target concurrency_tests
# The allocator tests ask for impossible sizes on purpose: those must fail, not abort.
TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1 ${TSAN_OPTIONS:-}" \
  phase "tsan tests" ctest --test-dir build-tsan -L concurrency --no-tests=error --output-on-failure -j"$(nproc)" --timeout 600
# Address- and undefined-behaviour-sanitizer run of the tests labelled "sanitize": only their
# targets are built, in build-sanitize/, with the settings of build/ as above and its compiler, gcc
# (whose intrinsics read their operands through typed pointers, so a misaligned one is found).
phase "sanitize configure" cmake -S . -B build-sanitize -G Ninja -DLUMETRA_SANITIZE_LEAN=ON -DLUMETRA_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" -DLUMETRA_TEST_PER_SUITE="${per_suite:-OFF}" \
  -DLUMETRA_UNITY_BUILD="${unity:-OFF}"
phase "sanitize build" cmake --build build-sanitize -j"$(nproc)" --target sanitize_tests
UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}" \
  phase "sanitize tests" ctest --test-dir build-sanitize -L sanitize --no-tests=error --output-on-failure -j"$(nproc)" --timeout 600
# `times` prints this shell's own CPU time (user, system), then that of its child processes.
echo "== total: ${SECONDS} s wall; CPU time (user, system) of this script, then of its child processes:"
times
