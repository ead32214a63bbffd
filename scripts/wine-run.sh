#!/usr/bin/env bash
# Runs a Windows program of the cross-build under wine64, in a wine prefix of
# the build's own, with wine's own chatter turned off. The prefix is made on
# first use, once, under a lock: test programs start in parallel, and one
# that ran while another was still making the prefix would meet a wine that
# is half set up.
set -euo pipefail
prefix=${STORAGEDIAG_WINEPREFIX:-${TMPDIR:-/tmp}/storagediag-wine-$(id -u)}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.storagediag-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.storagediag-ready" ]; then
    # Making a prefix prints harmless notes; keep them out of test output.
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w || true
    touch "$WINEPREFIX/.storagediag-ready"
  fi
  flock -u 9
  exec 9>&-
fi
[ $# -eq 0 ] && exit 0
exec /usr/lib/wine/wine64 "$@"
