# Fails when a source includes a folder that lies above it, or beside it, in the dependency order
#   app/ -> ui/, bus/, mqtt/ (siblings) -> panel/ -> device/ -> selection/
# with diagnostics/ (lines on standard error) below them all,
# or reaches USB, Qt or the network from where it must not. Run as:
# cmake -DROOT=<tree> -P <this file>
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_include_order.cmake")
endif()

# What each folder may include of the project's own folders, and which system headers it must
# not touch.
set(allowed_diagnostics diagnostics)
set(allowed_selection diagnostics selection)
set(allowed_device diagnostics selection device)
set(allowed_panel diagnostics selection device panel)
set(allowed_ui diagnostics selection device panel ui)
set(allowed_bus diagnostics selection device panel bus)
set(allowed_mqtt diagnostics selection device panel mqtt)
set(allowed_app diagnostics selection device panel ui bus mqtt app)
set(usb "<ftdi.h>" "<libusb")
set(forbidden_diagnostics "<Q" ${usb} "<mosquitto")
set(forbidden_selection "<Q" ${usb} "<mosquitto")
set(forbidden_device "<Q" "<mosquitto")
set(forbidden_panel ${usb} "<QtWidgets" "<QWidget" "<QDialog" "<QApplication" "<QDBus" "<mosquitto")
set(forbidden_ui ${usb} "<QDBus" "<mosquitto")
set(forbidden_bus ${usb} "<QtWidgets" "<QWidget" "<QDialog" "<QApplication" "<mosquitto")
set(forbidden_mqtt ${usb} "<QtWidgets" "<QWidget" "<QDialog" "<QApplication" "<QDBus")
set(forbidden_app ${usb})
set(folders diagnostics selection device panel ui bus mqtt app)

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
  message(FATAL_ERROR "Includes against the order app -> {ui, bus, mqtt} -> panel -> device -> "
                      "selection:\n  ${text}")
endif()
message(STATUS "Include order holds in ${ROOT}")
