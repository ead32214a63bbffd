#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a long bounded time, as many at
# once as there are jobs, and prints what each reached:
#   fuzz-long.sh FUZZ-BUILD-DIR SECONDS [JOBS]
# Each target starts from its seeds (tests/fuzz/corpus/<name>) and from what
# its earlier long runs found, kept in FUZZ-BUILD-DIR/long-corpus/<name>;
# its output is in FUZZ-BUILD-DIR/long-logs/<name>.log, an input that fails
# in FUZZ-BUILD-DIR/long-logs/<name>-crash-* (or leak-*, timeout-*).
# Inputs worth keeping as seeds can be taken over with libFuzzer's -merge=1.
set -euo pipefail
build=$(cd "${1:?usage: fuzz-long.sh FUZZ-BUILD-DIR SECONDS [JOBS]}" && pwd)
seconds=${2:?usage: fuzz-long.sh FUZZ-BUILD-DIR SECONDS [JOBS]}
jobs=${3:-$(nproc)}
logs="$build/long-logs"
mkdir -p "$logs"

run_one() {
  local program=$1 name=${1##*/fuzz_}
  local corpus="" dictionary=""
  # The seed folder and dictionary the build found for the target.
  # shellcheck disable=SC1090
  source "$build/tests/fuzz/fuzz_$name.inputs"
  local found="$build/long-corpus/$name"
  mkdir -p "$found"
  local args=(-max_total_time="$seconds" -max_len=4096 -print_final_stats=1 -artifact_prefix="$logs/$name-")
  [ -n "$dictionary" ] && args+=(-dict="$dictionary")
  local status=0
  "$program" "${args[@]}" "$found" ${corpus:+"$corpus"} >"$logs/$name.log" 2>&1 || status=$?
  # libFuzzer's last status line: "#runs DONE cov: N ft: N corp: N/size ...".
  local reached
  reached=$(grep -E '^#[0-9]+' "$logs/$name.log" | tail -n 1 | sed -E 's/^#([0-9]+)[[:space:]]+[A-Z]+[[:space:]]+/\1 runs, /')
  if [ "$status" -eq 0 ]; then
    printf '%-24s %s\n' "$name" "$reached"
  else
    printf '%-24s FAILED (%s); see %s\n' "$name" "$status" "$logs/$name.log"
  fi
  return "$status"
}

programs=("$build"/bin/fuzz_*)
[ -x "${programs[0]}" ] || { echo "fuzz-long: no fuzz targets in $build/bin" >&2; exit 1; }
echo "fuzz-long: ${#programs[@]} targets, ${seconds} s each, $jobs at a time"

failed=0
running=0
for program in "${programs[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$program" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
