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
        "panel/draws_widgets.h: #include <QWidget> (panel/ must not use <QWidget...>)"
        "panel/draws_widgets.h: #include \"app/panel.h\" (panel/ must not depend on app/)"
        "selection/leaks_upward.h: #include <libusb.h> (selection/ must not use <libusb...>)"
        "device/climbs_out.cpp: #include \"../ui/dialog_template.h\" (relative path out of the folder)")
  string(FIND "${output}" "${expected}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "the check missed: ${expected}\nIt said:\n${output}")
  endif()
endforeach()
