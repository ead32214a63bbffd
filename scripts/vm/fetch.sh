#!/usr/bin/env bash
# fetch.sh: makes the virtual-machine test bed ready and prints, as shell
# assignments, where its kernel and initramfs are (SDVM_KERNEL, SDVM_INITRD).
#
#  - installs qemu-system-x86 on the host when missing (apt-get, without
#    recommends);
#  - downloads with `apt-get download` (never installs) Debian's kernel
#    (linux-image-amd64 resolved to its versioned package), busybox-static,
#    the guest tools and the library packages they depend on, and unpacks
#    them with `dpkg-deb -x` into the cache (lib.sh: outside the checkout);
#  - extracts the uncompressed vmlinux from the kernel's bzImage;
#  - builds the initramfs: busybox, guest/init, the modules in load order,
#    the guest tools with their own libraries.
#
# Everything is keyed by package versions and by the content of the scripts
# that build it, and done under a lock on the cache, so that parallel runs
# wait for one another and a second run does nothing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Modules /init loads (their dependencies are worked out). crct10dif_generic
# is crc-t10dif's soft dependency, which only modprobe would load.
modules=(libata ahci crct10dif_generic sd_mod nvme_core nvme virtio_pci 9pnet_virtio 9p md_mod raid1)
# Modules a scenario's pre-step loads (/etc/sdvm/modules.tcmu, those the list
# above lacks): the TCM user backend and the loopback fabric behind the
# project's own drive (tools/tcmu_drive), with configfs and uio.
tcmu_modules=(configfs uio target_core_mod target_core_user tcm_loop)
# Guest tools: package:path of the program in the package.
guest_tools=(mdadm:sbin/mdadm)

mkdir -p "$vm_cache/pkgs"
exec 9>"$vm_cache/lock"
flock 9

# What the answer depends on: the package lists (a newer kernel may have
# come) and the scripts that build the initramfs.
inputs=$( { stat -c %Y /var/lib/apt/lists 2>/dev/null || true
            cat "$vm_dir"/lib.sh "$vm_dir"/fetch.sh "$vm_dir"/module-order.sh \
                "$vm_dir"/extract-vmlinux.sh "$vm_dir"/guest/init; } | sha256sum | cut -c1-16)
ready=$vm_cache/ready-$inputs.env

# ready_is_usable FILE: the test bed that FILE describes is all there.
ready_is_usable() {
  local SDVM_KERNEL='' SDVM_INITRD=''
  [ -f "$1" ] && source "$1" && [ -f "$SDVM_KERNEL" ] && [ -f "$SDVM_INITRD" ]
}
# Prints a test bed's settings and marks it as used (unused ones are pruned).
use_ready() {
  local SDVM_INITRD=''
  source "$1"
  touch "$1" "$SDVM_INITRD"
  cat "$1"
}

if command -v qemu-system-x86_64 >/dev/null && ready_is_usable "$ready"; then
  use_ready "$ready"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! command -v qemu-system-x86_64 >/dev/null; then
  vm_log "installing qemu-system-x86"
  vm_as_root apt-get update -qq
  vm_as_root apt-get install -y -qq --no-install-recommends qemu-system-x86 >/dev/null
fi

apt_opts=(-qq)
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)

# Candidate version of each package named, as name=version lines.
candidates() {
  apt-cache policy "$@" | awk '/^[^ ]/ { p = $1; sub(/:$/, "", p) }
                               $1 == "Candidate:" && $2 != "(none)" { print p "=" $2 }'
}

# The library packages (lib*) that the packages named depend on, to any depth.
library_closure() {
  local known=" $* " next=("$@") found p
  while [ ${#next[@]} -gt 0 ]; do
    found=$(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks \
              --no-replaces --no-enhances "${next[@]}" |
            awk '($1 == "Depends:" || $1 == "|Depends:" || $1 == "PreDepends:") && $2 ~ /^lib/ { print $2 }' |
            sort -u)
    next=()
    for p in $found; do
      case $known in *" $p "*) continue ;; esac
      known+="$p "
      next+=("$p")
      echo "$p"
    done
  done
}

# Sets packages (name=version, the kernel first) from the package lists.
packages=()
resolve() {
  local kernel tools=() libs t
  kernel=$(apt-cache depends linux-image-amd64 2>/dev/null |
           awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
  [ -n "$kernel" ] || return 1
  for t in "${guest_tools[@]}"; do tools+=("${t%%:*}"); done
  libs=$(library_closure "${tools[@]}")
  # shellcheck disable=SC2086 # one package a word
  mapfile -t packages < <(candidates "$kernel" busybox-static "${tools[@]}" $libs)
  [ ${#packages[@]} -eq $((2 + ${#tools[@]} + $(echo "$libs" | wc -w))) ] &&
    [ "${packages[0]%%=*}" = "$kernel" ]
}

unpacked() { local n=${1%%=*} v=${1#*=}; echo "$vm_cache/pkgs/${n}_${v//:/_}"; }
package_dir() { unpacked "$(printf '%s\n' "${packages[@]}" | grep "^$1=")"; }

# Downloads and unpacks what the cache lacks of packages.
download() {
  local want=() p dl
  for p in "${packages[@]}"; do [ -d "$(unpacked "$p")" ] || want+=("$p"); done
  [ ${#want[@]} -gt 0 ] || return 0
  vm_log "downloading ${want[*]}"
  dl=$(mktemp -d "$vm_cache/dl.XXXXXX")
  if ! (cd "$dl" && apt-get "${apt_opts[@]}" download "${want[@]}" >/dev/null); then
    rm -rf "$dl"
    return 1
  fi
  for p in "${want[@]}"; do
    rm -rf "$(unpacked "$p").tmp"
    dpkg-deb -x "$dl/${p%%=*}_"*.deb "$(unpacked "$p").tmp"
    mv "$(unpacked "$p").tmp" "$(unpacked "$p")"
  done
  rm -rf "$dl"
}

# Stale or missing package lists show as a package without a candidate or a
# download that fails: update them once and try again. With no way to fetch,
# the test bed made last still serves.
if ! { resolve && download; } &&
   ! { vm_log "updating the package lists"; vm_as_root apt-get update -qq && resolve && download; }; then
  # shellcheck disable=SC2045 # the cache's own names, without spaces
  for f in $(ls -t "$vm_cache"/ready-*.env 2>/dev/null); do
    if ready_is_usable "$f"; then
      vm_log "cannot fetch the guest's packages; using the test bed made before ($f)"
      use_ready "$f"
      exit 0
    fi
  done
  vm_die "cannot fetch the guest's packages (${packages[*]:-none resolved})"
fi

kernel_dir=$(unpacked "${packages[0]}")
busybox=$(package_dir busybox-static)/bin/busybox
kernel_version=$(ls "$kernel_dir/lib/modules")
moddir=$kernel_dir/lib/modules/$kernel_version

if [ ! -f "$kernel_dir/vmlinux" ]; then
  vm_log "extracting vmlinux"
  bash "$vm_dir/extract-vmlinux.sh" "$kernel_dir/boot/vmlinuz-$kernel_version" "$kernel_dir/vmlinux"
fi

key=$( { printf '%s\n' "${packages[@]}" "${modules[@]}" "${tcmu_modules[@]}" "${guest_tools[@]}"
         cat "$vm_dir"/fetch.sh "$vm_dir"/module-order.sh "$vm_dir"/guest/init; } | sha256sum | cut -c1-16)
initrd=$vm_cache/initrd-$key.cpio.gz

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
interpreter() { readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p'; }

build_initrd() {
  local st p t bin rel plain so lib libdirs=() queue=() interp
  st=$(mktemp -d "$vm_cache/initrd.XXXXXX")
  mkdir -p "$st"/{bin,sbin,dev,proc,sys,host,tmp,run,root,etc/sdvm,opt/sdvm/bin,opt/sdvm/lib}
  cp "$busybox" "$st/bin/busybox"
  for t in $("$busybox" --list); do [ -e "$st/bin/$t" ] || ln -s busybox "$st/bin/$t"; done
  install -m 755 "$vm_dir/guest/init" "$st/init"

  local boot_order all_order
  boot_order=$(bash "$vm_dir/module-order.sh" "$moddir" "$kernel_dir/modules.dep.sdvm" "${modules[@]}")
  all_order=$(bash "$vm_dir/module-order.sh" "$moddir" "$kernel_dir/modules.dep.sdvm" "${modules[@]}" "${tcmu_modules[@]}")
  : >"$st/etc/sdvm/modules.tcmu"
  while IFS= read -r rel; do
    plain=${rel%.xz}; plain=${plain%.zst}; plain=${plain%.gz}
    mkdir -p "$st/lib/modules/$kernel_version/$(dirname "$rel")"
    case $rel in
      *.xz) xz -dc "$moddir/$rel" ;;
      *.zst) zstd -qdc "$moddir/$rel" ;;
      *.gz) gzip -dc "$moddir/$rel" ;;
      *) cat "$moddir/$rel" ;;
    esac >"$st/lib/modules/$kernel_version/$plain"
    if grep -qxF "$rel" <<<"$boot_order"; then
      echo "/lib/modules/$kernel_version/$plain" >>"$st/etc/sdvm/modules"
    else
      echo "/lib/modules/$kernel_version/$plain" >>"$st/etc/sdvm/modules.tcmu"
    fi
  done <<<"$all_order"

  # Guest tools run through a loader and libraries of their own, under
  # /opt/sdvm, so that the usual places stay free for the loader and the
  # libraries of the program under test (the host's, through the share).
  for p in "${packages[@]}"; do
    case ${p%%=*} in lib*) libdirs+=("$(unpacked "$p")") ;; esac
  done
  for t in "${guest_tools[@]}"; do
    bin=$(package_dir "${t%%:*}")/${t#*:}
    cp "$bin" "$st/opt/sdvm/bin/"
    queue+=("$st/opt/sdvm/bin/${bin##*/}")
    interp=$(interpreter "$bin")
    [ -e "$st/opt/sdvm/lib/${interp##*/}" ] ||
      cp -L "$(find "${libdirs[@]}" -path "*$interp" | head -n 1)" "$st/opt/sdvm/lib/"
    printf '#!/bin/sh\nexec /opt/sdvm/lib/%s --library-path /opt/sdvm/lib --argv0 "$0" /opt/sdvm/bin/%s "$@"\n' \
      "${interp##*/}" "${bin##*/}" >"$st/sbin/${bin##*/}"
    chmod 755 "$st/sbin/${bin##*/}"
  done
  while [ ${#queue[@]} -gt 0 ]; do
    for so in $(needed "${queue[0]}"); do
      [ -e "$st/opt/sdvm/lib/$so" ] && continue
      lib=$(find "${libdirs[@]}" -name "$so" \( -type f -o -type l \) | head -n 1)
      [ -n "$lib" ] || vm_die "no package gives $so (needed by ${queue[0]##*/})"
      cp -L "$lib" "$st/opt/sdvm/lib/$so"
      queue+=("$st/opt/sdvm/lib/$so")
    done
    queue=("${queue[@]:1}")
  done

  (cd "$st" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc -R 0:0 2>/dev/null) | gzip -6 >"$initrd.tmp"
  mv "$initrd.tmp" "$initrd"
  rm -rf "$st"
}

if [ ! -f "$initrd" ]; then
  vm_log "building the initramfs"
  build_initrd
fi

cat >"$ready.tmp" <<SETTINGS
SDVM_KERNEL=$kernel_dir/vmlinux
SDVM_INITRD=$initrd
SDVM_KERNEL_VERSION=$kernel_version
SDVM_PACKAGES="${packages[*]}"
SETTINGS
mv "$ready.tmp" "$ready"

# Test beds unused for two days go, and with them what no other one uses.
# Worktrees with other versions of these scripts share the cache, so a bed
# in use is never pruned (and a running guest keeps the files it has open).
find "$vm_cache" -maxdepth 1 -name 'ready-*.env' -mtime +1 -delete
rm -rf "$vm_cache"/dl.* "$vm_cache"/initrd.*
declare -A used=()
for f in "$vm_cache"/ready-*.env; do
  # shellcheck disable=SC1090
  used[$(source "$f"; echo "$SDVM_INITRD")]=1
  for p in $(source "$f"; echo "$SDVM_PACKAGES"); do used[$(unpacked "$p")]=1; done
done
for p in "$vm_cache"/pkgs/* "$vm_cache"/initrd-*.cpio.gz; do
  if [ -e "$p" ] && [ -z "${used[$p]:-}" ]; then rm -rf "$p"; fi
done

use_ready "$ready"
