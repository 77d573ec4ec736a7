#!/usr/bin/env bash
# The page: the hooks lint (effects' dependency lists), unit tests (Vitest
# under jsdom), then the browser suite against the built dist/ in Debian's
# chromium. scripts/build.sh has built the page.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
npm run --silent lint
npx vitest run
npm run --silent test:browser
