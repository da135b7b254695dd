# Writes a text file for Windows: IN (with MAN set, a man page formatted as
# plain text by groff) with CR LF line ends, as OUT. Run with cmake -P.
if(MAN)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${IN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "groff could not format ${IN}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
