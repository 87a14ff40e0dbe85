# Runs at build time (cmake -P): one program's manual page, made from its
# --help by help2man, so that the two cannot drift apart. --help's
# "Environment:" block (the program's table of variables) is help2man's
# ENVIRONMENT section; its "Exit status:" block, a subsection to help2man,
# is made the EXIT STATUS section; INCLUDE adds FILES and SEE ALSO. The page
# is compressed as Debian wants it.
#   HELP2MAN GZIP PROGRAM NAME INCLUDE PAGE (the page, without .gz)
execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${NAME}" "--include=${INCLUDE}"
                        "--output=${PAGE}" "${PROGRAM}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}: ${failed}")
endif()
file(READ "${PAGE}" text)
string(REGEX REPLACE "\n\\.SS \"([A-Za-z ]* )?[Ee]xit status:\"\n" "\n.SH \"EXIT STATUS\"\n" text "${text}")
foreach(section "\n.SH \"EXIT STATUS\"\n" "\n.SH FILES\n")
  string(FIND "${text}" "${section}" at)
  if(at EQUAL -1)
    string(STRIP "${section}" name)
    message(FATAL_ERROR "${PAGE}: no ${name} section (its --help needs an \"Exit status:\" block)")
  endif()
endforeach()
file(WRITE "${PAGE}" "${text}")
execute_process(COMMAND "${GZIP}" -9nf "${PAGE}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${PAGE}")
endif()
