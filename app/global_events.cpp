// The application's global event filter: it sees every dispatched event before
// any window does, the frame event included.
#include "wm/wm.h"

int app_global_event_handler(wm_event* evt, window_manager* wm)
{
	switch (evt->type) {
	case EVT_QUIT_REQUEST:
		wm_exit_request(wm);
		return 1;
	default:
		return 0;
	}
}
