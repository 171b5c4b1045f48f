// The application shell. Until the editors exist, a start does nothing visible:
// the framework ends the loop at once.
#include "app/app.h"
#include "wm/wm.h"
#include "engine/engine.h"

int app_global_init()
{
	return kalder_global_init();
}

int app_global_deinit()
{
	return kalder_global_deinit();
}

int app_init(window_manager*) { return 0; }
int app_deinit(window_manager*) { return 0; }
