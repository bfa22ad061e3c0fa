#!/usr/bin/env bash
# make run installs no test tool: every package of scripts/install-deps --run
# is one the programs are built or run from. A package counts when it owns a
# header the compiler read for the programs, a program the build ran (the
# compiler, make, cmake, pkg-config: each link on the way to it), or is one
# the .deb depends on.
set -euo pipefail
source_dir=$1 build_dir=$2

owners() {  # the packages owning the paths on standard input, one a line
  xargs -r dpkg-query -S 2>/dev/null | sed -n 's/: \/.*//p' | tr ',' '\n' | sed 's/^ *//; s/:.*//'
}

headers=$(find "$build_dir/src" -name '*.o.d' -exec cat {} + | tr ' \\' '\n\n' | grep '^/usr/' |
          xargs -r realpath -s -m | sort -u)
[ -n "$headers" ] || { echo "no dependency files of the programs in $build_dir/src: build them first"; exit 1; }

# A program, and each symbolic link on the way to it (c++ -> alternatives -> g++ -> g++-12 ...).
chain() {
  local path=$1
  for _ in 1 2 3 4 5 6 7 8; do
    echo "$path"
    [ -L "$path" ] || return 0
    local next
    next=$(readlink "$path")
    case $next in /*) path=$next ;; *) path=$(dirname "$path")/$next ;; esac
  done
}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
programs=$(for p in "$(cache CMAKE_CXX_COMPILER)" "$(cache CMAKE_MAKE_PROGRAM)" \
                    "$(cache CMAKE_COMMAND)" "$(cache PKG_CONFIG_EXECUTABLE)"; do
             [ -n "$p" ] && chain "$p"
           done)

used=$( { owners <<<"$headers"; owners <<<"$programs";
          sed -n 's/^set(CPACK_DEBIAN_PACKAGE_DEPENDS "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake" |
            tr ',' '\n' | sed 's/^ *//; s/ .*//'; } | sort -u)

status=0
for package in $("$source_dir/scripts/install-deps" --run --list); do
  grep -qx -- "$package" <<<"$used" ||
    { echo "make run installs $package, which the programs are neither built nor run from"; status=1; }
done
exit $status
