# Runs each program in PROGRAMS (separated by '|') with empty standard input
# and requires its output to equal the file EXPECTED byte for byte.
file(READ "${EXPECTED}" expected)
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${program}" INPUT_FILE /dev/null
                  OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} ended with status ${status}")
  endif()
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "${program} printed\n${output}\nexpected\n${expected}")
  endif()
endforeach()
