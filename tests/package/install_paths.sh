#!/usr/bin/env bash
# The paths an install writes into its files follow the prefix given to `cmake --install`
# (and DESTDIR), not the one the build was configured with: for each prefix, the unit's
# ExecStartPre/ExecStart name the installed program and the configuration by
# GNUInstallDirs' rule, systemd verifies the installed unit (its program, its keys, its
# manual page), and the Python package lands in the folder that prefix's interpreter
# searches, importable there with its version and metadata.
#   install_paths.sh BUILD_DIR PYTHON VERSION
set -euo pipefail
build="$1" python="$2" version="$3"
work="$(mktemp -d /tmp/tarsa-install-paths-XXXXXX)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH PYTHONPATH

fail() { echo "FAILED: $*" >&2; exit 1; }
expect() {  # expect FILE TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no '$2' in $(basename "$1")"; }
}
[ -x "$build/tools/tarsa-gateway/tarsa-gateway" ] || fail "the build has no tarsa-gateway"
minor="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"

# prefix | DESTDIR (empty: none) | configuration | Python folder | found by the interpreter
cases=(
  "$work/prefix||$work/prefix/etc/tarsa300/gateway.toml|lib/python$minor/dist-packages|no"
  "/usr|$work/stage-usr|/etc/tarsa300/gateway.toml|lib/python3/dist-packages|yes"
  "/usr/local|$work/stage-local|/usr/local/etc/tarsa300/gateway.toml|lib/python$minor/dist-packages|yes"
  "/opt/tarsa300|$work/stage-opt|/etc/opt/tarsa300/tarsa300/gateway.toml|lib/python$minor/dist-packages|no"
)
for case in "${cases[@]}"; do
  IFS='|' read -r prefix destdir config site searched <<<"$case"
  log="$work/install-$(basename "$prefix").log"
  DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" >"$log" \
    || { cat "$log"; fail "install into $destdir$prefix"; }
  staged="$destdir$prefix"

  unit="$staged/lib/systemd/system/tarsa-gateway.service"
  [ -f "$unit" ] || fail "no unit in $staged/lib/systemd/system"
  expect "$unit" "ExecStartPre=$prefix/bin/tarsa-gateway --check $config"
  expect "$unit" "ExecStart=$prefix/bin/tarsa-gateway $config"
  # With DESTDIR the program is only in the stage, which has none of systemd's own units:
  # verified inside it, without following the unit's dependencies. systemd reads units
  # under /usr and /usr/local; for another prefix the user copies the unit to /etc. The
  # reload's /bin/kill is the system's (procps, which the package depends on): the
  # stage gets a copy.
  if [ -n "$destdir" ]; then
    case "$prefix" in
      /usr|/usr/local) ;;
      *) mkdir -p "$destdir/etc/systemd/system" && cp "$unit" "$destdir/etc/systemd/system/" ;;
    esac
    mkdir -p "$destdir/bin" && cp /bin/kill "$destdir/bin/kill"
    MANPATH="$staged/share/man" systemd-analyze verify --root="$destdir" --recursive-errors=no \
      tarsa-gateway.service >"$work/verify.out" 2>&1 || true
  else
    MANPATH="$staged/share/man" systemd-analyze verify "$unit" >"$work/verify.out" 2>&1 || true
  fi
  [ ! -s "$work/verify.out" ] || { cat "$work/verify.out"; fail "systemd-analyze verify of $unit"; }

  [ -f "$staged/$site/tarsa300/__init__.py" ] || fail "no tarsa300 package in $staged/$site"
  if [ "$searched" = yes ]; then
    expect "$log" "tarsa300 Python package: in $prefix/$site, on $python's path"
    "$python" -c "import sys; sys.exit('$prefix/$site' not in sys.path)" \
      || fail "$prefix/$site is not on $python's path"
  else
    expect "$log" "tarsa300 Python package: in $prefix/$site, for $python with PYTHONPATH=$prefix/$site"
  fi
  # The staged package, with nothing but its own run path to find the staged library.
  PYTHONPATH="$staged/$site" "$python" -c 'import importlib.metadata, tarsa300
print(tarsa300.__version__, importlib.metadata.version("tarsa300"), tarsa300.__file__)' \
    >"$work/python.out" 2>&1 || { cat "$work/python.out"; fail "import tarsa300 from $staged/$site"; }
  expect "$work/python.out" "$version $version $staged/$site/tarsa300/__init__.py"
done
echo "install paths: ${#cases[@]} prefixes, the unit and the Python package right under each"
