#!/usr/bin/env bash
# Builds the benchmarks in release mode into ./bench-build and runs them; with an argument,
# only the benchmarks whose name contains it (./bench/run.sh reports).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_IGNOREOPTIONS='-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=* -DORVANTA_TEST_FIXTURES=*'
cmake -S . -B bench-build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build bench-build -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
for b in bench-build/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  [[ "$(basename "$b")" == *"${1:-}"* ]] || continue
  echo "== $(basename "$b")"
  "$b"
done
