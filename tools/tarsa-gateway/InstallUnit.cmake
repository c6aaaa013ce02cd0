# Installs the systemd unit, run by `cmake --install`: the program and the configuration
# it names follow the prefix given there (and DESTDIR), not the configured one. Set by
# the install(CODE) before the include: unit_template, unit_work (a folder in the build
# tree), unit_dir, unit_bindir, unit_sysconfdir and unit_docdir, as configured (relative
# to the prefix, or absolute).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/TarsaInstallDirs.cmake)
tarsa_install_full_dir(CMAKE_INSTALL_FULL_BINDIR "${unit_bindir}")
tarsa_install_full_dir(sysconfdir "${unit_sysconfdir}" SYSCONF)
tarsa_install_full_dir(docdir "${unit_docdir}")
tarsa_install_full_dir(unit_destination "${unit_dir}")
set(TARSA_GATEWAY_CONFIG ${sysconfdir}/tarsa300/gateway.toml)
set(TARSA_GATEWAY_EXAMPLE ${docdir}/examples/tarsa/demo-gateway.toml)
# One folder per destination: installs into several prefixes may run at once.
string(SHA1 destination_key "$ENV{DESTDIR}|${unit_destination}")
set(unit_file ${unit_work}/${destination_key}/tarsa-gateway.service)
configure_file(${unit_template} ${unit_file} @ONLY)
file(INSTALL DESTINATION ${unit_destination} TYPE FILE FILES ${unit_file})
