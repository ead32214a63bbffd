#!/usr/bin/env bash
# module-order.sh MODDIR DEPFILE NAME...
# Prints, one a line and dependencies first, the module files (relative to
# MODDIR, a kernel's lib/modules/<version>) that loading the modules NAME...
# takes. The dependencies come from MODDIR/modules.dep when the kernel package
# ships one; Debian's does not (depmod runs when the package is installed,
# and it is never installed here), so they are then read from each module's
# own .modinfo section and written to DEPFILE in modules.dep's format.
set -euo pipefail

moddir=$1 depfile=$2
shift 2

# Module names compare with dashes as underscores, as the kernel compares them.
key() { local n=${1##*/}; n=${n%%.ko*}; echo "${n//-/_}"; }

declare -A path=() deps=() state=()
while IFS= read -r f; do
  path[$(key "$f")]=$f
done < <(cd "$moddir" && find kernel updates -name '*.ko*' 2>/dev/null)
[ ${#path[@]} -gt 0 ] || { echo "module-order: no modules under $moddir" >&2; exit 1; }

from_package=false
if [ -f "$moddir/modules.dep" ]; then
  from_package=true
  while IFS=: read -r f rest; do
    list=()
    for d in $rest; do list+=("$(key "$d")"); done
    deps[$(key "$f")]="${list[*]}"
  done <"$moddir/modules.dep"
else
  : >"$depfile.tmp"
fi

# Prints a module file's own content, decompressed if need be.
module_content() {
  case $1 in
    *.ko.xz) xz -dc "$1" ;;
    *.ko.zst) zstd -qdc "$1" ;;
    *.ko.gz) gzip -dc "$1" ;;
    *) cat "$1" ;;
  esac
}

modinfo_depends() {
  local f=$moddir/$1 plain
  case $f in
    *.ko) plain=$f ;;
    *) plain=$(mktemp); module_content "$f" >"$plain" ;;
  esac
  readelf -p .modinfo "$plain" | sed -n 's/^ *\[ *[0-9a-f]*\] *depends=//p' | tr ',' ' '
  [ "$plain" = "$f" ] || rm -f "$plain"
}

order=()
visit() {
  local name=$1 d
  case ${state[$name]:-} in
    "done") return ;;
    visiting) echo "module-order: dependency cycle at $name" >&2; exit 1 ;;
  esac
  [ -n "${path[$name]:-}" ] || { echo "module-order: no module $name under $moddir" >&2; exit 1; }
  state[$name]=visiting
  if ! $from_package; then
    local list=()
    for d in $(modinfo_depends "${path[$name]}"); do list+=("$(key "$d")"); done
    deps[$name]="${list[*]}"
    local files=()
    for d in "${list[@]}"; do files+=("${path[$d]:-$d}"); done
    echo "${path[$name]}: ${files[*]}" >>"$depfile.tmp"
  fi
  for d in ${deps[$name]:-}; do visit "$d"; done
  state[$name]="done"
  order+=("${path[$name]}")
}

for name in "$@"; do visit "$(key "$name")"; done
$from_package || mv "$depfile.tmp" "$depfile"
printf '%s\n' "${order[@]}"
