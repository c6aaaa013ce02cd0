# Folders decided when the project is installed rather than when it is configured, from
# the prefix that `cmake --install --prefix P` gives (or the configured one): included by
# the install scripts (install(CODE)), where CMAKE_INSTALL_PREFIX is that prefix. DESTDIR
# is not part of these paths: file(INSTALL) puts it in front.

# The install prefix without a trailing slash ("/" stays "/").
function(tarsa_install_prefix out)
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
  set(${out} "${prefix}" PARENT_SCOPE)
endfunction()

# <out>: a GNUInstallDirs folder DIR (relative to the prefix, or absolute) as a full path.
# With SYSCONF, GNUInstallDirs' rule for configuration: the prefixes / and /usr keep it in
# /etc, /opt/NAME in /etc/opt/NAME, any other prefix in PREFIX/etc.
function(tarsa_install_full_dir out dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "SYSCONF" "" "")
  tarsa_install_prefix(prefix)
  if(IS_ABSOLUTE "${dir}")
    set(full "${dir}")
  elseif(arg_SYSCONF AND prefix MATCHES "^/(usr)?$")
    set(full "/${dir}")
  elseif(arg_SYSCONF AND prefix MATCHES "^/opt/(.+)$")
    set(full "/${dir}/opt/${CMAKE_MATCH_1}")
  elseif(prefix STREQUAL "/")
    set(full "/${dir}")
  else()
    set(full "${prefix}/${dir}")
  endif()
  set(${out} "${full}" PARENT_SCOPE)
endfunction()

# <out>: the folder, relative to the prefix, where a Python package for the interpreter of
# version MAJOR.MINOR goes: Debian's interpreter searches lib/python3/dist-packages for
# the prefix /usr (its own packages' folder), and lib/python3.N/dist-packages for
# /usr/local; under any other prefix the same versioned folder, for PYTHONPATH.
function(tarsa_python_site out major minor)
  tarsa_install_prefix(prefix)
  if(prefix STREQUAL "/usr")
    set(${out} "lib/python${major}/dist-packages" PARENT_SCOPE)
  else()
    set(${out} "lib/python${major}.${minor}/dist-packages" PARENT_SCOPE)
  endif()
endfunction()
