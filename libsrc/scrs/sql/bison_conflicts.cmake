# Runs bison on the SQL grammar and fails unless it reports exactly the grammar's known conflicts.
# Arguments: BISON, INPUT, OUTPUT, HEADER, SR (shift/reduce count), RR (reduce/reduce count).
execute_process(
  COMMAND ${BISON} -Wall -Wno-other -o ${OUTPUT} --defines=${HEADER} ${INPUT}
  RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bison failed:\n${err}")
endif()
foreach(kind_count "shift/reduce;${SR}" "reduce/reduce;${RR}")
  list(GET kind_count 0 kind)
  list(GET kind_count 1 want)
  string(REGEX MATCH "([0-9]+) ${kind} conflicts?" found "${err}")
  set(got 0)
  if(found)
    set(got ${CMAKE_MATCH_1})
  endif()
  if(NOT got EQUAL want)
    file(REMOVE ${OUTPUT} ${HEADER})
    message(FATAL_ERROR "SQL grammar: ${got} ${kind} conflicts, ${want} expected\n${err}")
  endif()
endforeach()
