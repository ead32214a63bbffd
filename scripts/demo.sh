#!/usr/bin/env bash
# Runs the demo of a build in a working folder of its own, so that the
# working files the system writes (disk_configuration.xml, result files)
# stay out of the checkout.
set -euo pipefail
build=$(cd "${1:?usage: demo.sh BUILD-DIR}" && pwd)
work="$build/demo-work"
rm -rf "$work" && mkdir -p "$work"
cd "$work"
"$build/bin/storagediag-demo" "${@:2}"
echo "(working files are in $work)"
