"""Builds the tarsa300 extension against the installed Tarsa300 library, which pkg-config
finds (tarsa300.pc): its headers, the library to link and the version, so that the
package's version is the library's. Metadata is in pyproject.toml."""

import glob
import shlex
import subprocess

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

# The library's own folders need no run path: the loader searches them.
SYSTEM_LIBDIRS = {"/lib", "/usr/lib", "/lib64", "/usr/lib64"}


def pkg_config(*arguments):
    try:
        done = subprocess.run(["pkg-config", *arguments, "tarsa300"], check=True,
                              capture_output=True, text=True)
    except FileNotFoundError:
        raise SystemExit("tarsa300: pkg-config is needed to find the Tarsa300 library")
    except subprocess.CalledProcessError as failure:
        raise SystemExit("tarsa300: pkg-config finds no Tarsa300 library (tarsa300.pc): "
                         "install libtarsa300-dev, or set PKG_CONFIG_PATH to the "
                         "lib/pkgconfig folder of its prefix\n" + failure.stderr)
    return done.stdout.strip()


def flags(option, prefix):
    return [word[len(prefix):] for word in shlex.split(pkg_config(option))
            if word.startswith(prefix)]


def is_system_libdir(folder):
    return folder in SYSTEM_LIBDIRS or any(
        folder.startswith(base + "/") and folder.count("/") == base.count("/") + 1
        for base in ("/lib", "/usr/lib"))  # the multiarch folders, /usr/lib/x86_64-linux-gnu


libdirs = flags("--libs-only-L", "-L")
extension = Pybind11Extension(
    "tarsa300._tarsa300",
    # Every source under src/ is part of the module (CMake's build lists the same folder).
    sorted(glob.glob("src/*.cpp")),
    include_dirs=flags("--cflags-only-I", "-I"),
    library_dirs=libdirs,
    libraries=flags("--libs-only-l", "-l"),
    runtime_library_dirs=[d for d in libdirs if not is_system_libdir(d)],
    cxx_std=20,
)

# The sources compile side by side; NPY_NUM_BUILD_JOBS sets how many (default: all).
ParallelCompile("NPY_NUM_BUILD_JOBS").install()
setup(version=pkg_config("--modversion"), ext_modules=[extension],
      cmdclass={"build_ext": build_ext})
