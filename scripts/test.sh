#!/usr/bin/env bash
# Installs, builds and runs every test, then builds the suite again with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-san and runs it there (a sanitizer report fails its test);
# exits non-zero on the first failure. JOBS sets the parallel jobs (all cores when unset).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
bash scripts/build.sh
bash scripts/check_layout.sh
bash scripts/check_format.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
bash scripts/build.sh build-san -DORVANTA_SANITIZE=ON
(cd build-san && ctest --output-on-failure -j "$jobs" --timeout 300)
