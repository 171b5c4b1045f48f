// Stand-ins for widget services that are not built yet.
#include "wm/wm.h"
#include "wm/widgets/widgets.h"

// Replaced by the file dialog: no window is a file dialog yet.
const char* fdialog_get_filename(window*) { return nullptr; }

