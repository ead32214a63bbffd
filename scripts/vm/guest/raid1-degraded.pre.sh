# shellcheck shell=sh
# The raid1-degraded scenario's pre-step, run by the guest's /init (busybox
# sh): an md raid1 of the two SATA disks, then the disk whose serial is
# SDVM_RAID_FAILED_SERIAL marked failed. Disks are found by serial, since
# their kernel names can come up swapped.
set -e

serial_of() { tail -c +5 "/sys/block/$1/device/vpd_pg80" | tr -d '\0' | sed 's/ *$//'; }

members=
failed=
for path in /sys/block/sd*; do
  disk=${path##*/}
  members="$members /dev/$disk"
  [ "$(serial_of "$disk")" != "$SDVM_RAID_FAILED_SERIAL" ] || failed=/dev/$disk
done
[ -n "$failed" ] || { echo "raid1-degraded: no disk has serial $SDVM_RAID_FAILED_SERIAL"; exit 1; }

# --assume-clean: no resync, so that the array's state is the same in every run.
# shellcheck disable=SC2086 # one disk a word
mdadm --create /dev/md0 --run --assume-clean --level=1 --raid-devices=2 --metadata=1.2 $members
mdadm /dev/md0 --fail "$failed"
