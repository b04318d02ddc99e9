# Preprocesses a file that includes HEADER with only the include root ROOT
# (and the generated settings), and checks that the header is found or
# refused as EXPECTED says.
string(MAKE_C_IDENTIFIER "${HEADER}" name)
set(probe "${WORK}/${name}.cpp")
file(WRITE "${probe}" "#include \"${HEADER}\"\n")
execute_process(
  COMMAND ${COMPILER} -std=c++20 -E -I${ROOT} -I${GENERATED} ${probe} -o ${WORK}/${name}.i
  RESULT_VARIABLE code ERROR_VARIABLE errors OUTPUT_QUIET)
string(FIND "${errors}" "${HEADER}: No such file or directory" missing)
if(EXPECTED STREQUAL "refused")
  if(code EQUAL 0 OR missing EQUAL -1)
    message(FATAL_ERROR "${HEADER} is reachable from ${ROOT}:\n${errors}")
  endif()
elseif(NOT code EQUAL 0)
  message(FATAL_ERROR "${HEADER} is not reachable from ${ROOT}:\n${errors}")
endif()
