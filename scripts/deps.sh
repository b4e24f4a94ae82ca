#!/usr/bin/env bash
# Installs the Debian packages the station, its tests and benchmarks need, only those missing.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config ccache clang-format sqlite3 libsqlite3-dev
  qt6-base-dev libqt6sql6-sqlite qt6-httpserver-dev qt6-websockets-dev
  qt6-speech-dev qt6-declarative-dev qt6-speech-flite-plugin qt6-speech-speechd-plugin
  qt6-multimedia-dev qt6-serialport-dev qt6-translations-l10n qcoro-qt6-dev
  libqrencode-dev libxlsxwriter-dev libminizip-dev libssl-dev libsodium-dev
  fonts-noto-cjk xvfb xauth
  wrk poppler-utils zbar-tools socat cups-client desktop-file-utils lld
  chromium fonts-noto-color-emoji
)
# The browser test runs on node: Debian's when none is installed (another one may be).
if ! command -v node >/dev/null 2>&1; then
  PKGS+=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then
  PKGS+=(npm)
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
