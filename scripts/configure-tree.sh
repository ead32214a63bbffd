#!/usr/bin/env bash
# Configures one build tree with Ninja and ccache:
#   configure-tree.sh BUILD-DIR [cmake options...]
# A tree that an earlier checkout configured with another generator (the
# Makefiles of old) cannot be switched in place, so it is made anew.
set -euo pipefail
dir=${1:?usage: configure-tree.sh BUILD-DIR [cmake options...]}
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

cache="$dir/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  echo "configure-tree: $dir was made with another generator; making it anew"
  rm -rf "$dir"
fi

cmake -S "$root" -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
