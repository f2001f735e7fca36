#!/usr/bin/env bash
# tests/man_page_test.sh MAN_PAGE VERSION: the manual page renders without a
# single warning and names the version it documents.
set -euo pipefail
page=$1 version=$2
warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns about $page:"; echo "$warnings"; exit 1
fi
if ! head -n 1 "$page" | grep -qF "\"logput $version\""; then
  echo "$page does not name version $version in its .TH line"; exit 1
fi
