// A device source that climbs out of its folder by a relative path: the check must refuse it.
#include "../ui/dialog_template.h"
