// A header of the broker client that reaches up into the face on it and across into the
// receivers' state: the check must refuse both.
#include "mqtt/mqtt_face.h"
#include "state/receiver_model.h"
