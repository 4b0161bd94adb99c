#!/usr/bin/env bash
# The manual pages: each one formats without a warning, and where its program answers --help,
# the long options of the page's OPTIONS section are exactly those --help lists.
# Usage: manpages_test.sh MAN_DIR PREFIX
set -euo pipefail
man_dir=$1
prefix=$2
failed=0
work=$(mktemp -d /tmp/vt-manpages-XXXXXX)
trap 'rm -rf "$work"' EXIT

long_options() { grep -o -- '--[a-z][a-z0-9-]*' | sort -u; }

for page in "$man_dir"/*.1; do
  name=$(basename "$page" .1)
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "manpages_test: $name(1) formats with warnings:"
    echo "$warnings"
    failed=1
  fi

  program=$prefix/bin/$name
  [ -x "$program" ] || { echo "manpages_test: $name is not installed"; failed=1; continue; }
  # In an empty folder with a home of its own: a program without --help ends (or, for
  # setjet, registers into that home) and shows no usage.
  home=$work/$name
  mkdir -p "$home/empty" "$home/run"
  chmod 700 "$home/run"
  help=$(cd "$home/empty" && HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
    XDG_RUNTIME_DIR=$home/run QT_QPA_PLATFORM=offscreen VT_VTENC_WAIT_MS=0 \
    timeout 30 "$program" --help 2>&1) && status=0 || status=$?
  if [ $status -ne 0 ] || ! grep -q -- '--help' <<<"$help"; then
    echo "manpages_test: $name has no --help yet: its page is not compared"
    continue
  fi
  sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$page" | sed 's/\\-/-/g' | long_options \
    >"$home/page.txt"
  long_options <<<"$help" | grep -vx -- '--help-all' >"$home/help.txt" || true
  if ! diff -u --label "$name(1) OPTIONS" --label "$name --help" "$home/page.txt" \
    "$home/help.txt"; then
    echo "manpages_test: $name(1) and $name --help disagree"
    failed=1
  fi
done
exit $failed
