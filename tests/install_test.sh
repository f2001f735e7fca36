#!/usr/bin/env bash
# tests/install_test.sh BUILD_DIR VERSION: `cmake --install` into a fresh
# prefix puts the program and its manual page there, and nothing else.
set -euo pipefail
build=$1 version=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/logput-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . ! -type d | sort)
expected=$'./bin/logput\n./share/man/man1/logput.1'
if [ "$installed" != "$expected" ]; then
  echo "installed:"; echo "$installed"; echo "expected:"; echo "$expected"; exit 1
fi
[ "$("$prefix/bin/logput" --version)" = "logput $version" ]
