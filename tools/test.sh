#!/usr/bin/env bash
# Builds the project and runs every test through CTest, then builds the concurrency
# tests (CTest label "concurrency") with the thread sanitizer in build-tsan/ and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh "$@"
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

# Thread-sanitizer run: only the targets of the concurrency tests are built.
cmake -S . -B build-tsan -G Ninja -DLUMETRA_TSAN=ON -DLUMETRA_BUILD_BENCH=OFF
cmake --build build-tsan -j"$(nproc)" --target concurrency_tests
# The allocator tests ask for impossible sizes on purpose: those must fail, not abort.
TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir build-tsan -L concurrency --no-tests=error --output-on-failure -j"$(nproc)" --timeout 600
