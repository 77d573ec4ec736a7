#!/usr/bin/env bash
# The page: unit tests (Vitest under jsdom), then the browser suite against
# the built dist/ in Debian's chromium. scripts/build.sh has built the page.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
npx vitest run
npm run --silent test:browser
