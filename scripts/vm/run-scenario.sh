#!/usr/bin/env bash
# run-scenario.sh SCENARIO COMMAND [ARG...]
# Boots the test bed's guest with SCENARIO's devices and runs COMMAND in it;
# returns the command's exit code as the guest reported it.
#
# COMMAND is a program of the host (a path: it is copied into the share with
# the shared libraries ldd finds for it and its dynamic loader, and runs in
# the guest as /host/bin/NAME) or, without a slash, a command of the guest
# (busybox, mdadm). Output goes to the guest's console: the command's part of
# it is printed here (without the kernel's messages), and the whole console
# when the run fails.
#
# Scenarios: every one has two SATA disks on q35's AHCI controller and one
# NVMe controller behind a PCIe root port; then
#   healthy                 nothing more
#   nvme-critical-warning   the NVMe health log's critical warning is set
#                           (SDVM_CRITICAL_WARNING, default 2: temperature)
#   raid1-degraded          the guest makes an md raid1 of the two SATA disks
#                           and fails the second one (guest/raid1-degraded.pre.sh)
#   pcie-narrow-link        the root port allows 8 GT/s x4, above the 2.5 GT/s
#                           x1 link of the NVMe controller
#   io-errors               reads of sector 2048 of the second SATA disk fail
#
# What the qemu command line sets reaches the command as environment
# variables (from /host/vm.env), so that a test compares what it reads from
# the devices with them: SDVM_SCENARIO, SDVM_SATA{0,1}_{SERIAL,MODEL,WWN,
# FIRMWARE}, SDVM_NVME0_SERIAL, SDVM_NVME0_CRITICAL_WARNING,
# SDVM_PORT_MAX_SPEED, SDVM_PORT_MAX_WIDTH, SDVM_RAID_FAILED_SERIAL,
# SDVM_IO_ERROR_SERIAL, SDVM_IO_ERROR_SECTOR. Serials differ from run to run.
#
# Settings (environment): SDVM_TIMEOUT (seconds a boot, default 240), SDVM_BESIDE
# (more host files for the program's folder, e.g. the programs it starts;
# shared libraries among them, such as those loaded with dlopen, go to lib/),
# SDVM_KEEP=1 (keep the run's folder), SDVM_VERBOSE=1 (print the whole
# console), SDVM_KERNEL and SDVM_INITRD (skip fetch.sh; test-vm.sh sets them).
#
# A guest that does not come as far as the command (a kernel panic at boot,
# qemu's end or the time limit before /init began it) is booted once more,
# from fresh disks; the first boot's console is printed and a line
# "vm: SCENARIO: boot failed (why) ...; booting once more" says so, and the
# closing line ends in "at the second boot". A guest that began the command
# is never run again.
#
# Exit code: the command's; 125 when the guest did not run it to the end
# (set-up failed, qemu failed or timed out, or it did not boot twice), 2 for
# a wrong call.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() { echo "usage: run-scenario.sh SCENARIO COMMAND [ARG...] (scenarios: ${vm_scenarios[*]})" >&2; exit 2; }
[ $# -ge 2 ] || usage
scenario=$1
shift
case " ${vm_scenarios[*]} " in *" $scenario "*) ;; *) usage ;; esac

if [ -z "${SDVM_KERNEL:-}" ] || [ -z "${SDVM_INITRD:-}" ]; then
  settings=$(bash "$vm_dir/fetch.sh") || exit 125
  eval "$settings"
fi

run=$(mktemp -d "${TMPDIR:-/tmp}/sdvm-$scenario.XXXXXX")
qemu_pid=
# shellcheck disable=SC2317 # run by the traps
cleanup() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
  if [ "${SDVM_KEEP:-0}" = 1 ]; then vm_log "run folder kept: $run"; else rm -rf "$run"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

share=$run/share
mkdir -p "$share/work"

# quote WORD...: the words as single-quoted shell words, for the guest's sh.
quote() {
  local w out=()
  for w in "$@"; do out+=("'${w//\'/\'\\\'\'}'"); done
  echo "${out[*]}"
}

# share_program FILE: FILE into the share's bin/ (lib/ for a shared library),
# the libraries it needs into lib/.
share_program() {
  local file=$1 lib interp
  mkdir -p "$share/bin" "$share/lib"
  case ${file##*/} in
    *.so | *.so.*) cp -L "$file" "$share/lib/" ;;
    *) cp -L "$file" "$share/bin/" ;;
  esac
  if ldd "$file" >/dev/null 2>&1; then
    while IFS= read -r lib; do
      [ -e "$share/lib/${lib##*/}" ] || cp -L "$lib" "$share/lib/"
    done < <(ldd "$file" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
    interp=$(readelf -l "$file" 2>/dev/null | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
    [ -z "$interp" ] || [ -f "$share/interp" ] || echo "$interp" >"$share/interp"
    if ldd "$file" | grep -q 'not found'; then
      vm_die "$file: libraries not found: $(ldd "$file" | grep 'not found' | tr -d '\t' | tr '\n' ' ')"
    fi
  fi
}

if [[ $1 == */* ]]; then
  [ -f "$1" ] || { echo "run-scenario: no program $1" >&2; exit 2; }
  share_program "$1"
  program=/host/bin/${1##*/}
  shift
  quote "$program" "$@" >"$share/command"
else
  quote "$@" >"$share/command"
fi
for f in ${SDVM_BESIDE:-}; do
  [ -f "$f" ] || { echo "run-scenario: no file $f (SDVM_BESIDE)" >&2; exit 2; }
  share_program "$f"
done

# The devices' identities. A serial of its own for each run shows that a
# test reads them from the devices.
tag=$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
wwn_low=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
sata0_serial=SDVM-A-$tag sata0_model="STORAGEDIAG VM SATA DISK A" sata0_wwn=0x5000c500$wwn_low sata0_fw=SDVM0A
sata1_serial=SDVM-B-$tag sata1_model="STORAGEDIAG VM SATA DISK B" sata1_wwn=0x5000c501$wwn_low sata1_fw=SDVM0B
nvme0_serial=SDVM-N-$tag
critical_warning=0
# A healthy link runs at what the root port allows (qemu's own default for
# the port, 16 GT/s x32, would show as a narrowed link).
port_speed=2.5 port_width=1
raid_failed='' io_error_serial='' io_error_sector=''

sata1_drive=file=$run/sata1.raw
case $scenario in
  nvme-critical-warning) critical_warning=${SDVM_CRITICAL_WARNING:-2} ;;
  raid1-degraded) raid_failed=$sata1_serial ;;
  pcie-narrow-link) port_speed=8.0 port_width=4 ;;
  io-errors)
    io_error_serial=$sata1_serial io_error_sector=2048
    printf '[inject-error]\nevent = "read_aio"\nerrno = "5"\nsector = "%s"\n' "$io_error_sector" >"$run/blkdebug.conf"
    sata1_drive=file=blkdebug:$run/blkdebug.conf:$run/sata1.raw
    ;;
esac
[ ! -f "$vm_dir/guest/$scenario.pre.sh" ] || cp "$vm_dir/guest/$scenario.pre.sh" "$share/pre.sh"

{
  echo "SDVM_SCENARIO='$scenario'"
  echo "SDVM_SATA0_SERIAL='$sata0_serial'"
  echo "SDVM_SATA0_MODEL='$sata0_model'"
  echo "SDVM_SATA0_WWN='$sata0_wwn'"
  echo "SDVM_SATA0_FIRMWARE='$sata0_fw'"
  echo "SDVM_SATA1_SERIAL='$sata1_serial'"
  echo "SDVM_SATA1_MODEL='$sata1_model'"
  echo "SDVM_SATA1_WWN='$sata1_wwn'"
  echo "SDVM_SATA1_FIRMWARE='$sata1_fw'"
  echo "SDVM_NVME0_SERIAL='$nvme0_serial'"
  echo "SDVM_NVME0_CRITICAL_WARNING='$critical_warning'"
  echo "SDVM_PORT_MAX_SPEED='$port_speed'"
  echo "SDVM_PORT_MAX_WIDTH='$port_width'"
  echo "SDVM_RAID_FAILED_SERIAL='$raid_failed'"
  echo "SDVM_IO_ERROR_SERIAL='$io_error_serial'"
  echo "SDVM_IO_ERROR_SECTOR='$io_error_sector'"
} >"$share/vm.env"

# Fresh disks for each boot: qemu locks its disk files, and md superblocks
# would outlive a run in a reused one.
make_disks() {
  for d in sata0 sata1 nvme0; do rm -f "$run/$d.raw"; truncate -s 64M "$run/$d.raw"; done
}

speed=${port_speed%.0}
port=pcie-root-port,id=rp1,bus=pcie.0,chassis=1,slot=1,x-speed=${speed/./_},x-width=$port_width
nvme=nvme,id=nvme0,bus=rp1,serial=$nvme0_serial
[ "$critical_warning" = 0 ] || nvme+=",smart_critical_warning=$critical_warning"

# shellcheck disable=SC2054 # commas inside qemu's option values
qemu=(qemu-system-x86_64 -accel tcg -machine q35 -cpu max -m 512 -smp 1
  -display none -no-reboot -nodefaults
  -serial "file:$run/console.log" -serial "file:$run/result.log"
  -kernel "$SDVM_KERNEL" -initrd "$SDVM_INITRD"
  -append "console=ttyS0 quiet panic=-1 $vm_boot_args sdvm_sd=2 sdvm_nvme=1"
  -drive "file=$run/sata0.raw,format=raw,if=none,id=d0"
  -device "ide-hd,bus=ide.0,drive=d0,serial=$sata0_serial,model=$sata0_model,wwn=$sata0_wwn,ver=$sata0_fw"
  -drive "$sata1_drive,format=raw,if=none,id=d1"
  -device "ide-hd,bus=ide.1,drive=d1,serial=$sata1_serial,model=$sata1_model,wwn=$sata1_wwn,ver=$sata1_fw"
  -device "$port"
  -drive "file=$run/nvme0.raw,format=raw,if=none,id=n0"
  -device "$nvme" -device nvme-ns,drive=n0,bus=nvme0,nsid=1
  -virtfs "local,path=$share,mount_tag=host,security_model=none,id=host")

timeout_s=${SDVM_TIMEOUT:-240}
console() { tr -d '\r' 2>/dev/null <"$run/console.log" || true; }
print_console() {
  echo "---- guest console ($scenario${1:+, $1}) ----" >&2
  console >&2
  if [ -s "$run/qemu.log" ]; then echo "---- qemu ----" >&2; cat "$run/qemu.log" >&2; fi
  echo "----" >&2
}

# boot: one run of the guest, from fresh disks. Sets result (the guest's
# EXIT_CODE= or INIT_ERROR= line, or empty), elapsed, and unbooted: why
# the guest never came as far as the command (a kernel panic, qemu's end or
# the time limit before /init began it), empty when it did or said why not.
boot() {
  local start tenths qemu_code=0
  make_disks
  rm -rf "$share/work" "$run/console.log" "$run/result.log" "$run/qemu.log"
  mkdir -p "$share/work"
  start=$(date +%s%N)
  timeout --kill-after=5 "$timeout_s" "${qemu[@]}" >"$run/qemu.log" 2>&1 &
  qemu_pid=$!
  wait "$qemu_pid" || qemu_code=$?
  qemu_pid=
  tenths=$(( ($(date +%s%N) - start) / 100000000 ))
  elapsed=$((tenths / 10)).$((tenths % 10))
  result=$(tr -d '\r' 2>/dev/null <"$run/result.log" | grep -a -m1 -E '^(EXIT_CODE|INIT_ERROR)=' || true)
  unbooted=
  [ -z "$result" ] || return 0
  if [ "$qemu_code" = 124 ] || [ "$qemu_code" = 137 ]; then what="timed out after $timeout_s s"
  else what="qemu ended ($qemu_code) without the guest's exit code"; fi
  console | grep -q '^sdvm: command begins' && return 0
  unbooted=$(console | grep -a -m1 -o 'Kernel panic - not syncing: .*' || true)
  unbooted=${unbooted:-$what before the command began}
}

# A guest that does not boot is booted once more, and says so: under
# software emulation on a loaded host, a boot can fail for the host's
# timing alone (vm_boot_args in lib.sh takes away the known cause). A
# guest that came as far as the command is never run again.
boot
boots=1
if [ -n "$unbooted" ]; then
  print_console "first boot"
  vm_log "$scenario: boot failed ($unbooted) after ${elapsed} s; booting once more"
  boot
  boots=2
fi
at=
[ "$boots" = 1 ] || at="; at the second boot"

case $result in
  EXIT_CODE=*)
    code=${result#EXIT_CODE=}
    if [ "${SDVM_VERBOSE:-0}" = 1 ] || [ "$code" != 0 ]; then
      print_console
    else
      # The command's own lines; the kernel's (io-errors has many) stay in the console.
      console | sed -n '/^sdvm: command begins/,/^sdvm: command ends/{/^sdvm: command /d;/^\[ *[0-9]*\.[0-9]*\] /d;p}'
    fi
    vm_log "$scenario: exit code $code (${elapsed} s$at)"
    exit "$code"
    ;;
  INIT_ERROR=*) what="the guest's set-up failed: ${result#INIT_ERROR=}" ;;
  *) [ -z "$unbooted" ] || what="boot failed again ($unbooted)" ;;
esac
print_console
vm_log "$scenario: $what (${elapsed} s$at)"
exit 125
