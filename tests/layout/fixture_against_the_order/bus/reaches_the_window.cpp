// A bus source that reaches into its sibling, the window, and calls Hamlib: the check must refuse
// it.
#include <hamlib/rig.h>
#include "ui/panel_dialog.h"
