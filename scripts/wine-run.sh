#!/usr/bin/env bash
# Runs a Windows program of the cross-build under wine64, in a wine prefix of
# the build's own, with wine's own chatter turned off. The prefix is made on
# first use, once, under a lock: test programs start in parallel, and one
# that ran while another was still making the prefix would meet a wine that
# is half set up.
set -euo pipefail
prefix=${STORAGEDIAG_WINEPREFIX:-${TMPDIR:-/tmp}/storagediag-wine-$(id -u)}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine maps a page of every Windows process at a fixed address; with the
# kernel's address randomization a new process now and then finds that
# address taken and dies before its first instruction ("failed to map the
# shared user data"), and its CreateProcess fails with ERROR_INTERNAL_ERROR
# (about one start in five thousand here). Wine runs without randomization,
# which its processes and theirs inherit: the layout is the same each time.
unrandomized=(setarch "$(uname -m)" --addr-no-randomize)
if [ ! -f "$WINEPREFIX/.storagediag-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.storagediag-ready" ]; then
    # Making a prefix prints harmless notes; keep them out of test output.
    "${unrandomized[@]}" /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w || true
    touch "$WINEPREFIX/.storagediag-ready"
  fi
  flock -u 9
  exec 9>&-
fi
[ $# -eq 0 ] && exit 0
exec "${unrandomized[@]}" /usr/lib/wine/wine64 "$@"
