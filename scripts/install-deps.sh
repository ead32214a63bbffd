#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# this machine lacks. Every entry point (make, .ci/run) calls it; it does
# nothing when all is there. The Windows cross-build and the fuzz build
# (which instruments the parser) also need pugixml's source, which Debian
# ships as the source package; it is unpacked once into .deps/ of the
# checkout, at the version of the installed package.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# package -> a file that shows it is installed
declare -A probe=(
  [cmake]=/usr/bin/cmake
  [g++]=/usr/bin/g++
  [make]=/usr/bin/make
  [ninja-build]=/usr/bin/ninja
  [ccache]=/usr/bin/ccache
  [libpugixml-dev]=/usr/include/pugixml.hpp
  [libsqlite3-dev]=/usr/include/sqlite3.h
  [zlib1g-dev]=/usr/include/zlib.h
  [prometheus]=/usr/bin/prometheus
  [prometheus-node-exporter]=/usr/bin/prometheus-node-exporter
  [chromium]=/usr/bin/chromium
  [nlohmann-json3-dev]=/usr/include/nlohmann/json.hpp
  [libgtest-dev]=/usr/include/gtest/gtest.h
  [libgmock-dev]=/usr/include/gmock/gmock.h
  [googletest]=/usr/src/googletest/CMakeLists.txt
  [libbenchmark-dev]=/usr/include/benchmark/benchmark.h
  [g++-mingw-w64-x86-64-posix]=/usr/bin/x86_64-w64-mingw32-g++-posix
  [wine64]=/usr/lib/wine/wine64
  [clang]=/usr/bin/clang++
  [clang-format]=/usr/bin/git-clang-format
  [mono-mcs]=/usr/bin/mcs
  [mono-runtime]=/usr/bin/mono
  [libmono-corlib4.5-dll]=/usr/lib/mono/4.5/mscorlib.dll
  [libmono-system-xml4.0-cil]=/usr/lib/mono/4.5/System.Xml.dll
  [libclang-rt-14-dev]=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
  [qemu-system-x86]=/usr/bin/qemu-system-x86_64
  [tmux]=/usr/bin/tmux
)

missing=()
for pkg in "${!probe[@]}"; do
  [ -e "${probe[$pkg]}" ] || missing+=("$pkg")
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# pugixml's source for the Windows cross-build and the fuzz build, from
# Debian's source package. The source lists are the machine's own apt
# sources with their binary entries turned into source entries, in a folder
# of this script's, so the machine's configuration is left as it is.
pugi_dir="$root/.deps/pugixml"
if [ ! -f "$pugi_dir/src/pugixml.cpp" ]; then
  echo "install-deps: fetching the pugixml source package"
  work="$root/.deps/apt-src"
  rm -rf "$work" && mkdir -p "$work/lists/partial" "$work/sources.list.d"
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list"
  done >"$work/sources.list"
  for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] && sed 's/^Types:.*/Types: deb-src/' "$sources" >"$work/sources.list.d/$(basename "$sources")"
  done
  apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/sources.list.d"
            -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root -qq)
  apt-get "${apt_opts[@]}" update
  version=$(dpkg-query -W -f='${Version}' libpugixml-dev 2>/dev/null || true)
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "pugixml${version:+=$version}" >/dev/null)
  rm -rf "$pugi_dir" && mkdir -p "$pugi_dir"
  tar -xzf "$work"/pugixml_*.orig.tar.gz -C "$pugi_dir" --strip-components=1
  rm -rf "$work"
  [ -f "$pugi_dir/src/pugixml.cpp" ] || { echo "install-deps: pugixml source not found" >&2; exit 1; }
fi
