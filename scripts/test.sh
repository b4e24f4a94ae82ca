#!/usr/bin/env bash
# Installs, builds and runs every test, then builds the tests of the areas below again with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-san and runs them there (a sanitizer
# report fails its test); exits non-zero on the first failure. JOBS sets the parallel jobs (all cores when unset).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
bash scripts/build.sh
bash scripts/check_layout.sh
bash scripts/check_format.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
bash scripts/build.sh build-san -DORVANTA_SANITIZE=ON \
  "-DORVANTA_SANITIZE_AREAS=shell;data;server;notify;client;orders;kitchen;tables;pos;checkout;cash;print;home;station"
# Not yet clean under the sanitizers: login, start-up, window fit and wizard end with the home
# page's loads still waiting on a main station (their coroutine frames are reported as leaks),
# and start-up, the printer transports, the process runner and the address monitor await a
# signal whose private tag Qt's own header passes as a null reference (UBSan in QCoro's await).
(cd build-san && ctest --output-on-failure -j "$jobs" --timeout 300 \
  -E '^(shell_tst_(login|startup|window_fit|wizard)|print_tst_(print_transports|process_runner)|station_tst_ip_monitor)$')
