#!/usr/bin/env bash
# tests/windows_zip_test.sh BUILD_DIR: `cpack` in the Windows build makes the
# zip a Windows user downloads: logput.exe, stripped, the README in
# Japanese and English, and the sample batch file, which, its paths edited,
# moves the demo's logs under wine (run by tools/wine-tests, through ctest).
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
work=$(mktemp -d "${TMPDIR:-/tmp}/logput-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -B "$work" >/dev/null)
zip=$work/logput-$version-win64.zip
[ -f "$zip" ] || { echo "no $zip; made:"; ls "$work"; exit 1; }
top=logput-$version-win64
contents=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(printf '%s\n' "$top/README.txt" "$top/logput-sample.bat" "$top/logput.exe" | sort)
if [ "$contents" != "$expected" ]; then
  echo "the zip holds:"; echo "$contents"; echo "expected:"; echo "$expected"; exit 1
fi
unzip -q "$zip" -d "$work"
dir=$work/$top
if x86_64-w64-mingw32-objdump -h "$dir/logput.exe" | grep -q '\.debug_'; then
  echo "logput.exe in the zip carries debug information"; exit 1
fi
# A README for both readers, as Notepad opens it: UTF-8 with its mark, CR LF.
[ "$(head -c 3 "$dir/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ]
grep -q 'ログ' "$dir/README.txt" && grep -q 'LOGPUT takes the logs' "$dir/README.txt"
grep -q 'set "LOGPUT_DRIVE_C=' "$dir/README.txt"
! grep -q $'[^\r]$' "$dir/README.txt" || { echo "README.txt has lines without CR LF"; exit 1; }
! grep -q $'[^\r]$' "$dir/logput-sample.bat" || { echo "the batch file has lines without CR LF"; exit 1; }

# The batch file on the demo, its three paths edited as its comments ask;
# under wine as tools/wine-tests sets it up.
cp -R "$source_dir/examples/demo/." "$work/demo"
drive=$(winepath -w "$work/demo/c")
drive=${drive//\\/\\\\}  # for sed
sed -e "s|^set \"LOGPUT_DRIVE_C=.*|set \"LOGPUT_DRIVE_C=$drive\"\r|" \
    -e "s|^set \"LOG_FOLDER=.*|set \"LOG_FOLDER=$drive\\\\WORK\"\r|" \
    "$dir/logput-sample.bat" >"$dir/run-demo.bat"
out=$(cd "$dir" && wine cmd /c run-demo.bat </dev/null 2>&1 | tr -d '\r')
if [ "$(ls "$work/demo/c/WORK")" != MEMO.TXT ]; then
  echo "the batch file did not move the demo's logs:"; echo "$out"; exit 1
fi
grep -q '4 appends: 4 would work, 0 would fail' <<<"$out" || { echo "$out"; exit 1; }
# One whole copy of the HP log behind a line end, as a move on Linux makes it.
printf '\r\n' | cat - "$source_dir/examples/demo/c/WORK/FORUM.HP" | cmp - "$work/demo/c/LOGS/HP/FHP"
