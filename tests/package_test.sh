#!/usr/bin/env bash
# tests/package_test.sh BUILD_DIR VERSION: CPack builds the Debian package;
# it holds the program, its manual page, the copyright file and the
# changelog under /usr and nothing else, the pages compressed as Debian
# has them; its control fields are filled, lintian finds nothing to say,
# and the packaged program runs.
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/logput-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
deb=$work/logput_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no $deb; made:"; ls "$work"; exit 1; }
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sort)
expected=$(printf '%s\n' ./usr/ ./usr/bin/ ./usr/bin/logput ./usr/share/ ./usr/share/doc/ \
  ./usr/share/doc/logput/ ./usr/share/doc/logput/changelog.gz ./usr/share/doc/logput/copyright \
  ./usr/share/man/ ./usr/share/man/man1/ ./usr/share/man/man1/logput.1.gz | sort)
if [ "$contents" != "$expected" ]; then
  echo "the package holds:"; echo "$contents"; echo "expected:"; echo "$expected"; exit 1
fi
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = logput ] || { echo "Package: $(field Package)"; exit 1; }
[ "$(field Version)" = "$version" ] || { echo "Version: $(field Version)"; exit 1; }
[ -n "$(field Maintainer)" ] || { echo "no Maintainer"; exit 1; }
# The dependencies come from the shared libraries the program links.
field Depends | grep -q 'libc6' || { echo "Depends: $(field Depends)"; exit 1; }
[ -n "$(field Description)" ] || { echo "no Description"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/logput" --version)" = "logput $version" ]
# The pages are gzip's best, with no name or time in them.
for page in usr/share/man/man1/logput.1.gz usr/share/doc/logput/changelog.gz; do
  gzip -t "$work/root/$page"
  [ "$(od -An -tx1 -j4 -N4 "$work/root/$page" | tr -d ' ')" = 00000000 ] ||
    { echo "$page carries a time stamp"; exit 1; }
done
zcat "$work/root/usr/share/man/man1/logput.1.gz" | cmp - "$(dirname "$0")/../man/logput.1"
# Debian's rules, as lintian checks them: a maintainer's address is all a
# package built here may lack (give one with -DLOGPUT_MAINTAINER=...), and
# the changelog's last line carries it.
suppressed=()
field Maintainer | grep -q '<.*@.*>' ||
  suppressed=(--suppress-tags malformed-contact,syntax-error-in-debian-changelog)
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "${suppressed[@]}" "$deb" 2>/dev/null
else
  echo "lintian is not installed (tools/ensure-deps tests installs it); not checked"
fi
