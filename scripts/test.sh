#!/usr/bin/env bash
# Installs, builds and runs every test, then builds every test again with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-san and runs them all there (a sanitizer report fails its
# test); exits non-zero on the first failure. JOBS sets the parallel jobs (all cores when unset).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
bash scripts/build.sh
bash scripts/check_layout.sh
bash scripts/check_format.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
bash scripts/build.sh build-san -DORVANTA_SANITIZE=ON -DORVANTA_SANITIZE_AREAS=
# The whole suite again under the sanitizers: any report fails its test (undefined behaviour
# except the one tests/ubsan.supp lays on Qt's private signal tag; leaks except those
# tests/lsan.supp lays on system libraries).
(cd build-san && ctest --output-on-failure -j "$jobs" --timeout 300)
