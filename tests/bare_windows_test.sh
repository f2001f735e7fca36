#!/usr/bin/env bash
# tests/bare_windows_test.sh LOGPUT_EXE: logput.exe runs on a bare Windows,
# a console program that needs no DLL but the system's own.
set -euo pipefail
headers=$(x86_64-w64-mingw32-objdump -p "$1")
if ! grep -q 'Subsystem.*(Windows CUI)' <<<"$headers"; then
  echo "$1 is no console program"; exit 1
fi
foreign=$(awk '/DLL Name:/ {print $3}' <<<"$headers" | grep -viE '^(kernel32|msvcrt|shell32)\.dll$' || true)
if [ -n "$foreign" ]; then
  echo "$1 needs DLLs Windows does not have: $foreign"; exit 1
fi
