#!/usr/bin/env bash
# Installs what is missing, then configures and builds into ./build, or into the folder given
# first with the CMake options that follow (scripts/test.sh: build-san -DORVANTA_SANITIZE=ON).
# JOBS sets the number of parallel compile jobs (all cores when unset).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The browser test's node packages, as pinned by its lock file; again only when that changed.
e2e=tests/e2e
if command -v npm >/dev/null 2>&1 && ! cmp -s "$e2e/package-lock.json" "$e2e/node_modules/.installed-lock"; then
  if (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error); then
    cp "$e2e/package-lock.json" "$e2e/node_modules/.installed-lock"
  else
    echo "npm ci failed in $e2e: the browser test will report itself skipped"
    [ -z "${CI:-}" ] || exit 1
  fi
fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_IGNOREOPTIONS='-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=* -DORVANTA_TEST_FIXTURES=*'
BUILD_TYPE="${BUILD_TYPE:-Debug}"
dir="${1:-build}"
shift $(($# > 0 ? 1 : 0))
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "$@" >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}"
