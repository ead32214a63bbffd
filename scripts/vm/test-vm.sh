#!/usr/bin/env bash
# test-vm.sh [BUILD_DIR]  (make test-vm)
# The test bed's smoke test: the build's vm_smoke program in one guest run per
# scenario, vm_drives in three of them, vm_pcie (the PCIe link check) in
# healthy and pcie-narrow-link, vm_raid (with Orvath.exe) in raid1-degraded
# and healthy, vm_cli (storagediag itself) in healthy and raid1-degraded,
# vm_self_test (the drives' own self-tests through storagediag) in healthy,
# vm_drive_gone (the NVMe removed after the device list) in healthy,
# vm_tcmu (the project's own drive behind the kernel's SCSI stack) in four
# tcmu guests side by side (the fourth: two history snapshots of a drive
# whose counters grew), and one run that shows a guest's exit code
# other than 0 coming back as it is (a bed that always answered 0 would pass
# every test). As many runs at once as there are cores for (SDVM_JOBS
# overrides). Prints each failed run's output and a closing count, which
# names the runs whose guest was booted once more after a boot that failed
# (run-scenario.sh); SDVM_SUMMARY names a file that gets the count too.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build=${1:-build/linux}
program=$build/bin/vm_smoke
for needed in "$program" "$build/bin/vm_pcie"; do
  [ -x "$needed" ] || vm_die "no $needed: build first (make build)"
done

start=$(date +%s%N)
settings=$(bash "$vm_dir/fetch.sh")
eval "$settings"
export SDVM_KERNEL SDVM_INITRD

# name|exit code expected|run-scenario.sh's arguments (as shell words)
runs=()
for scenario in "${vm_scenarios[@]}"; do runs+=("$scenario|0|$scenario '$program'"); done
# The PCIe link check over the guest's sysfs, where the root port's maximum is set.
for scenario in healthy pcie-narrow-link; do runs+=("vm_pcie-$scenario|0|$scenario '$build/bin/vm_pcie'"); done
# The Linux drives, WMI inventory and device nodes against the guest's disks.
drives=$build/bin/vm_drives
[ -x "$drives" ] || vm_die "no $drives: build first (make build)"
for scenario in healthy io-errors nvme-critical-warning; do runs+=("drives-$scenario|0|$scenario '$drives'"); done
# The md array, the RAID checks and device discovery, Orvath.exe beside it.
raid=$build/bin/vm_raid
[ -x "$raid" ] || vm_die "no $raid: build first (make build)"
for scenario in raid1-degraded healthy; do runs+=("raid-$scenario|0|$scenario '$raid'"); done
# storagediag end to end, the program with Orvath.exe beside vm_cli.
cli=$build/bin/vm_cli
for needed in "$cli" "$build/bin/storagediag.exe"; do [ -x "$needed" ] || vm_die "no $needed: build first (make build)"; done
for scenario in healthy raid1-degraded; do runs+=("cli-$scenario|0|$scenario '$cli'"); done
# The drives' own self-tests through storagediag test, the same programs beside it.
self_test=$build/bin/vm_self_test
[ -x "$self_test" ] || vm_die "no $self_test: build first (make build)"
runs+=("cli-self-test-healthy|0|healthy '$self_test'")
# A drive gone right after the device list: the NVMe removed in the guest.
runs+=("cli-drive-gone-healthy|0|healthy '$build/bin/vm_drive_gone'")
# The project's own drive (tools/tcmu_drive) behind the kernel's SCSI
# stack: its scenarios in three guests side by side; the hung drive (its
# test, smart and list, each bounded by the 20 s SG_IO time-out) in one of
# its own.
tcmu=$build/bin/vm_tcmu
for needed in "$tcmu" "$build/bin/tcmu_drive"; do [ -x "$needed" ] || vm_die "no $needed: build first (make build)"; done
runs+=("tcmu-progress|0|tcmu '$tcmu' '--gtest_filter=*Progress*:*CtrlC*:*SmartOff*'")
runs+=("tcmu-failure|0|tcmu '$tcmu' '--gtest_filter=*Sixty*:*ReturnStatus*:*Removed*:*Simulated*'")
runs+=("tcmu-hang|0|tcmu '$tcmu' '--gtest_filter=*StopsAnswering*'")
# Two snapshots of one drive, its counters grown between them: history,
# metrics and the report on a drive behind the kernel's SCSI stack.
runs+=("tcmu-history|0|tcmu '$tcmu' '--gtest_filter=*GrowBetweenTwoSnapshots*'")
runs+=("exit-code|7|healthy sh -c 'exit 7'")

jobs=${SDVM_JOBS:-$(nproc)}
[ "$jobs" -le ${#runs[@]} ] || jobs=${#runs[@]}
logs=$(mktemp -d "${TMPDIR:-/tmp}/sdvm-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT
trap 'kill $(jobs -p) 2>/dev/null; exit 130' INT TERM

for run in "${runs[@]}"; do
  IFS='|' read -r name _ arguments <<<"$run"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  ( code=0
    eval "set -- $arguments"
    case $name in
      raid-*) export SDVM_BESIDE=$build/bin/Orvath.exe ;;
      cli-*) export SDVM_BESIDE="$build/bin/Orvath.exe $build/bin/storagediag.exe" ;;
      tcmu-*)
        export SDVM_BESIDE="$build/bin/tcmu_drive $vm_dir/guest/tcmu-lun.sh $build/bin/Orvath.exe $build/bin/storagediag.exe"
        export SDVM_TIMEOUT=${SDVM_TIMEOUT:-300}
        ;;
    esac
    bash "$vm_dir/run-scenario.sh" "$@" >"$logs/$name.log" 2>&1 || code=$?
    echo "$code" >"$logs/$name.code" ) &
done
wait

passed=0 failed=0 rebooted=()
for run in "${runs[@]}"; do
  IFS='|' read -r name expected _ <<<"$run"
  code=$(cat "$logs/$name.code")
  # run-scenario.sh's line for a guest that did not boot the first time.
  if grep -q '^vm: [^ ]*: boot failed (' "$logs/$name.log"; then rebooted+=("$name"); fi
  if [ "$code" = "$expected" ]; then
    passed=$((passed + 1))
    grep '^vm: [^ ]*: boot failed (' "$logs/$name.log" | sed "s/^vm: /$name: /" || true
    echo "$name: passed ($(tail -n 1 "$logs/$name.log" | sed 's/^vm: //'))"
  else
    failed=$((failed + 1))
    cat "$logs/$name.log"
    echo "$name: FAILED with exit code $code, not $expected"
  fi
done
tenths=$(( ($(date +%s%N) - start) / 100000000 ))
echo "test-vm: ${#runs[@]} runs, $jobs at once, $((tenths / 10)).$((tenths % 10)) s in all"
if [ ${#rebooted[@]} -eq 0 ]; then boots="every guest booted at the first try"
else boots="${#rebooted[@]} guest(s) booted once more after a failed boot: ${rebooted[*]}"; fi
summary="test-vm: $passed passed, $failed failed; $boots"
echo "$summary"
# make test's closing summary names what happened here too.
[ -z "${SDVM_SUMMARY:-}" ] || echo "${summary#test-vm: }" >"$SDVM_SUMMARY"
[ "$failed" -eq 0 ]
