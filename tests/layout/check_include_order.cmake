# Fails when a source includes a folder that lies above it, or beside it, in the dependency order
#   app/ -> ui/, bus/, mqtt/, stations/, radio/, web/ (siblings) -> state/, broker/ (siblings) -> device/
#        -> selection/
# with diagnostics/ (lines on standard error) below them all,
# or reaches USB, Qt or the network from where it must not: only broker/ speaks to libmosquitto,
# only radio/ to Hamlib. Run as:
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
set(allowed_state diagnostics selection device state)
set(allowed_broker diagnostics selection device broker)
set(allowed_ui diagnostics selection device state ui)
set(allowed_bus diagnostics selection device state bus)
set(allowed_mqtt diagnostics selection device state broker mqtt)
set(allowed_stations diagnostics selection device state broker stations)
set(allowed_radio diagnostics selection device state broker radio)
set(allowed_web diagnostics selection device state broker stations web)
set(allowed_app diagnostics selection device state broker ui bus mqtt stations radio web app)
set(usb "<ftdi.h>" "<libusb")
set(forbidden_diagnostics "<Q" ${usb} "<mosquitto" "<hamlib")
set(forbidden_selection "<Q" ${usb} "<mosquitto" "<hamlib")
set(forbidden_device "<Q" "<mosquitto" "<hamlib")
set(no_gui "<QtWidgets" "<QWidget" "<QDialog" "<QApplication")
set(forbidden_state ${usb} ${no_gui} "<QDBus" "<mosquitto" "<hamlib")
set(forbidden_broker ${usb} ${no_gui} "<QDBus" "<hamlib")
set(forbidden_ui ${usb} "<QDBus" "<mosquitto" "<hamlib")
set(forbidden_bus ${usb} ${no_gui} "<mosquitto" "<hamlib")
set(forbidden_mqtt ${usb} ${no_gui} "<QDBus" "<mosquitto" "<hamlib")
set(forbidden_stations ${usb} ${no_gui} "<QDBus" "<mosquitto" "<hamlib")
set(forbidden_radio ${usb} ${no_gui} "<QDBus" "<mosquitto")
set(forbidden_web ${usb} ${no_gui} "<QDBus" "<mosquitto" "<hamlib")
set(forbidden_app ${usb} "<hamlib")
set(folders diagnostics selection device state broker ui bus mqtt stations radio web app)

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
  message(FATAL_ERROR "Includes against the order app -> {ui, bus, mqtt, stations, radio, web} -> "
                      "{state, broker} -> device -> selection:\n  ${text}")
endif()
message(STATUS "Include order holds in ${ROOT}")
