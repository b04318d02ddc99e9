# Runs PROGRAM (through EMULATOR, if any) and checks its exit code and that
# its standard error contains each text of EXPECTED_TEXT ("|" between texts).
# With RUN_FROM, a copy of PROGRAM alone in that (emptied) folder runs instead.
if(RUN_FROM)
  file(REMOVE_RECURSE "${RUN_FROM}")
  file(COPY "${PROGRAM}" DESTINATION "${RUN_FROM}")
  get_filename_component(name "${PROGRAM}" NAME)
  set(PROGRAM "${RUN_FROM}/${name}")
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE code ERROR_VARIABLE errors OUTPUT_QUIET)
string(REPLACE "|" ";" texts "${EXPECTED_TEXT}")
set(missing "")
foreach(text IN LISTS texts)
  string(FIND "${errors}" "${text}" found)
  if(found EQUAL -1)
    list(APPEND missing "${text}")
  endif()
endforeach()
if(NOT code EQUAL EXPECTED_CODE OR missing)
  message(FATAL_ERROR "${PROGRAM} ended with ${code} (expected ${EXPECTED_CODE}); missing texts: ${missing}; "
                      "standard error:\n${errors}")
endif()
message(STATUS "exit code ${code}: ${errors}")
