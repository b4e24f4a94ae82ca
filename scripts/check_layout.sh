#!/usr/bin/env bash
# The core library never includes the screens' code nor QtWidgets: fails and names each file
# that does.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every header that the QtWidgets module installs (QWidget, QDialog, qmessagebox.h...).
widgets_dir=$(ls -d /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets 2>/dev/null | head -n 1 || true)
names='QtWidgets'
if [ -n "$widgets_dir" ]; then
  names+="|$(ls "$widgets_dir" | grep -v '/' | sed 's/\./\\./g' | paste -sd'|')"
fi
bad=$(grep -rnE "^\s*#\s*include\s*(\"app/[^\"]*\"|<(QtWidgets/)?($names)>)" src/core || true)
if [ -n "$bad" ]; then
  echo "src/core must not include src/app or QtWidgets headers:"
  printf '%s\n' "$bad"
  exit 1
fi
echo "layout: src/core includes nothing from src/app or QtWidgets"
