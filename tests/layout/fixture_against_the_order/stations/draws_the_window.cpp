// A source of the stations' reaching that draws the window, leans on its sibling the MQTT face
// and calls libmosquitto past the broker client: the check must refuse all three.
#include <mosquitto.h>
#include "mqtt/open_face.h"
#include "ui/panel_dialog.h"
