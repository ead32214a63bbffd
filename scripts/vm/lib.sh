# shellcheck shell=bash disable=SC2034
# Shared by the test bed's scripts (sourced, not run).

vm_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The cache lives outside the checkout: it is large (the unpacked kernel) and
# serves every worktree and build of the machine.
vm_cache=${STORAGEDIAG_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/storagediag-vm}

vm_log() { echo "vm: $*" >&2; }
vm_die() { echo "vm: $*" >&2; exit 1; }

vm_as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The scenarios run-scenario.sh knows.
vm_scenarios=(healthy nvme-critical-warning raid1-degraded pcie-narrow-link io-errors tcmu)
