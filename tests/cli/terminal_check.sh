#!/usr/bin/env bash
# storagediag in a real terminal (tmux): the progress bar is redrawn in
# place on one line, no console line of the system breaks it, and an
# escape sequence in a drive's model never reaches the terminal (it would
# set the pane's title). The shell in the pane tells the test that the
# program has ended through tmux's wait-for channel: nothing is timed.
set -euo pipefail
program=${1:?usage: terminal_check.sh STORAGEDIAG}
work=$(mktemp -d)
socket="$work/tmux.socket"
tmux_() { TERM=xterm-256color tmux -S "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

cat >"$work/machine.json" <<'JSON'
{"devices": [{"name": "evil", "model": "Evil\u001b]0;owned\u0007Model", "serial": "S1",
  "pnpDeviceId": "SCSI\\DISK&VEN_EVIL&PROD_MODEL\\4&1&0&000000", "mnemonic": "SATA:0", "diskNumber": 0,
  "selfTest": {"paceMs": 5}}]}
JSON

tmux_ new-session -d -x 120 -y 40 -s check \
  "cd '$work' && '$program' --machine machine.json --history '$work/history.db' test 1; echo \"exit=\$?\"; tmux -S '$socket' wait-for -S ended; read stay"
tmux_ wait-for ended
screen=$(tmux_ capture-pane -p -t check)
title=$(tmux_ display-message -p -t check '#{pane_title}')

fail() { printf 'terminal check: %s\n--- screen ---\n%s\n--- title: %s\n' "$1" "$screen" "$title" >&2; exit 1; }
grep -qx 'exit=0' <<<"$screen" || fail "the test did not pass"
grep -q '^Device:  1  Evil?\]0;owned?Model  (serial S1)$' <<<"$screen" || fail "the model is not shown cleaned"
[ "$title" != owned ] || fail "the model's escape sequence reached the terminal"
bars=$(grep -c '^\[' <<<"$screen" || true)
[ "$bars" = 1 ] || fail "the bar is on $bars lines, not one"
# The last value the bar shows is the last the library handed on: the
# engine's 100 may come after the library saw the engine end, and is then
# not reported. The bar is whole, with a value, on its one line.
grep -qxE '\[[#-]{30}\] +[0-9]+%  Storage - Short DST Test' <<<"$screen" || fail "the bar is not whole"
! grep -q 'In Progress\|Executing' <<<"$screen" || fail "a console line of the system broke the bar"
grep -qx 'Verdict: Storage Test Passed' <<<"$screen" || fail "no verdict"
