# shellcheck shell=sh
# The tcmu scenario's pre-step, run by the guest's /init (busybox sh): the
# TCM user backend and the loopback fabric (fetch.sh's tcmu_modules, in
# load order) and configfs mounted where the target core expects it. The
# drives themselves are made by the test (tcmu-lun.sh up); the loopback
# fabric's folder appears when it is first made.
set -e
while read -r module; do
  insmod "$module"
done </etc/sdvm/modules.tcmu
mount -t configfs configfs /sys/kernel/config
[ -d /sys/kernel/config/target/core ]
