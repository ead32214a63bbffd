#!/usr/bin/env bash
# Runs a Windows program of the cross-build under wine64, in a wine prefix of
# the build's own (made on first use), with wine's own chatter turned off.
set -euo pipefail
prefix=${STORAGEDIAG_WINEPREFIX:-${TMPDIR:-/tmp}/storagediag-wine-$(id -u)}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Creating a prefix prints harmless notes; keep them out of test output.
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi
exec /usr/lib/wine/wine64 "$@"
