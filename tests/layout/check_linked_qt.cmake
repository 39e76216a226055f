# Fails when a binary needs a Qt library outside the ones its layer may use: the layers' own
# link lines, read back from what the linker wrote. Run as:
# cmake -DREADELF=<readelf> -DBINARY=<file> -DALLOWED=<Qt6Core;Qt6Test...> -P <this file>
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} --dynamic ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read ${BINARY}")
endif()
# Brackets would make CMake's lists keep several entries as one: match the names alone.
string(REGEX MATCHALL "libQt6[A-Za-z]+\\.so" needed "${dynamic}")
set(qt "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "^lib(.*)\\.so$" "\\1" library "${entry}")
  list(APPEND qt ${library})
endforeach()
if(NOT qt)
  message(FATAL_ERROR "${BINARY} needs no Qt library at all: not the binary meant")
endif()
foreach(library IN LISTS qt)
  if(NOT library IN_LIST ALLOWED)
    message(FATAL_ERROR "${BINARY} needs ${library}; its layer may use only ${ALLOWED}")
  endif()
endforeach()
message(STATUS "${BINARY} needs ${qt}")
