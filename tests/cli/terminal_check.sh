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

# Ctrl-C typed in the terminal reaches the program alone, not the disk test
# engine it started (which runs in a process group of its own): the
# program decides. The engine is held by its gate (the folder's step files),
# so each Ctrl-C lands while the engine waits: during a test, it cancels the
# test ("cancelled", not "engine failed"); during the device list, the
# configuration run goes on until it is let go, and the program then stops
# before the test. The screen is polled, a limit only for a run gone wrong.
mkdir "$work/gate"
cat >"$work/gated.json" <<JSON
{"engineGate": "$work/gate",
 "devices": [{"name": "ssd", "model": "Kaldra KS870", "serial": "S2",
  "pnpDeviceId": "SCSI\\\\DISK&VEN_KALDRA&PROD_KS870\\\\4&1&0&000000", "mnemonic": "SATA:0", "diskNumber": 0,
  "selfTest": {"progress": [10, 20, 30]}}]}
JSON
steps=0
release() { steps=$((steps + 1)); : >"$work/gate/step-$steps"; }
await_screen() {  # PATTERN: until the pane shows it (at most a minute)
  local limit=$((SECONDS + 60))
  until tmux_ capture-pane -p -t "$session" | grep -q -- "$1"; do
    [ $SECONDS -lt $limit ] || { screen=$(tmux_ capture-pane -p -t "$session"); fail "never saw: $1"; }
    sleep 0.05
  done
}
start_gated() {  # SESSION: the test of the gated machine, in a pane of its own
  session=$1
  tmux_ new-session -d -x 120 -y 40 -s "$session" \
    "cd '$work' && '$program' --machine gated.json --work-dir . test 1; echo \"exit=\$?\"; tmux -S '$socket' wait-for -S $session; read stay"
}
title=
release  # the configuration run's one step
start_gated during-test
await_screen '0%  Storage - Short DST Test'
tmux_ send-keys -t during-test C-c
tmux_ wait-for during-test
screen=$(tmux_ capture-pane -p -t during-test)
grep -qx 'exit=2' <<<"$screen" || fail "Ctrl-C during a test did not end it as cancelled"
grep -qx 'Verdict: Storage Test Cancelled' <<<"$screen" || fail "Ctrl-C during a test: no cancelled verdict"
! grep -q 'engine failed\|left no result file' <<<"$screen" || fail "Ctrl-C during a test was taken for an engine failure"

configuration_running() {  # the engine's configuration run, started in this folder (--work-dir .)
  local pid
  for pid in $(pgrep -f -- '-conf -o:disk_configuration.xml' || true); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$work" ] && return 0
  done
  return 1
}
start_gated during-list
# The configuration run waits at its gate: Ctrl-C now, then let it go.
limit=$((SECONDS + 60))
until configuration_running; do
  [ $SECONDS -lt $limit ] || fail "the configuration run never started"
  sleep 0.05
done
tmux_ send-keys -t during-list C-c
await_screen 'waiting for the device list'
release
tmux_ wait-for during-list
screen=$(tmux_ capture-pane -p -t during-list)
grep -qx 'exit=2' <<<"$screen" || fail "Ctrl-C during the device list did not stop the program as cancelled"
grep -q 'cancelled before the test started' <<<"$screen" || fail "Ctrl-C during the device list: not cancelled before the test"
! grep -q 'engine failed\|could not be started' <<<"$screen" || fail "Ctrl-C during the device list ended the engine"
