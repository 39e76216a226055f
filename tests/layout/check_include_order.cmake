# Fails when a source includes a folder that lies above it in the dependency order
#   qtr57_remote_interface/ -> ui/ -> device/ -> selection/
# or reaches USB or Qt from where it must not. Run as: cmake -DROOT=<tree> -P <this file>
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_include_order.cmake")
endif()

# What each folder may include of the project's own folders, and which system headers it must
# not touch.
set(allowed_selection selection)
set(allowed_device selection device)
set(allowed_ui selection device ui)
set(allowed_qtr57_remote_interface selection device ui qtr57_remote_interface)
set(forbidden_selection "<Q" "<ftdi.h>" "<libusb")
set(forbidden_device "<Q")
set(forbidden_ui "<ftdi.h>" "<libusb")
set(forbidden_qtr57_remote_interface "<ftdi.h>" "<libusb")
set(folders selection device ui qtr57_remote_interface)

set(findings "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp"
       "${ROOT}/${folder}/*.h.in")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
    file(RELATIVE_PATH shown "${ROOT}" "${source}")
    foreach(line IN LISTS includes)
      if(line MATCHES "\"([^\"/]+)/[^\"]*\"")
        set(target_folder "${CMAKE_MATCH_1}")
        if(target_folder STREQUAL "..")
          list(APPEND findings "${shown}: ${line} (relative path out of the folder)")
        elseif(target_folder IN_LIST folders AND NOT target_folder IN_LIST allowed_${folder})
          list(APPEND findings "${shown}: ${line} (${folder}/ must not depend on ${target_folder}/)")
        endif()
      endif()
      foreach(prefix IN LISTS forbidden_${folder})
        string(FIND "${line}" "${prefix}" position)
        if(NOT position EQUAL -1)
          list(APPEND findings "${shown}: ${line} (${folder}/ must not use ${prefix}...>)")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(findings)
  list(JOIN findings "\n  " text)
  message(FATAL_ERROR "Includes against the order qtr57_remote_interface -> ui -> device -> "
                      "selection:\n  ${text}")
endif()
message(STATUS "Include order holds in ${ROOT}")
