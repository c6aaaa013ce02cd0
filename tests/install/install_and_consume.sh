#!/usr/bin/env bash
# The path of a user without a card: install the project into a temporary prefix,
# build an outside C program with pkg-config and an outside C++ program with
# find_package(Tarsa300), and run each under the installed tarsa-sim against the
# installed demo profile. Also checks the pkg-config file of an absolute libdir, that a
# build without tests needs no GoogleTest, and that the library builds cleanly with a
# distribution's own flags.
#   install_and_consume.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
build="$1" source="$2" cc="$3" cxx="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/tarsa-install-XXXXXX)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "FAILED: $*" >&2; exit 1; }
expect() {  # expect FILE TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no '$2' in $(basename "$1")"; }
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
pc="$(find "$prefix" -name tarsa300.pc)"
[ -n "$pc" ] || fail "no tarsa300.pc installed"
libdir="$(dirname "$(dirname "$pc")")"
for f in bin/tarsa-sim include/Tarsa300/Tarsa300.h include/Tarsa300/Tarsa300.hpp \
         share/tarsa300/profiles/demo.json \
         share/man/man1/tarsa-sim.1 share/man/man3/tarsa300.3 share/doc/Tarsa300/LICENSE; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done

# C, with pkg-config on the relocatable .pc file.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --variable=libdir tarsa300)" -ef "$libdir" ] || fail "pkg-config libdir"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/c_consumer" "$here/c_consumer.c" \
  $(pkg-config --cflags --libs tarsa300)

# C++, with the CMake package.
cmake -S "$here/cxx_consumer" -B "$work/cxx" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/cxx-configure.log" || { cat "$work/cxx-configure.log"; fail "find_package"; }
cmake --build "$work/cxx" >"$work/cxx-build.log" || { cat "$work/cxx-build.log"; fail "C++ build"; }

# Both under the installed tarsa-sim; the profile is found by name among the installed.
export LD_LIBRARY_PATH="$libdir"
"$prefix/bin/tarsa-sim" run --profile demo --report --dir "$work" -- "$work/c_consumer" \
  >"$work/c.out" || { cat "$work/c.out"; fail "C consumer"; }
expect "$work/c.out" "c consumer: station 4 inputs 4B00 4B01 4B02 4B03"
expect "$work/c.out" "station  4 control 0x01, lengths in 8 out 8, outputs: 0xCAFE"
"$prefix/bin/tarsa-sim" run --profile demo --dir "$work" -- "$work/cxx/cxx_consumer" \
  >"$work/cxx.out" || { cat "$work/cxx.out"; fail "C++ consumer"; }
expect "$work/cxx.out" "c++ consumer: block of 24 bytes, 10 fields; tarsa300: time-out"
expect "$work/cxx.out" "c++ consumer: station 1 inputs 00A5 8001"
# tarsa-sim left nothing behind.
[ -z "$(find "$work" -maxdepth 1 -name 'tarsa-sim-*')" ] || fail "device directory left behind"

# A distribution's build: its own flags (with a fortify level of its own) and hardening
# and -Werror on, an absolute libdir, no tests and no GoogleTest looked for. The library
# builds cleanly.
distro_flags="-g -O2 -Wp,-D_FORTIFY_SOURCE=3 -fstack-protector-strong -Wformat -Werror=format-security"
CFLAGS="$distro_flags" CXXFLAGS="$distro_flags" \
cmake -S "$source" -B "$work/distro" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DTARSA_WERROR=ON -DTARSA_HARDENING=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=/usr/lib/x86_64-linux-gnu \
  >"$work/distro.log" || { cat "$work/distro.log"; fail "configure without tests"; }
! grep -q "_FORTIFY_SOURCE=2" "$work/distro/build.ninja" || fail "a second fortify level"
cmake --build "$work/distro" --target tarsa300 >"$work/distro-build.log" 2>&1 \
  || { cat "$work/distro-build.log"; fail "the library with the distribution's flags"; }
! grep -q "warning:" "$work/distro-build.log" || { cat "$work/distro-build.log"; fail "warnings"; }
distro_pc() { PKG_CONFIG_PATH="$work/distro/library" pkg-config --variable="$1" tarsa300; }
[ "$(distro_pc libdir)" = /usr/lib/x86_64-linux-gnu ] || fail "absolute libdir: $(distro_pc libdir)"
[ "$(distro_pc includedir)" = /usr/include ] || fail "absolute libdir: $(distro_pc includedir)"
! grep -q "tarsa_tests" "$work/distro/build.ninja" || fail "BUILD_TESTING=OFF still builds tests"
echo "install and consume: all checks passed"
