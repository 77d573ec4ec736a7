# Sourced by the sanitizer and fuzz suites: configures and builds the native
# side with clang, AddressSanitizer (leaks included), UBSan and libFuzzer's
# coverage into $build_dir, and sets the sanitizers' options for what runs next.
# Warnings are the main build's business; clang's own set must not stop this one.
build_dir=${ASAN_BUILD_DIR:-build-asan}
CC=clang-19 CXX=clang++-19 cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARNELLE_SANITIZE=ON -DTARNELLE_BUILD_FUZZERS=ON \
  -DTARNELLE_BUILD_BENCHMARKS=OFF -DTARNELLE_WERROR=OFF >/dev/null
cmake --build "$build_dir"

hardening_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:strict_string_checks=1:check_initialization_order=1
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-19
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$hardening_dir/lsan.supp:print_suppressions=0
