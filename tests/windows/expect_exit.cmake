# Runs PROGRAM (through EMULATOR, if any) and checks its exit code and that
# its standard error contains EXPECTED_TEXT.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE code ERROR_VARIABLE errors OUTPUT_QUIET)
string(FIND "${errors}" "${EXPECTED_TEXT}" found)
if(NOT code EQUAL EXPECTED_CODE OR found EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} ended with ${code} (expected ${EXPECTED_CODE}); standard error:\n${errors}")
endif()
message(STATUS "exit code ${code}: ${errors}")
