# Runs at install time: writes the systemd unit and its settings file for the
# prefix being installed to, then installs them. RADIO433_* are set by the
# install rule that includes this script.
include("${RADIO433_SOURCE_DIR}/packaging/install_dirs.cmake")

# The unit and the settings name files by absolute path: a relative prefix
# (cmake --install --prefix DIR) would give a unit that finds nothing.
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "the install prefix '${CMAKE_INSTALL_PREFIX}' is relative: give an absolute one "
                      "(the systemd unit and its settings name the installed files by absolute path)")
endif()

radio433_full_dir(CMAKE_INSTALL_FULL_BINDIR "${RADIO433_BINDIR}" "${CMAKE_INSTALL_PREFIX}")
radio433_full_dir(CMAKE_INSTALL_FULL_DATADIR "${RADIO433_DATADIR}" "${CMAKE_INSTALL_PREFIX}")
radio433_full_dir(sysconfdir "${RADIO433_SYSCONFDIR}" "${CMAKE_INSTALL_PREFIX}")
set(THERMOWATCH_ENVIRONMENT_FILE "${sysconfdir}/default/thermowatch")

# Paths as systemd reads them in a unit: '%' starts a specifier and '$' a
# variable, so both are doubled; a program path with a blank, a quote or a
# backslash is quoted, those two escaped. In the settings file, a value
# with any of them is quoted as a shell and systemd both read it.
function(radio433_unit_text out text)
  string(REPLACE "%" "%%" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
# "TEXT" with its backslashes and double quotes escaped: a quoted word as
# both systemd and the shell read it.
function(radio433_quoted out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
function(radio433_unit_command out path)
  string(REPLACE "%" "%%" path "${path}")
  string(REPLACE "$" "$$" path "${path}")
  if(path MATCHES "[ \t\"\\']")
    radio433_quoted(path "${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
function(radio433_settings_value out value)
  if(value MATCHES "[ \t\"\\'$`#;&|<>()*?]")
    # Inside double quotes the shell also expands $ and `: escaped after
    # the backslashes are.
    radio433_quoted(value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    string(REPLACE "`" "\\`" value "${value}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
radio433_unit_text(THERMOWATCH_UNIT_ENVIRONMENT_FILE "${THERMOWATCH_ENVIRONMENT_FILE}")
radio433_unit_command(THERMOWATCH_UNIT_PROGRAM "${CMAKE_INSTALL_FULL_BINDIR}/thermowatch")
radio433_settings_value(THERMOWATCH_SETTINGS_SCRIPT "${CMAKE_INSTALL_FULL_DATADIR}/thermowatch/engine_state.php")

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
# The settings may hold the database's password: readable by root (systemd
# reads them as root) and, once the package's postinst has given the file
# to the service's group, by that group; no one else.
# A settings file already there that differs from the stock one was edited
# (a pin, a password): it is kept, and the stock one goes beside it as
# thermowatch.dist, to compare with. (The Debian package's conffile is
# dpkg's matter: its staging folder holds no settings file before this.)
set(installed "$ENV{DESTDIR}${sysconfdir}/default/thermowatch")
set(keep FALSE)
if(EXISTS "${installed}" AND NOT IS_DIRECTORY "${installed}")
  file(SHA256 "${installed}" before)
  file(SHA256 "${written}/thermowatch" stock)
  if(NOT before STREQUAL stock)
    set(keep TRUE)
  endif()
endif()
if(keep)
  configure_file("${RADIO433_SOURCE_DIR}/packaging/thermowatch.default.in"
                 "${written}/dist/thermowatch.dist" @ONLY)
  message(STATUS "Kept: ${installed} (edited); the stock settings are installed beside it as "
                 "${installed}.dist")
  file(INSTALL "${written}/dist/thermowatch.dist" DESTINATION "${sysconfdir}/default"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
else()
  file(INSTALL "${written}/thermowatch" DESTINATION "${sysconfdir}/default"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
endif()
