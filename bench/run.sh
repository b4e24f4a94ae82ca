#!/usr/bin/env bash
# Builds the benchmarks in Release into ./bench-build and runs each one; they print figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B bench-build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=()
for src in bench/bench_*.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if ((${#targets[@]} == 0)); then echo "no benchmarks"; exit 0; fi
cmake --build bench-build -j "$(nproc)" --target "${targets[@]}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
status=0
for t in "${targets[@]}"; do
  echo "== $t"
  ./bench-build/bench/"$t" || status=1
done
exit $status
