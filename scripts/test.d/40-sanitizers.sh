#!/usr/bin/env bash
# The whole native test suite once more, built with clang and run under
# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer; the first
# report ends its test. Of the window tests only the platform's own run here,
# on an X server of their own. The fuzz targets come out of the same build.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source "$root/tests/hardening/sanitizer-build.sh"
# Tests the build gives no timeout of their own get this one.
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 900
