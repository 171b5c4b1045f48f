// Stand-ins for widget services that are not built yet.
#include "wm/wm.h"
#include "wm/widgets/widgets.h"

