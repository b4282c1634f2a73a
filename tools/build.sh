#!/usr/bin/env bash
# Configures and builds the project into ./build (extra arguments go to cmake's configure step).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/phase.sh
phase configure cmake -S . -B build -G Ninja "$@"
phase build cmake --build build -j"$(nproc)"
