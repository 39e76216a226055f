// A bus source that reaches into its sibling, the window: the check must refuse it.
#include "ui/panel_dialog.h"
