#!/usr/bin/env bash
# The whole native test suite once more, built with clang and run under
# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer; the first
# report ends its test. The fuzz targets come out of the same build.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build_dir=${ASAN_BUILD_DIR:-build-asan}

# Warnings are the main build's business; clang's own set must not stop this one.
CC=clang-19 CXX=clang++-19 cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNELLE_SANITIZE=ON -DTARNELLE_BUILD_FUZZERS=OFF \
  -DTARNELLE_BUILD_BENCHMARKS=OFF -DTARNELLE_WERROR=OFF >/dev/null
cmake --build "$build_dir"

source "$root/tests/hardening/sanitizers.env"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
