#!/usr/bin/env bash
# The Python package as a user gets it: install the project into a temporary prefix and
# run an outside script and the installed examples with the system's interpreter under
# the installed tarsa-sim, with nothing but PYTHONPATH pointing at the package (the
# module finds the library by its run path). Also: the package lands in the versioned
# dist-packages folder for a prefix other than /usr, the one the interpreter searches
# for /usr/local.
#   installed_package.sh BUILD_DIR PYTHON
set -euo pipefail
build="$1" python="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/tarsa-python-install-XXXXXX)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
prefix="$work/prefix"
unset LD_LIBRARY_PATH PYTHONPATH

fail() { echo "FAILED: $*" >&2; exit 1; }
expect() {  # expect FILE TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no '$2' in $(basename "$1")"; }
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
site="lib/python$version/dist-packages"
package="$prefix/$site/tarsa300"
for f in __init__.py __init__.pyi py.typed; do
  [ -f "$package/$f" ] || fail "$site/tarsa300/$f not installed"
done
module="$(ls "$package"/_tarsa300*.so)" || fail "no extension module in $site/tarsa300"
readelf -d "$module" | grep -qF "[\$ORIGIN/" || fail "the module has no \$ORIGIN run path"
"$python" -c "import sys; sys.exit('/usr/local/$site' not in sys.path)" \
  || fail "/usr/local/$site is not on $python's path"
examples="$prefix/share/doc/Tarsa300/examples"
[ -f "$examples/python/commission.py" ] || fail "examples/python/commission.py not installed"

sim() { PYTHONPATH="$prefix/$site" "$prefix/bin/tarsa-sim" run --profile demo --dir "$work" -- "$@"; }
sim "$python" "$here/outside_script.py" "$examples/tarsa/demo-stations.ini" >"$work/outside.out" 2>&1 \
  || { cat "$work/outside.out"; fail "the outside script"; }
expect "$work/outside.out" "cards: ['0000:03:00.0']"
expect "$work/outside.out" "findings: 0 stations: [1, 4]"
expect "$work/outside.out" "station 1 input 0: 0x00A5, station 4 output 0: 0x0102"
expect "$work/outside.out" "caught: TARSA_ERR_ARGUMENT 7"
expect "$work/outside.out" "closed"

sim "$python" "$examples/python/commission.py" "$examples/tarsa/demo-stations.ini" \
  >"$work/commission.out" 2>&1 || { cat "$work/commission.out"; fail "commission.py"; }
expect "$work/commission.out" "      4  HMI            8   8  answering   0x4B00 0x4B01 0x4B02 0x4B03"
expect "$work/commission.out" "commissioning done"
echo "installed package: $site/tarsa300, outside script and examples run"
