# Runs at install time: writes the systemd unit and its settings file for the
# prefix being installed to, then installs them. RADIO433_* are set by the
# install rule that includes this script.
include("${RADIO433_SOURCE_DIR}/packaging/install_dirs.cmake")

radio433_full_dir(CMAKE_INSTALL_FULL_BINDIR "${RADIO433_BINDIR}" "${CMAKE_INSTALL_PREFIX}")
radio433_full_dir(CMAKE_INSTALL_FULL_DATADIR "${RADIO433_DATADIR}" "${CMAKE_INSTALL_PREFIX}")
radio433_full_dir(sysconfdir "${RADIO433_SYSCONFDIR}" "${CMAKE_INSTALL_PREFIX}")
set(THERMOWATCH_ENVIRONMENT_FILE "${sysconfdir}/default/thermowatch")

# One folder an install, so that installs to several places at once (tests,
# packaging) do not write each other's files.
string(MD5 where "${CMAKE_INSTALL_PREFIX}|$ENV{DESTDIR}")
set(written "${RADIO433_BINARY_DIR}/installed/${where}")
configure_file("${RADIO433_SOURCE_DIR}/packaging/thermowatch.service.in"
               "${written}/thermowatch.service" @ONLY)
configure_file("${RADIO433_SOURCE_DIR}/packaging/thermowatch.default.in"
               "${written}/thermowatch" @ONLY)

file(INSTALL "${written}/thermowatch.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(INSTALL "${written}/thermowatch" DESTINATION "${sysconfdir}/default")
