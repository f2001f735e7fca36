#!/usr/bin/env bash
# tests/package_test.sh BUILD_DIR VERSION: CPack builds the Debian package;
# it holds the program and its manual page under /usr and nothing else, its
# control fields are filled, and the packaged program runs.
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/logput-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
deb=$work/logput_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no $deb; made:"; ls "$work"; exit 1; }
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sort)
expected=$(printf '%s\n' ./usr/ ./usr/bin/ ./usr/bin/logput ./usr/share/ ./usr/share/man/ \
  ./usr/share/man/man1/ ./usr/share/man/man1/logput.1 | sort)
if [ "$contents" != "$expected" ]; then
  echo "the package holds:"; echo "$contents"; echo "expected:"; echo "$expected"; exit 1
fi
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = logput ] || { echo "Package: $(field Package)"; exit 1; }
[ "$(field Version)" = "$version" ] || { echo "Version: $(field Version)"; exit 1; }
[ "$(field Maintainer)" = "LOGPUT developers" ] || { echo "Maintainer: $(field Maintainer)"; exit 1; }
# The dependencies come from the shared libraries the program links.
field Depends | grep -q 'libc6' || { echo "Depends: $(field Depends)"; exit 1; }
[ -n "$(field Description)" ] || { echo "no Description"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/logput" --version)" = "logput $version" ]
