#!/usr/bin/env bash
# A distribution's build of the sources: its own flags (with a fortify level of its own)
# and hardening and -Werror on, an absolute libdir, no tests and no GoogleTest looked
# for. The library builds cleanly, the pkg-config file and the tools' run path follow
# the absolute libdir, and a build without tests needs no GoogleTest. Nothing runs on
# the real clock, so this builds beside the other tests, with TARSA_JOBS jobs (default:
# every processor).
#   distribution_build.sh SOURCE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
source="$1" cc="$2" cxx="$3"
work="$(mktemp -d /tmp/tarsa-distro-XXXXXX)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

distro_flags="-g -O2 -Wp,-D_FORTIFY_SOURCE=3 -fstack-protector-strong -Wformat -Werror=format-security"
CFLAGS="$distro_flags" CXXFLAGS="$distro_flags" \
cmake -S "$source" -B "$work/distro" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DTARSA_WERROR=ON -DTARSA_HARDENING=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=/usr/lib/x86_64-linux-gnu \
  >"$work/distro.log" || { cat "$work/distro.log"; fail "configure without tests"; }
! grep -q "_FORTIFY_SOURCE=2" "$work/distro/build.ninja" || fail "a second fortify level"
cmake --build "$work/distro" --target tarsa300 --parallel "${TARSA_JOBS:-$(nproc)}" >"$work/distro-build.log" 2>&1 \
  || { cat "$work/distro-build.log"; fail "the library with the distribution's flags"; }
! grep -q "warning:" "$work/distro-build.log" || { cat "$work/distro-build.log"; fail "warnings"; }
distro_pc() { PKG_CONFIG_PATH="$work/distro/library" pkg-config --variable="$1" tarsa300; }
[ "$(distro_pc libdir)" = /usr/lib/x86_64-linux-gnu ] || fail "absolute libdir: $(distro_pc libdir)"
[ "$(distro_pc includedir)" = /usr/include ] || fail "absolute libdir: $(distro_pc includedir)"
! grep -q "tarsa_tests" "$work/distro/build.ninja" || fail "BUILD_TESTING=OFF still builds tests"
grep -qF '$ORIGIN/../lib/x86_64-linux-gnu' "$work/distro/tools/tarsa/cmake_install.cmake" \
  || fail "the absolute libdir's run path"
echo "distribution build: all checks passed"
