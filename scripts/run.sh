#!/usr/bin/env bash
# Installs, builds and starts the station (standalone, data in build/src/data, HTTP on 8080).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/src/orvanta "$@"
