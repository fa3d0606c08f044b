# One manual page as plain text for the Windows packages:
#   cmake -DSCDOC=... -DGROFF=... -DIN=page.scd -DOUT=page.txt -P ManText.cmake
# scdoc makes the roff page, groff sets it for a 78-column terminal without
# bold, underline or colour, and the lines end in CR LF as Windows editors
# expect.
execute_process(
  COMMAND ${SCDOC}
  COMMAND ${GROFF} -t -man -Tutf8 -rLL=78n -P-cbou
  INPUT_FILE ${IN}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "${IN}: cannot make the text page (${rc}): ${err}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT} "${text}")
