#!/bin/sh
# ctest's entry to the browser test: without node it is skipped (77), or fails under CI.
if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: node is missing (install: apt-get install nodejs npm; then cd tests/e2e && npm ci)"
  [ -n "$CI" ] && exit 1
  exit 77
fi
exec node "$(dirname "$0")/order_page.test.js" "$@"
