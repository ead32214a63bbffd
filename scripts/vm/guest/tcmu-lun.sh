#!/bin/sh
# tcmu-lun.sh up N SCENARIO LOG | down N
# One drive of the project's own (tools/tcmu_drive) behind the kernel's
# SCSI stack, made and unmade through configfs alone (no targetcli), in the
# guest of the tcmu scenario (its pre-step loaded the modules and mounted
# configfs):
#
#   core/user_1/driveN          a TCMU device (TCM user backend), its ring
#                               served by tcmu_drive over /dev/uio*
#   loopback/naa.W/tpgt_1       the loopback fabric's target, with an I_T
#                               nexus (a SCSI host of its own) and
#     lun/lun_0/driveN          the LUN: linking it adds the SCSI disk
#
# up: starts tcmu_drive (beside this script) with SCENARIO and the command
# log LOG, waits until it serves the device, links the LUN and waits for
# the disk; prints the disk's kernel name (sdX). tcmu_drive is given the
# LUN's link and folder to remove for the scenario's removal mid-test.
# down: unlinks the LUN, removes the fabric's and the backstore's entries
# and ends tcmu_drive. TCMU_CMD_TIME_OUT (seconds) sets the backend's own
# command time-out before the device is enabled (the kernel's default: 30);
# task management notes go into the ring (attrib/tmr_notification).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cfs=/sys/kernel/config/target
n=${2:?usage: tcmu-lun.sh up N SCENARIO LOG | down N}
name=drive$n
core=$cfs/core/user_1/$name
wwn=naa.50014055e0$(printf %06x "$n")
initiator=naa.50014055e1$(printf %06x "$n")
tpg=$cfs/loopback/$wwn/tpgt_1
lun=$tpg/lun/lun_0
run=/tmp/tcmu-$name

# wait_for TENTHS TEST...: polls TEST every 0.1 s.
wait_for() {
  tries=$1
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    usleep 100000
  done
}

case $1 in
  up)
    scenario=${3:?} log=${4:?}
    mkdir -p "$run" "$core"
    echo -n "dev_config=storagediag/$name,dev_size=$((32768 * 512))" >"$core/control"
    [ -z "${TCMU_CMD_TIME_OUT:-}" ] || echo "$TCMU_CMD_TIME_OUT" >"$core/attrib/cmd_time_out"
    # Task management (an initiator's ABORT TASK, a LUN reset) into the
    # ring, so that the drive logs it and ends the commands it names.
    echo 1 >"$core/attrib/tmr_notification"
    echo 1 >"$core/enable"
    "$here/tcmu_drive" --device "$name" --scenario "$scenario" --log "$log" \
      --remove "$lun/$name" --remove "$lun" </dev/null >/dev/null 2>"$run/stderr" &
    echo $! >"$run/pid"
    serving() { grep -q "serving" "$run/stderr" || { kill -0 "$(cat "$run/pid")" 2>/dev/null || exit 1; false; }; }
    wait_for 100 serving || { cat "$run/stderr" >&2; exit 1; }
    mkdir -p "$lun"
    echo "$initiator" >"$tpg/nexus"
    ln -s "$core" "$lun/$name"
    # The SCSI address of the fabric's host: H:C:T, the LUN 0.
    address=$(cat "$tpg/address")
    disk() { ls "/sys/bus/scsi/devices/$address:0/block" 2>/dev/null | grep -q .; }
    wait_for 100 disk || { echo "tcmu-lun: no disk at $address:0" >&2; exit 1; }
    ls "/sys/bus/scsi/devices/$address:0/block"
    ;;
  down)
    [ ! -L "$lun/$name" ] || rm "$lun/$name"
    [ ! -d "$lun" ] || rmdir "$lun"
    [ ! -d "$tpg" ] || rmdir "$tpg"
    [ ! -d "$cfs/loopback/$wwn" ] || rmdir "$cfs/loopback/$wwn"
    if [ -f "$run/pid" ]; then
      kill "$(cat "$run/pid")" 2>/dev/null || true
      gone() { ! kill -0 "$(cat "$run/pid")" 2>/dev/null; }
      wait_for 50 gone || true
    fi
    [ ! -d "$core" ] || rmdir "$core"
    rm -rf "$run"
    ;;
  *) echo "usage: tcmu-lun.sh up N SCENARIO LOG | down N" >&2; exit 2 ;;
esac
