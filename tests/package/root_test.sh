#!/usr/bin/env bash
# The Debian packages as a plant PC gets them: installed with dpkg into a throwaway
# minimal Debian 12 root and run there. The root is made by mmdebstrap with the
# packages' dependencies and kept in CACHE_DIR, made anew when they change. In the root:
# tarsa --version; tarsa up and the Python commissioning example under tarsa-sim; the
# package's version from the system interpreter; the gateway's configuration checked and
# its unit verified by systemd (not enabled); the group tarsa. Then removed: nothing is
# left but the conffiles, and purged: nothing at all. Beside it, the CMake package of
# libtarsa300-dev found by an outside project with and without tarsa-tools. Needs root
# (chroot); exits 77 (skipped) without.
#   root_test.sh [--make-root] DEB_DIR CACHE_DIR
#     --make-root: only make the root for these packages, if the cache has none
set -euo pipefail
make_root_only=0
if [ "$1" = --make-root ]; then make_root_only=1; shift; fi
debs="$(cd "$1" && pwd)" cache="$2"
[ "$(id -u)" -eq 0 ] || { echo "root_test.sh: needs root for the throwaway root (chroot)"; exit 77; }
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/tarsa-package-root-XXXXXX)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
expect() {  # expect FILE TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no '$2' in $(basename "$1")"; }
}

# Our packages, and what they need from Debian: the first of each alternative, without
# its version (the root is the release's newest).
ours=() deps=()
for deb in "$debs"/*.deb; do
  ours+=("$(dpkg-deb -f "$deb" Package)")
  version="$(dpkg-deb -f "$deb" Version)"
  while IFS= read -r dep; do deps+=("$dep"); done < <(
    dpkg-deb -f "$deb" Pre-Depends Depends | sed 's/^[A-Za-z-]*: //' | tr ',' '\n' \
      | sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | grep -v '^$')
done
[ ${#ours[@]} -eq 5 ] || fail "${#ours[@]} packages in $debs, not 5"
# And the init system of a plant PC, whose units the verification of ours needs.
deps+=(systemd)
mapfile -t deps < <(printf '%s\n' "${deps[@]}" | grep -vxF -f <(printf '%s\n' "${ours[@]}") | sort -u)

key="$(printf '%s\n' bookworm "${deps[@]}" | sha1sum | cut -c1-12)"
tarball="$cache/root-$key.tar"
if [ ! -f "$tarball" ]; then
  mkdir -p "$cache"
  rm -f "$cache"/root-*.tar
  started=$SECONDS
  mmdebstrap --variant=apt --format=tar --include="$(IFS=,; echo "${deps[*]}")" bookworm "$tarball.part" \
    >"$cache/mmdebstrap.log" 2>&1 || { tail -n 20 "$cache/mmdebstrap.log"; fail "mmdebstrap"; }
  mv "$tarball.part" "$tarball"
  echo "throwaway root made in $((SECONDS - started)) s: ${deps[*]}"
fi
[ "$make_root_only" -eq 0 ] || exit 0
root="$work/root"
mkdir "$root"
tar -C "$root" -xf "$tarball"
mkdir "$root/tmp/debs"
cp "$debs"/*.deb "$root/tmp/debs/"

# A command in the root, with its own /proc and terminals (apt's log wants one) and none
# of this machine's environment.
in_root() {
  unshare --mount --pid --fork --mount-proc="$root/proc" sh -c '
    mount -t devpts -o newinstance devpts "$0/dev/pts" && exec chroot "$0" "$@"' "$root" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# Every file and link of the root but the ones that change by themselves.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./dev -o -path ./run \
     -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/dpkg \) -prune \
     -o ! -type d -print | sort)
}
snapshot >"$work/before"

# As the README installs them; the root has every dependency, apt fetches nothing.
in_root sh -c 'cd /tmp/debs && apt-get install -y ./*.deb' >"$work/install.out" 2>&1 \
  || { cat "$work/install.out"; fail "apt-get install ./*.deb"; }
expect "$work/install.out" "0 upgraded, 5 newly installed"

in_root tarsa --version >"$work/version.out" 2>&1 || { cat "$work/version.out"; fail "tarsa --version"; }
expect "$work/version.out" "$version"
in_root tarsa-sim run --profile demo -- tarsa up >"$work/up.out" 2>&1 \
  || { cat "$work/up.out"; fail "tarsa-sim run --profile demo -- tarsa up"; }
expect "$work/up.out" "2 station(s) present"

in_root python3 -c 'import importlib.metadata, tarsa300
print(tarsa300.__version__, importlib.metadata.version("tarsa300"), tarsa300.__file__)' \
  >"$work/python.out" 2>&1 || { cat "$work/python.out"; fail "import tarsa300"; }
expect "$work/python.out" "$version $version /usr/lib/python3/dist-packages/tarsa300/__init__.py"
in_root tarsa-sim run --profile demo -- python3 /usr/share/doc/Tarsa300/examples/python/commission.py \
  /etc/tarsa300/demo-stations.ini >"$work/commission.out" 2>&1 \
  || { cat "$work/commission.out"; fail "the Python commissioning example"; }
expect "$work/commission.out" "commissioning done"

# The gateway: its configuration, the demo's, passes its own check; systemd finds nothing
# to say of the unit (its program, its keys, its manual page); installed but not enabled.
in_root tarsa-gateway --check /etc/tarsa300/gateway.toml >"$work/check.out" 2>&1 \
  || { cat "$work/check.out"; fail "tarsa-gateway --check /etc/tarsa300/gateway.toml"; }
MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" tarsa-gateway.service \
  >"$work/verify.out" 2>&1 || { cat "$work/verify.out"; fail "systemd-analyze verify"; }
[ ! -s "$work/verify.out" ] || { cat "$work/verify.out"; fail "systemd-analyze verify warns"; }
in_root grep -qx 'ExecStart=/usr/bin/tarsa-gateway /etc/tarsa300/gateway.toml' \
  /lib/systemd/system/tarsa-gateway.service || fail "the unit's ExecStart"
[ "$(in_root systemctl is-enabled tarsa-gateway.service || true)" = disabled ] \
  || fail "tarsa-gateway.service is enabled at install"

# The group the udev rule and the unit name, made by systemd-sysusers, a system group.
gid="$(in_root getent group tarsa | cut -d: -f3)" || true
[ -n "$gid" ] && [ "$gid" -lt 1000 ] || fail "no system group tarsa (gid '$gid')"
in_root test -f /usr/lib/udev/rules.d/70-tarsa300.rules || fail "no udev rule"
in_root test -f /usr/lib/udev/rules.d/70-tarsa300-vfio.rules || fail "no VFIO udev rule"

# Removed: only the conffiles stay. Purged: nothing.
conffiles="$(in_root dpkg-query -W -f='${Conffiles}\n' "${ours[@]}" | awk 'NF { print "." $1 }' | sort)"
[ -n "$conffiles" ] || fail "no conffiles"
in_root dpkg --remove "${ours[@]}" >"$work/remove.out" 2>&1 \
  || { cat "$work/remove.out"; fail "dpkg --remove"; }
snapshot >"$work/removed"
# sysusers' group stays, as every system group does: /etc/group and its backups change.
# Until the purge, deb-systemd-helper keeps what it knows of the unit, as dpkg keeps the
# conffiles.
comm -13 "$work/before" "$work/removed" | grep -vE '^\./etc/(group|gshadow)-?$' \
  | grep -vx '\./var/lib/systemd/deb-systemd-helper-enabled/tarsa-gateway\.service\.dsh-also' \
  >"$work/left" || true
[ "$(cat "$work/left")" = "$conffiles" ] \
  || { diff <(echo "$conffiles") "$work/left" >&2 || true; fail "left after removal (> ) or conffiles lost (< )"; }
in_root dpkg --purge "${ours[@]}" >"$work/purge.out" 2>&1 \
  || { cat "$work/purge.out"; fail "dpkg --purge"; }
snapshot >"$work/purged"
comm -13 "$work/before" "$work/purged" | grep -vE '^\./etc/(group|gshadow)-?$' >"$work/left" || true
[ ! -s "$work/left" ] || { cat "$work/left" >&2; fail "left after purge"; }
[ ! -e "$root/etc/tarsa300" ] || fail "/etc/tarsa300 left after purge"

# The CMake package from the packages' files: found with the library and its -dev alone,
# and with tarsa-tools also tarsa-sim and tarsa300_add_sim_test().
consumer="$work/consumer"
mkdir -p "$consumer/src"
cat >"$consumer/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
find_package(Tarsa300 REQUIRED)
get_target_property(includes Tarsa300::tarsa300 INTERFACE_INCLUDE_DIRECTORIES)
if(TARGET Tarsa300::tarsa-sim AND COMMAND tarsa300_add_sim_test)
  message(STATUS "consumer: ${Tarsa300_VERSION} ${includes}, with tarsa-sim")
else()
  message(STATUS "consumer: ${Tarsa300_VERSION} ${includes}, library only")
endif()
EOF
for set in "libtarsa300-1 libtarsa300-dev|library only" \
           "libtarsa300-1 libtarsa300-dev tarsa-tools|with tarsa-sim"; do
  rm -rf "$consumer/files" "$consumer/build"
  for package in ${set%|*}; do
    dpkg-deb -x "$(ls "$debs/${package}_"*.deb)" "$consumer/files"
  done
  cmake -S "$consumer/src" -B "$consumer/build" -DCMAKE_PREFIX_PATH="$consumer/files/usr" \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >"$work/consumer.out" 2>&1 \
    || { cat "$work/consumer.out"; fail "find_package(Tarsa300) with ${set%|*}"; }
  expect "$work/consumer.out" "consumer: $version $consumer/files/usr/include/Tarsa300, ${set#*|}"
done
echo "packages in a throwaway root: installed, run, removed and purged"
