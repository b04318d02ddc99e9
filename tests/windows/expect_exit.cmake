# Runs PROGRAM (through EMULATOR, if any) and checks its exit code and that
# its standard error contains each text of EXPECTED_TEXT ("|" between texts).
# With RUN_FROM, a copy of PROGRAM alone in that (emptied) folder runs instead.
# With DRIVER (window_driver.exe):
#   HOLD_MUTEX  the program runs while the driver holds that mutex;
#   NOTICE      what the program showed the user (its "[notice] " line on
#               standard output, see start_probe.cpp) must be a whole line of
#               its standard error, word for word, and hold the texts too;
#   ANSWER_BOX  the driver answers the program's message box, whose text
#               must hold the texts too.
if(RUN_FROM)
  file(REMOVE_RECURSE "${RUN_FROM}")
  file(COPY "${PROGRAM}" DESTINATION "${RUN_FROM}")
  get_filename_component(name "${PROGRAM}" NAME)
  set(PROGRAM "${RUN_FROM}/${name}")
endif()
set(command ${EMULATOR} ${PROGRAM})
if(HOLD_MUTEX)
  set(command ${EMULATOR} ${DRIVER} hold-and-run ${HOLD_MUTEX} ${PROGRAM})
endif()
if(ANSWER_BOX)
  execute_process(COMMAND ${command} COMMAND ${EMULATOR} ${DRIVER} box 60
                  RESULTS_VARIABLE codes ERROR_VARIABLE errors OUTPUT_VARIABLE shown)
  list(GET codes 0 code)
  list(GET codes 1 answered)
  if(NOT answered EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} showed no message box; standard error:\n${errors}")
  endif()
else()
  execute_process(COMMAND ${command} RESULT_VARIABLE code ERROR_VARIABLE errors OUTPUT_VARIABLE output)
endif()
string(REPLACE "\r" "" errors "${errors}")
if(NOTICE)
  string(REPLACE "\r" "" output "${output}")
  string(REGEX MATCH "\\[notice\\] [^\n]*" shown "${output}")
  string(REPLACE "[notice] " "" shown "${shown}")
  string(FIND "\n${errors}" "\n${shown}\n" as_logged)
  if(shown STREQUAL "" OR as_logged EQUAL -1)
    message(FATAL_ERROR "the user was shown \"${shown}\", not a line of standard error:\n${errors}")
  endif()
endif()
string(REPLACE "|" ";" texts "${EXPECTED_TEXT}")
set(missing "")
foreach(text IN LISTS texts)
  string(FIND "${errors}" "${text}" found)
  set(found_shown 0)
  if(NOTICE OR ANSWER_BOX)
    string(FIND "${shown}" "${text}" found_shown)
  endif()
  if(found EQUAL -1 OR found_shown EQUAL -1)
    list(APPEND missing "${text}")
  endif()
endforeach()
if(NOT code EQUAL EXPECTED_CODE OR missing)
  message(FATAL_ERROR "${PROGRAM} ended with ${code} (expected ${EXPECTED_CODE}); missing texts: ${missing}; "
                      "standard error:\n${errors}\nshown to the user:\n${shown}")
endif()
message(STATUS "exit code ${code}: ${errors}; shown to the user: ${shown}")
