#!/usr/bin/env bash
# Every tracked C++ file is laid out as .clang-format says; to mend one:
# clang-format-19 -i FILE.
set -euo pipefail
cd "$(dirname "$0")/../.."
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-19 --dry-run --Werror
echo "format: $(git ls-files '*.cpp' '*.hpp' | wc -l) files checked"
