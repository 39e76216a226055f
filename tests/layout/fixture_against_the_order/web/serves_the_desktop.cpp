// A source of the web program that leans on the window and the MQTT face, and calls libmosquitto
// past the broker client: the check must refuse all three.
#include <mosquitto.h>
#include "mqtt/mqtt_face.h"
#include "ui/panel_dialog.h"
