// A header of the receivers' state that uses widgets and reaches up to the start: the check must
// refuse both.
#include <QWidget>
#include "app/panel.h"
