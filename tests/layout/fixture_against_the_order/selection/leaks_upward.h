// A selection header that reaches up into the dialog and into USB: the check must refuse it.
#include <libusb.h>
#include "ui/panel_dialog.h"
