# Writes the man page of morvik-hdr-cli from its --help and --version, gzip-compressed.
#   cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=... -DINCLUDE=morvik-hdr-cli.h2m -DOUTPUT=page.1.gz -P ManPage.cmake
# help2man fills a paragraph's lines into one; the list of track bars under --bar, one bar to a
# line in --help, is kept one to a line.
set(page "${OUTPUT}")
string(REGEX REPLACE "\\.gz$" "" page "${page}")
execute_process(COMMAND "${HELP2MAN}" --no-info --section=1
                        "--name=merge bracketed JPEG exposures into an HDR image and tone-map it"
                        "--include=${INCLUDE}" "--output=${page}" "${PROGRAM}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
file(READ "${page}" text)
string(REGEX REPLACE "\\.TP\n(TrackBar[^\n]*\n(TrackBar[^\n]*\n)*)" ".IP\n.nf\n\\1.fi\n" fixed "${text}")
if(fixed STREQUAL text)
  message(FATAL_ERROR "the list of track bars was not found in the man page")
endif()
file(WRITE "${page}" "${fixed}")
execute_process(COMMAND "${GZIP}" -9 -n -f "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
