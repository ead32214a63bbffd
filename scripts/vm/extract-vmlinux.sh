#!/usr/bin/env bash
# extract-vmlinux.sh BZIMAGE OUT
# Writes the uncompressed kernel (an ELF file) held in a bzImage, the way the
# kernel's own scripts/extract-vmlinux does it: find each place where a
# compressed stream's magic occurs, decompress from there, and keep the first
# result that is an ELF file. Under software emulation the uncompressed kernel
# boots about 2 s sooner, since the guest skips its own decompressor.
set -euo pipefail

image=$1 out=$2
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT

is_elf() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; }

# try MAGIC DECOMPRESSOR... (exits on success)
try() {
  local magic=$1 offset; shift
  command -v "$1" >/dev/null || return 1
  for offset in $(LC_ALL=C grep -obUaP "$magic" "$image" | cut -d: -f1); do
    # A decompressor complains about the data after the stream; the output counts.
    tail -c +$((offset + 1)) "$image" | "$@" >"$tmp" 2>/dev/null || true
    if is_elf "$tmp"; then
      chmod 644 "$tmp"
      mv "$tmp" "$out"
      exit 0
    fi
  done
  return 1
}

try '\x1f\x8b\x08' gzip -dc || :
try '\xfd7zXZ\x00' xz -dc || :
try 'BZh' bzip2 -dc || :
try '\x5d\x00\x00\x00' xz -dc --format=lzma || :
try '\x89\x4c\x5a' lzop -dc || :
try '\x02\x21\x4c\x18' lz4 -dc || :
try '\x28\xb5\x2f\xfd' zstd -dc || :
echo "extract-vmlinux: no compressed kernel found in $image" >&2
exit 1
