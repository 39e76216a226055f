cmake_minimum_required(VERSION 3.25)
# Runs the pipeline check on the fixture and fails unless it reports exactly the early readers
# the fixture holds, each at its line, and none of the readers that read to the end.
execute_process(COMMAND ${PYTHON} ${CHECK} ${FIXTURE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed pipelines into early readers:\n${output}")
endif()
foreach(expected ":2: pipes into a reader that may stop early (head"
                 ":3: pipes into a reader that may stop early (grep"
                 ":4: pipes into a reader that may stop early (grep"
                 ":6: pipes into a reader that may stop early (awk"
                 ":7: pipes into a reader that may stop early (sed")
  string(FIND "${output}" "${expected}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "the check missed '${expected}'. It said:\n${output}")
  endif()
endforeach()
string(REGEX MATCHALL "pipes into a reader" findings "${output}")
list(LENGTH findings count)
if(NOT count EQUAL 5)
  message(FATAL_ERROR "the check flagged a reader that reads to the end. It said:\n${output}")
endif()
