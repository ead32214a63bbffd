#!/usr/bin/env bash
# Runs CI's own command (.ci/run: make test with CI=true) on fresh clones,
# again and again, with a load beside it, and counts the runs that passed:
# what a busy CI machine meets, shown on this one.
#
#   scripts/fresh-clone-loop.sh [-n RUNS] [-b BRANCH] [-l LOAD] [SOURCE]
#
# SOURCE  the repository to clone (default: the one this script is in)
# RUNS    fresh clones, one after another (default 10)
# BRANCH  the branch each clone checks out (default main)
# LOAD    what runs beside every make test, from the first run to the last:
#           build     (default) a tree of its own built from nothing over and
#                     over (ccache off, all cores), as a parallel build loads
#                     a CI machine
#           stress    scripts/stress-tests.sh over the Linux tree of this
#                     checkout (build/linux: make build first), in rounds
#           busy:N    N busy loops
#           none      nothing
#
# Each clone goes to a temporary folder of its own and is removed after its
# run; the output of each run is kept (a failed run's clone too), and the
# end prints one line per run (the commit it ran, its "make test: N passed, N failed" line and
# the guests booted once more) and the count. Exit code 0 only when every
# run passed.
set -u

runs=10 branch=main load=build
while getopts "n:b:l:" option; do
  case $option in
    n) runs=$OPTARG ;;
    b) branch=$OPTARG ;;
    l) load=$OPTARG ;;
    *) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source=${1:-$here}

root=$(mktemp -d "${TMPDIR:-/tmp}/storagediag-clones.XXXXXX")
echo "fresh-clone-loop: $runs runs of .ci/run on fresh clones of $source ($branch), load: $load; logs in $root"

# The load, in a process group of its own (job control gives it one) so
# that it ends whole, with what it started.
load_pid=
case $load in
  none | build | busy:[0-9]*) ;;
  stress)
    [ -f "$here/build/linux/CTestTestfile.cmake" ] ||
      { echo "fresh-clone-loop: the stress load needs $here/build/linux (make build)" >&2; exit 2; } ;;
  *) echo "fresh-clone-loop: unknown load $load" >&2; exit 2 ;;
esac
run_load() {
  case $load in
    build)
      git clone -q --branch "$branch" "$source" "$root/load-clone" || return 1
      cd "$root/load-clone" || return 1
      bash scripts/install-deps.sh
      while :; do
        rm -rf build/load
        bash scripts/configure-tree.sh build/load -DCMAKE_BUILD_TYPE=RelWithDebInfo
        CCACHE_DISABLE=1 cmake --build build/load -j "$(nproc)"
      done ;;
    stress) while :; do bash "$here/scripts/stress-tests.sh" "$here/build/linux" 4 5; done ;;
    busy:*)
      for ((i = 0; i < ${load#busy:}; i++)); do (while :; do :; done) & done
      wait ;;
  esac
}
stop_load() {
  [ -n "$load_pid" ] || return 0
  kill -TERM -- "-$load_pid" 2>/dev/null
  wait "$load_pid" 2>/dev/null
  load_pid=
}
trap stop_load EXIT
trap 'exit 130' INT TERM
if [ "$load" != none ]; then
  set -m
  run_load >"$root/load.log" 2>&1 &
  load_pid=$!
  set +m
fi

# Crashes the tests did not see (a child that died of a signal while its
# test looked elsewhere) still reach the kernel's log.
crashes() { dmesg 2>/dev/null | grep -c -E ' segfault at | trap .* ip ' ; }

started=$(date +%s)
passed=0 failed=0 lines=()
for ((run = 1; run <= runs; run++)); do
  clone=$root/clone-$run log=$root/run-$run.log
  run_start=$(date +%s) commit= crashes_before=$(crashes)
  if git clone -q --branch "$branch" "$source" "$clone" >"$log" 2>&1 &&
     commit=$(git -C "$clone" rev-parse --short HEAD) &&
     (cd "$clone" && bash .ci/run) >>"$log" 2>&1; then
    outcome=passed
    passed=$((passed + 1))
    rm -rf "$clone"
  else
    outcome=FAILED
    failed=$((failed + 1))
  fi
  count=$(grep -E '^make test: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  rebooted=$(grep -c ': boot failed (' "$log")
  crashed=$(($(crashes) - crashes_before))
  lines+=("run $run ($commit): $outcome in $(($(date +%s) - run_start)) s (${count:-no suite count}; guests booted once more: $rebooted; crashes in the kernel's log: $crashed)")
  echo "fresh-clone-loop: ${lines[-1]}"
done
stop_load

echo "fresh-clone-loop: $runs runs in $(($(date +%s) - started)) s, load: $load"
printf 'fresh-clone-loop:   %s\n' "${lines[@]}"
echo "fresh-clone-loop: $passed passed, $failed failed"
rm -rf "$root/load-clone"
[ "$failed" -eq 0 ]
