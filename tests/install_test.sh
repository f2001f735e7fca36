#!/usr/bin/env bash
# tests/install_test.sh BUILD_DIR VERSION: `cmake --install --strip` into a
# fresh prefix puts the program, stripped, its manual page, the copyright
# file and the changelog there, and nothing else.
set -euo pipefail
build=$1 version=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/logput-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
installed=$(cd "$prefix" && find . ! -type d | sort)
expected=$(printf '%s\n' ./bin/logput ./share/doc/logput/changelog.gz ./share/doc/logput/copyright \
  ./share/man/man1/logput.1.gz | sort)
if [ "$installed" != "$expected" ]; then
  echo "installed:"; echo "$installed"; echo "expected:"; echo "$expected"; exit 1
fi
[ "$("$prefix/bin/logput" --version)" = "logput $version" ]
file "$prefix/bin/logput" | grep -q ', stripped' || { file "$prefix/bin/logput"; exit 1; }
