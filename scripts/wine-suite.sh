#!/usr/bin/env bash
# Runs a command (the Windows build's ctest) inside one wine session:
#   wine-suite.sh WINEPREFIX COMMAND [ARGS...]
# Left alone, every test program would bring wine up and down: wineserver
# and wine's own services (services.exe, rpcss.exe ...) start with the
# program, inherit its output and linger a few seconds after it, and ctest
# waits for them as for the program. Here the server and the services are
# started once, with no output of ours, before the command; the programs
# join them, and at the end (also on failure or interrupt) the session is
# ended, with every process in it.
set -euo pipefail
prefix=${1:?usage: wine-suite.sh WINEPREFIX COMMAND [ARGS...]}
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export STORAGEDIAG_WINEPREFIX=$prefix WINEPREFIX=$prefix WINEDEBUG=-all

bash "$here/wine-run.sh"  # makes the prefix when it is missing
# Waits until the server is gone, so that a session started next never meets
# a server on its way out.
end_session() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
}
end_session  # one left by an earlier run
trap end_session EXIT
trap 'exit 130' INT TERM
# A server that outlives this script (killed hard) still ends a minute after
# its last program.
/usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1
# Without address randomization, as wine-run.sh says why.
setarch "$(uname -m)" --addr-no-randomize /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
"$@"
