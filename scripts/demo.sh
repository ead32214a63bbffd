#!/usr/bin/env bash
# The demo on the simulated machine (the built-in one, named as "builtin",
# or the file that STORAGEDIAG_MACHINE names): the device list, a short
# self-test of the first device with its progress, and that drive's SMART
# data log. It runs in a working folder of its own (BUILD-DIR/demo-work), so
# that the working files the system writes stay out of the checkout.
set -euo pipefail
build=$(cd "${1:?usage: demo.sh BUILD-DIR}" && pwd)
machine=${STORAGEDIAG_MACHINE:-builtin}
[ "$machine" = builtin ] || machine=$(realpath -m -- "$machine")  # still found from the working folder
work="$build/demo-work"
rm -rf "$work" && mkdir -p "$work"
cd "$work"

cli() { "$build/bin/storagediag" --machine "$machine" "$@"; }

echo "== storagediag list"
cli list
echo

echo "== storagediag test 1"
status=0
cli test 1 || status=$?
echo "(exit code $status: 0 passed, 1 failed, 2 cancelled, 3 warning, 4 test error, 5 and above could not run: docs/cli.md)"
echo

# The physical drive of the first device, from the list as JSON.
drive=$(cli --json list | sed -n 's/^ *"diskNumber": \([0-9]*\),*$/\1/p' | head -n 1)
if [ -n "$drive" ]; then
  echo "== storagediag smart --drive $drive"
  cli smart --drive "$drive" || true
  echo
fi

echo "(working files are in $work; with --verbose the system's own console lines appear on standard error)"
