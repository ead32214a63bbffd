#!/usr/bin/env bash
# test-vm.sh [BUILD_DIR]  (make test-vm)
# The test bed's smoke test: the build's vm_smoke program in one guest run per
# scenario, as many at once as there are cores for (at most one per scenario;
# SDVM_JOBS overrides). Prints each failed run's output and a closing count.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build=${1:-build/linux}
program=$build/bin/vm_smoke
[ -x "$program" ] || vm_die "no $program: build first (make build)"

start=$(date +%s%N)
settings=$(bash "$vm_dir/fetch.sh")
eval "$settings"
export SDVM_KERNEL SDVM_INITRD

jobs=${SDVM_JOBS:-$(nproc)}
[ "$jobs" -le ${#vm_scenarios[@]} ] || jobs=${#vm_scenarios[@]}
logs=$(mktemp -d "${TMPDIR:-/tmp}/sdvm-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT
trap 'kill $(jobs -p) 2>/dev/null; exit 130' INT TERM

for scenario in "${vm_scenarios[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  ( code=0
    bash "$vm_dir/run-scenario.sh" "$scenario" "$program" >"$logs/$scenario.log" 2>&1 || code=$?
    echo "$code" >"$logs/$scenario.code" ) &
done
wait

passed=0 failed=0
for scenario in "${vm_scenarios[@]}"; do
  if [ "$(cat "$logs/$scenario.code")" = 0 ]; then
    passed=$((passed + 1))
    tail -n 1 "$logs/$scenario.log"
  else
    failed=$((failed + 1))
    cat "$logs/$scenario.log"
  fi
done
tenths=$(( ($(date +%s%N) - start) / 100000000 ))
echo "test-vm: ${#vm_scenarios[@]} runs, $jobs at once, $((tenths / 10)).$((tenths % 10)) s in all"
echo "test-vm: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
