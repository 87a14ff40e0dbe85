# Absolute installation folders for an installation prefix, by the rules of
# CMake's GNUInstallDirs: under / and /usr the settings go to /etc, under
# /opt/NAME to /etc/opt/NAME, elsewhere to PREFIX/etc. Used at configure time
# and again at install time, when the prefix may have changed
# (cmake --install --prefix), so that every path written into an installed
# file is where the file really went.
function(radio433_full_dir out dir prefix)
  if(IS_ABSOLUTE "${dir}")
    set(full "${dir}")
  elseif(dir STREQUAL "etc" AND (prefix STREQUAL "/" OR prefix STREQUAL "/usr"))
    set(full "/etc")
  elseif(dir STREQUAL "etc" AND prefix MATCHES "^/opt/(.*)$")
    set(full "/etc/opt/${CMAKE_MATCH_1}")
  elseif(prefix STREQUAL "/")
    set(full "/${dir}")
  else()
    string(REGEX REPLACE "/+$" "" trimmed "${prefix}")
    set(full "${trimmed}/${dir}")
  endif()
  set(${out} "${full}" PARENT_SCOPE)
endfunction()
