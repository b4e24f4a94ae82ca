#!/usr/bin/env bash
# Installs, builds and runs every test, then builds every test again with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-san and runs them all there (a sanitizer report fails its
# test); exits non-zero on the first failure. Both builds treat compiler warnings as errors.
# JOBS sets the parallel jobs (all cores when unset).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
bash scripts/build.sh build -DORVANTA_WERROR=ON
bash scripts/check_layout.sh
bash scripts/check_format.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
bash scripts/build.sh build-san -DORVANTA_WERROR=ON -DORVANTA_SANITIZE=ON -DORVANTA_SANITIZE_AREAS=
# The whole suite again under the sanitizers: any report fails its test (undefined behaviour
# except the one tests/ubsan.supp lays on Qt's private signal tag; leaks except those
# tests/lsan.supp lays on system libraries).
# LeakSanitizer's own tracer now and then crashes while it stops the threads to look for leaks
# ("Tracer caught signal", after every test function passed): that says nothing of the program,
# so a run that met it runs its failed tests once more. Any other failure fails at once.
if ! (cd build-san && ctest --output-on-failure -j "$jobs" --timeout 300 2>&1 | tee ctest-san.log); then
    grep -q "Tracer caught signal" build-san/ctest-san.log
    (cd build-san && ctest --rerun-failed --output-on-failure --timeout 300)
fi
