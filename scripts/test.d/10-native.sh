#!/usr/bin/env bash
# The native unit and integration tests, through CTest.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Tests the build gives no timeout of their own get this one.
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" --timeout 900
