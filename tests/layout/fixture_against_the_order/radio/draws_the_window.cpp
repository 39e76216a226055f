// A radio client that reaches a sibling face and draws widgets: the check must refuse it.
#include <QWidget>
#include "mqtt/mqtt_face.h"
