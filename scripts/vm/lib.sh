# shellcheck shell=bash disable=SC2034
# Shared by the test bed's scripts (sourced, not run).

vm_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The cache lives outside the checkout: it is large (the unpacked kernel) and
# serves every worktree and build of the machine.
vm_cache=${STORAGEDIAG_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/storagediag-vm}

vm_log() { echo "vm: $*" >&2; }
vm_die() { echo "vm: $*" >&2; exit 1; }

vm_as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# What the guest kernel's command line adds for software emulation on a
# loaded host. At boot the kernel checks that the timer interrupt works by
# waiting for a few timer ticks while its time stamp counter (under qemu's
# TCG the host's own) runs through a fixed count of cycles, some 60 ms on
# these machines. A host busy enough to keep the virtual CPU's threads off a
# core for that long makes the check fail on every route it tries, and the
# kernel panics ("IO-APIC + timer doesn't work!"): 13 of 135 boots beside
# 60 busy loops on 15 cores, 0 of 135 with the option. The wiring of qemu's
# emulated timer is known good, so the check is skipped (no_timer_check,
# which the kernel sets by itself when it finds itself on VMware or
# Hyper-V; TCG announces no hypervisor). noapic would also dodge the check,
# but routes every interrupt through the legacy PIC, unlike the machines
# the tests stand for; the timing parameters (lpj=, tsc=, clocksource=) do
# not touch the check: the delay loop is already taken from the TSC, and a
# TSC the clocksource watchdog finds unstable under load is left for
# another clock without harm.
vm_boot_args="no_timer_check"

# The scenarios run-scenario.sh knows.
vm_scenarios=(healthy nvme-critical-warning raid1-degraded pcie-narrow-link io-errors tcmu)
