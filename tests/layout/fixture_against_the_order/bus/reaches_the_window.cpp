// A bus source that reaches into its sibling, the window, and calls Hamlib: the check must refuse it.
#include "ui/panel_dialog.h"
#include <hamlib/rig.h>
