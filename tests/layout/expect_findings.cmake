cmake_minimum_required(VERSION 3.25)
# Runs the include-order check on the fixture tree and fails unless the check fails with every
# finding the fixture was built to show.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the order:\n${output}")
endif()
foreach(expected
        "selection/leaks_upward.h: #include \"ui/panel_dialog.h\" (selection/ must not depend on ui/)"
        "bus/reaches_the_window.cpp: #include \"ui/panel_dialog.h\" (bus/ must not depend on ui/)"
        "state/draws_widgets.h: #include <QWidget> (state/ must not use <QWidget...>)"
        "state/draws_widgets.h: #include \"app/panel.h\" (state/ must not depend on app/)"
        "broker/serves_the_face.h: #include \"mqtt/mqtt_face.h\" (broker/ must not depend on mqtt/)"
        "broker/serves_the_face.h: #include \"state/receiver_model.h\" (broker/ must not depend on state/)"
        "stations/draws_the_window.cpp: #include \"ui/panel_dialog.h\" (stations/ must not depend on ui/)"
        "stations/draws_the_window.cpp: #include \"mqtt/open_face.h\" (stations/ must not depend on mqtt/)"
        "stations/draws_the_window.cpp: #include <mosquitto.h> (stations/ must not use <mosquitto...>)"
        "web/serves_the_desktop.cpp: #include \"ui/panel_dialog.h\" (web/ must not depend on ui/)"
        "web/serves_the_desktop.cpp: #include \"mqtt/mqtt_face.h\" (web/ must not depend on mqtt/)"
        "web/serves_the_desktop.cpp: #include <mosquitto.h> (web/ must not use <mosquitto...>)"
        "selection/leaks_upward.h: #include <libusb.h> (selection/ must not use <libusb...>)"
        "radio/draws_the_window.cpp: #include \"mqtt/mqtt_face.h\" (radio/ must not depend on mqtt/)"
        "radio/draws_the_window.cpp: #include <QWidget> (radio/ must not use <QWidget...>)"
        "bus/reaches_the_window.cpp: #include <hamlib/rig.h> (bus/ must not use <hamlib...>)"
        "device/climbs_out.cpp: #include \"../ui/dialog_template.h\" (relative path out of the folder)")
  string(FIND "${output}" "${expected}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "the check missed: ${expected}\nIt said:\n${output}")
  endif()
endforeach()
