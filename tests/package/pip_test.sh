#!/usr/bin/env bash
# The Python package as pip builds it, offline with Debian's setuptools and pybind11: the
# library installed into a temporary prefix, found by pkg-config; in a virtual
# environment of the system's interpreter, `python -m build --no-isolation --wheel` makes
# the wheel and `pip install --no-build-isolation --no-index` installs the package, whose
# version and metadata are the project's; without the library, pip says what is missing
# (step "build"). The test bench example then passes with that environment's interpreter
# under the installed tarsa-sim (step "bench", on the real clock).
#   pip_test.sh build|bench WORK_DIR BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
step="$1" work="$2" build="$3" source="$4" version="$5"
unset LD_LIBRARY_PATH PYTHONPATH PKG_CONFIG_PATH
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1 NPY_NUM_BUILD_JOBS="${TARSA_JOBS:-2}"
# Unoptimised (after the interpreter's -O2): the main build compiles the same sources
# optimised and its Python tests run them; what this build shows is that pip builds,
# links and installs the package, which the optimisation level does not change, at a
# third less compile time.
export CFLAGS="-O0"

fail() { echo "FAILED: $*" >&2; exit 1; }
expect() {  # expect FILE TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no '$2' in $(basename "$1")"; }
}

prefix="$work/prefix"
venv_python="$work/venv/bin/python"
if [ "$step" = bench ]; then
  STATION_LIST="$source/tools/tarsa/examples/demo-stations.ini" \
    "$prefix/bin/tarsa-sim" run --profile demo --dir "$work" -- \
    "$venv_python" -m pytest -p no:cacheprovider -q "$source/examples/python/test_bench.py" \
    >"$work/bench.out" 2>&1 || { cat "$work/bench.out"; fail "test_bench.py in the venv"; }
  grep -qE '^[0-9]+ passed' "$work/bench.out" || { cat "$work/bench.out"; fail "test_bench.py passed nothing"; }
  echo "pip: the test bench passed in the venv"
  exit 0
fi

rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
pc="$(find "$prefix" -name tarsa300.pc)"
[ -n "$pc" ] || fail "no tarsa300.pc installed"
# The sources as a user has them; the build writes its folders beside them.
cp -r "$source/python" "$work/python"
rm -rf "$work/python/tests"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"

# No library to build against: pkg-config finds none, and pip says so.
if PKG_CONFIG_LIBDIR="$work/empty" "$work/venv/bin/pip" install --no-build-isolation --no-index \
     "$work/python" >"$work/missing.out" 2>&1; then
  fail "pip built the package without the library"
fi
expect "$work/missing.out" "pkg-config finds no Tarsa300 library (tarsa300.pc)"

export PKG_CONFIG_PATH="$(dirname "$pc")"
(cd "$work" && "$venv_python" -m build --no-isolation --wheel "$work/python") >"$work/build.out" 2>&1 \
  || { cat "$work/build.out"; fail "python -m build --no-isolation --wheel"; }
wheel="$(ls "$work/python/dist/"*.whl)" || fail "no wheel made"
case "$(basename "$wheel")" in
  "tarsa300-$version-"*) ;;
  *) fail "wheel $(basename "$wheel") is not version $version" ;;
esac
# pip builds the package again from the same sources (their build folder is reused).
"$work/venv/bin/pip" install --no-build-isolation --no-index "$work/python" >"$work/pip.out" 2>&1 \
  || { cat "$work/pip.out"; fail "pip install --no-build-isolation --no-index"; }
expect "$work/pip.out" "Successfully installed tarsa300-$version"

"$venv_python" -c 'import importlib.metadata, tarsa300
print(tarsa300.__version__, importlib.metadata.version("tarsa300"), tarsa300.__file__)' \
  >"$work/python.out" 2>&1 || { cat "$work/python.out"; fail "import tarsa300 in the venv"; }
expect "$work/python.out" "$version $version $work/venv/lib/"
module="$(ls "$work/venv/lib/"python3*/site-packages/tarsa300/_tarsa300*.so)"
readelf -d "$module" | grep -qF "[$(pkg-config --variable=libdir tarsa300)]" \
  || fail "the module has no run path to the library's prefix"

echo "pip: wheel $(basename "$wheel") built and installed in a venv"
