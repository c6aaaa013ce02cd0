#!/usr/bin/env bash
# The path of a user without a card: install the project into a temporary prefix,
# build an outside C program with pkg-config and with find_package(Tarsa300) in a C
# project, and an outside C++ program with find_package(Tarsa300) (no C++ standard of
# its own: the target's), and run each under the installed tarsa-sim against the
# installed demo profile, the C++ one as a ctest test that tarsa300_add_sim_test() adds,
# beside the installed two-card example on two simulated cards.
# The installed programs run without LD_LIBRARY_PATH (their run path finds the library),
# the installed example builds and runs, and `man KQ_OpenExtMdl` opens tarsa300(3).
# (distribution_build.sh builds the library as a distribution does.)
#   install_and_consume.sh BUILD_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
build="$1" cc="$2" cxx="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/tarsa-install-XXXXXX)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
prefix="$work/prefix"
# Nothing but the programs' own run paths finds the installed library.
unset LD_LIBRARY_PATH

fail() { echo "FAILED: $*" >&2; exit 1; }
expect() {  # expect FILE TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no '$2' in $(basename "$1")"; }
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
pc="$(find "$prefix" -name tarsa300.pc)"
[ -n "$pc" ] || fail "no tarsa300.pc installed"
libdir="$(dirname "$(dirname "$pc")")"
for f in bin/tarsa bin/tarsa-sim include/Tarsa300/Tarsa300.h include/Tarsa300/Tarsa300.hpp \
         share/tarsa300/profiles/demo.json \
         share/tarsa300/profiles/ehmi.json share/man/man1/tarsa.1 share/man/man1/tarsa-sim.1 \
         share/man/man3/tarsa300.3 share/man/man5/tarsa300-stations.5 \
         share/doc/Tarsa300/LICENSE lib/udev/rules.d/70-tarsa300.rules \
         lib/udev/rules.d/70-tarsa300-vfio.rules \
         share/doc/Tarsa300/examples/process_io_demo.c share/doc/Tarsa300/examples/station_io.cpp \
         share/doc/Tarsa300/examples/two_cards.cpp \
         share/doc/Tarsa300/examples/tarsa/demo-stations.ini; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
expect "$prefix/lib/udev/rules.d/70-tarsa300.rules" 'ATTR{vendor}=="0x11d4"'
expect "$prefix/lib/udev/rules.d/70-tarsa300-vfio.rules" 'SUBSYSTEM=="vfio"'

# The installed programs start: their run path is relative to where they are.
for program in tarsa tarsa-sim; do
  readelf -d "$prefix/bin/$program" | grep -qF "[\$ORIGIN/../" || fail "$program: no \$ORIGIN run path"
done
"$prefix/bin/tarsa" --version >"$work/version.out" 2>&1 || { cat "$work/version.out"; fail "tarsa --version"; }
"$prefix/bin/tarsa-sim" run --profile demo --dir "$work" -- "$prefix/bin/tarsa" up \
  >"$work/up.out" 2>&1 || { cat "$work/up.out"; fail "tarsa up under tarsa-sim"; }
expect "$work/up.out" "2 station(s) present"

# A link page for every function the header declares opens tarsa300(3).
functions="$(sed -n 's/^TARSA300_API [^(]*[ *]\([A-Za-z_][A-Za-z_0-9]*\)(.*/\1/p' \
  "$prefix/include/Tarsa300/Tarsa300.h")"
[ "$(echo "$functions" | wc -l)" -ge 53 ] || fail "fewer than 53 functions in the header"
for f in $functions; do
  [ "$(cat "$prefix/share/man/man3/$f.3" 2>/dev/null)" = ".so man3/tarsa300.3" ] \
    || fail "no link page $f.3"
done
LC_ALL=C MANPATH="$prefix/share/man" MANWIDTH=80 man KQ_OpenExtMdl 2>/dev/null >"$work/man.out" \
  || fail "man KQ_OpenExtMdl"
expect "$work/man.out" "TARSA300(3)                Library Functions Manual"

# C, with pkg-config on the relocatable .pc file.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --variable=libdir tarsa300)" -ef "$libdir" ] || fail "pkg-config libdir"
# shellcheck disable=SC2046
# With a run path, as a program needs it when the prefix is outside the loader's path.
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/c_consumer" "$here/c_consumer.c" \
  $(pkg-config --cflags --libs tarsa300) -Wl,-rpath,"$(pkg-config --variable=libdir tarsa300)"
# The installed example, as a user copies it.
examples="$prefix/share/doc/Tarsa300/examples"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -o "$work/demo" "$examples/process_io_main.c" \
  "$examples/process_io_demo.c" $(pkg-config --cflags --libs tarsa300) \
  -Wl,-rpath,"$(pkg-config --variable=libdir tarsa300)"

# C alone, with the CMake package: a LANGUAGES C project configures and builds.
cmake -S "$here/c_cmake_consumer" -B "$work/c-cmake" -G Ninja -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/c-cmake-configure.log" 2>&1 \
  || { cat "$work/c-cmake-configure.log"; fail "find_package in a C project"; }
cmake --build "$work/c-cmake" >"$work/c-cmake-build.log" 2>&1 \
  || { cat "$work/c-cmake-build.log"; fail "the C program with the CMake package"; }

# C++, with the CMake package.
cmake -S "$here/cxx_consumer" -B "$work/cxx" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/cxx-configure.log" || { cat "$work/cxx-configure.log"; fail "find_package"; }
cmake --build "$work/cxx" >"$work/cxx-build.log" || { cat "$work/cxx-build.log"; fail "C++ build"; }

# Under the installed tarsa-sim; the profile is found by name among the installed.
"$prefix/bin/tarsa-sim" run --profile demo --report --dir "$work" -- "$work/c_consumer" \
  >"$work/c.out" || { cat "$work/c.out"; fail "C consumer"; }
expect "$work/c.out" "c consumer: station 4 inputs 4B00 4B01 4B02 4B03"
expect "$work/c.out" "station  4 control 0x01, lengths in 8 out 8, outputs: 0xCAFE"
"$prefix/bin/tarsa-sim" run --profile demo --dir "$work" -- "$work/c-cmake/c_consumer" \
  >"$work/c-cmake.out" || { cat "$work/c-cmake.out"; fail "C consumer built with CMake"; }
expect "$work/c-cmake.out" "c consumer: station 4 inputs 4B00 4B01 4B02 4B03"
"$prefix/bin/tarsa-sim" run --profile demo --dir "$work" -- "$work/demo" \
  >"$work/demo.out" || { cat "$work/demo.out"; fail "installed example"; }
expect "$work/demo.out" "0 unexpected result"
# The C++ consumer as the outside project's own ctest test, run under tarsa-sim.
(cd "$work/cxx" && XDG_RUNTIME_DIR="$work" ctest --output-on-failure -V >"$work/cxx.out" 2>&1) \
  || { cat "$work/cxx.out"; fail "C++ consumer's test under tarsa300_add_sim_test"; }
expect "$work/cxx.out" "c++ consumer: block of 24 bytes, 10 fields; tarsa300: time-out"
expect "$work/cxx.out" "c++ consumer: station list: 2 stations, 0 findings"
expect "$work/cxx.out" "c++ consumer: card 0000:03:00.0, device 1535"
expect "$work/cxx.out" "c++ consumer: station 1 inputs 00A5 8001"
# Its recording replayed by tarsa300_add_replay_test(), as the outside project's test.
expect "$work/cxx.out" "cxx_consumer_replayed"
expect "$work/cxx.out" "were the recording's"
expect "$work/cxx.out" "$prefix/bin/tarsa-sim"
# The installed two-card example, built by the outside project, on two cards at once.
expect "$work/cxx.out" "0000:04:00.0: outputs 0x2200, station 1 inputs: 0x00A5 0x8001"
# tarsa-sim left nothing behind.
[ -z "$(find "$work" -maxdepth 1 -name 'tarsa-sim-*')" ] || fail "device directory left behind"

# tarsa-gateway, when the build has it: installed with its page, its unit (which
# systemd-analyze verifies as installed) and the demo configuration, and run from the
# installed tree against the installed tarsa-sim with that configuration (on free ports
# instead of 5020, 9502 and 8502, MQTT on with a broker of this test's): read by mbpoll,
# its diagnostics unit too, its metrics page and its live page (http on, writes off)
# fetched, Home Assistant's discovery retained at the broker, stopped by SIGTERM.
if [ -x "$prefix/bin/tarsa-gateway" ]; then
  for f in share/man/man8/tarsa-gateway.8 lib/systemd/system/tarsa-gateway.service \
           share/doc/Tarsa300/examples/tarsa/demo-gateway.toml share/doc/Tarsa300/live-page.png; do
    [ -e "$prefix/$f" ] || fail "$f not installed"
  done
  readelf -d "$prefix/bin/tarsa-gateway" | grep -qF "[\$ORIGIN/../" || fail "tarsa-gateway: no \$ORIGIN run path"
  "$prefix/bin/tarsa-gateway" --check "$examples/tarsa/demo-gateway.toml" >"$work/gw-check.out" 2>&1 \
    || { cat "$work/gw-check.out"; fail "tarsa-gateway --check of the installed demo"; }
  if command -v systemd-analyze >/dev/null; then
    MANPATH="$prefix/share/man" systemd-analyze verify "$prefix/lib/systemd/system/tarsa-gateway.service" \
      >"$work/gw-unit.out" 2>&1 || { cat "$work/gw-unit.out"; fail "systemd-analyze verify of the installed unit"; }
    [ ! -s "$work/gw-unit.out" ] || { cat "$work/gw-unit.out"; fail "systemd-analyze verify says something"; }
    expect "$prefix/lib/systemd/system/tarsa-gateway.service" "Type=notify"
  fi
  mosquitto="$(command -v mosquitto || echo /usr/sbin/mosquitto)"
  if command -v mbpoll >/dev/null && [ -x "$mosquitto" ] && command -v mosquitto_sub >/dev/null; then
    mkdir "$work/gw"
    cp "$examples/tarsa/demo-stations.ini" "$work/gw/"
    broker_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$broker_port" >"$work/gw/mosquitto.conf"
    sed -e 's/^port = 5020/port = 0/' -e 's/^port = 9502/port = 0/' -e 's/^port = 8502/port = 0/' -e 's/^enabled = false .*# true with a broker.*/enabled = true/' \
        -e "s/^port = 1883/port = $broker_port/" "$examples/tarsa/demo-gateway.toml" >"$work/gw/demo-gateway.toml"
    cat >"$work/gw/run.sh" <<'SCRIPT'
set -eu
"$3" -c "$2/mosquitto.conf" >"$2/broker.log" 2>&1 & broker=$!
"$1" "$2/demo-gateway.toml" 2>"$2/gateway.log" & gw=$!
for _ in $(seq 100); do grep -q "running:" "$2/gateway.log" && break; sleep 0.1; done
port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$2/gateway.log")"
metrics="$(sed -n 's|.*metrics: serving http://127\.0\.0\.1:\([0-9]*\)/metrics.*|\1|p' "$2/gateway.log")"
mbpoll -1 -0 -p "$port" -a 5 -t 3:hex -r 0 -c 4 127.0.0.1
mbpoll -1 -0 -p "$port" -a 247 -t 3:hex -r 8 -c 3 127.0.0.1
python3 -c "import sys, urllib.request; print(urllib.request.urlopen('http://127.0.0.1:%s/metrics' % sys.argv[1], timeout=5).read().decode())" "$metrics"
page="$(sed -n 's|.*http: serving http://127\.0\.0\.1:\([0-9]*\)/ .*|\1|p' "$2/gateway.log")"
for path in / /page.js /api/state; do
  python3 -c "import sys, urllib.request; print(urllib.request.urlopen('http://127.0.0.1:%s%s' % (sys.argv[1], sys.argv[2]), timeout=5).read().decode())" "$page" "$path"
done
for _ in $(seq 100); do grep -q "mqtt: connected" "$2/gateway.log" && break; sleep 0.1; done
mosquitto_sub -h 127.0.0.1 -p "$4" -t 'homeassistant/#' -v --retained-only -W 2 || true
kill -TERM "$gw"
wait "$gw"
kill -TERM "$broker"
wait "$broker" || true
SCRIPT
    "$prefix/bin/tarsa-sim" run --profile demo --dir "$work" -- \
      bash "$work/gw/run.sh" "$prefix/bin/tarsa-gateway" "$work/gw" "$mosquitto" "$broker_port" >"$work/gw.out" 2>&1 \
      || { cat "$work/gw.out" "$work/gw/gateway.log"; fail "the installed tarsa-gateway"; }
    expect "$work/gw.out" "[3]: 	0x4B03"
    expect "$work/gw.out" "[10]: 	0x0012"  # unit 247: stations 1 and 4 configured
    expect "$work/gw.out" "tarsa_gateway_station_answering{station=\"4\"} 1"
    expect "$work/gw.out" "homeassistant/switch/tarsa-gateway-demo/s4_out3_15/config"
    expect "$work/gw.out" "<title>tarsa-gateway: the bus, live</title>"
    expect "$work/gw.out" "new EventSource(\"api/events\")"
    expect "$work/gw.out" "\"writes\":false,\"stations\":[{\"answering\":true"
    expect "$work/gw/gateway.log" "card released"
  fi
fi

echo "install and consume: all checks passed"
