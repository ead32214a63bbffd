#!/usr/bin/env bash
# Runs the test suites of a built tree many times over, several copies at
# once, to show that no test depends on timing: a loaded machine must not
# change one verdict.
#
#   scripts/stress-tests.sh [BUILD_DIR] [COPIES] [ROUNDS]
#
# BUILD_DIR  a built tree (default build/linux: `make build` makes it)
# COPIES     copies running at the same time (default 6)
# ROUNDS     ctest runs in a row per copy (default 15)
#
# Each copy runs in a working context of its own: its own folder for
# temporary files (TMPDIR, which the tests' work folders, the engine's gate
# folders and the .NET runner's folders go under) and its own copy of the
# tree's test lists, so that ctest's logs and the tests' working folders
# are not shared. Every ctest run takes its tests one at a time; the copies
# make the load. Exit code 0 only when every run of every copy passed; the
# logs of failed runs are kept and named.
#
# For whole make test runs on fresh clones beside a load (what CI meets on a
# busy machine), see scripts/fresh-clone-loop.sh; it can use this script as
# its load (-l stress).
set -u

build_dir=${1:-build/linux}
copies=${2:-6}
rounds=${3:-15}

if [[ ! -f "$build_dir/CTestTestfile.cmake" ]]; then
  echo "stress-tests: $build_dir is no built tree (make build makes build/linux)" >&2
  exit 2
fi
build_dir=$(cd "$build_dir" && pwd)

root=$(mktemp -d "${TMPDIR:-/tmp}/storagediag-stress.XXXXXX")
echo "stress-tests: $copies copies x $rounds rounds of ctest in $build_dir; logs in $root"

# One copy: a mirror of the tree's CTestTestfile.cmake files (the tests'
# programs are named by absolute paths, so they run from the build tree;
# their working folders and ctest's Testing/ logs are the mirror's).
run_copy() {
  local copy=$1
  local home="$root/copy-$copy"
  local tests="$home/tree"
  mkdir -p "$home/tmp" "$tests"
  (cd "$build_dir" && find . -name CTestTestfile.cmake -not -path './_deps/*') | while read -r file; do
    mkdir -p "$tests/$(dirname "$file")"
    cp "$build_dir/$file" "$tests/$file"
  done
  local failed=0
  for ((round = 1; round <= rounds; round++)); do
    local log="$home/round-$round.log"
    if (cd "$tests" && TMPDIR="$home/tmp" ctest --output-on-failure >"$log" 2>&1); then
      rm -f "$log"
    else
      failed=$((failed + 1))
      echo "stress-tests: copy $copy, round $round FAILED: $log" >&2
    fi
  done
  echo "$failed" >"$home/failed"
  echo "stress-tests: copy $copy done, $failed of $rounds rounds failed"
}

# The tree's lists of single tests are made anew by the first ctest after a
# build; made here once, before the copies start, so that no copy reads a
# list another is still writing.
(cd "$build_dir" && ctest -N >/dev/null)

started=$(date +%s)
pids=()
for ((copy = 1; copy <= copies; copy++)); do
  run_copy "$copy" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

total=0
for ((copy = 1; copy <= copies; copy++)); do
  total=$((total + $(cat "$root/copy-$copy/failed" 2>/dev/null || echo "$rounds")))
done
seconds=$(($(date +%s) - started))
tests_per_run=$(cd "$build_dir" && ctest -N 2>/dev/null | sed -n 's/^Total Tests: //p')
echo "stress-tests: $((copies * rounds)) ctest runs of ${tests_per_run:-?} tests each," \
  "$total failed, in ${seconds} s"
if ((total == 0)); then
  rm -rf "$root"
  exit 0
fi
exit 1
