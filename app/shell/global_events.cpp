// The application's global event filter: it sees every dispatched event before
// any window does, the frame event included.
#include "app/shell/frame_work.h"
#include "app/shell/main_window.h"
#include "app/tool_window.h"
#include "wm/wm.h"

int app_global_event_handler(wm_event* evt, window_manager* wm)
{
	switch (evt->type) {
	case EVT_FRAME: return app_frame_work(wm);
	case EVT_MOUSE_DOWN:
	case EVT_TOUCH_DOWN:
	case EVT_MOUSE_UP:
	case EVT_TOUCH_UP: app_pointer_event(evt, wm); return 0;
	case EVT_KEY_DOWN:
		if (tool_window_escape(evt, wm)) return 1;
		return tool_window_keep_keys(evt, wm);
	case EVT_KEY_UP: return tool_window_keep_keys(evt, wm);
	case EVT_RESERVED_23: return 1;
	case EVT_SAVE_SESSION:
		// No sender sets the window manager's session-save flag yet.
		return find_kalder_win(wm) ? 1 : 0;
	case EVT_QUIT_REQUEST:
		// Without the main window (nothing to lose) the request ends the pass.
		if (!find_kalder_win(wm)) {
			wm_exit_request(wm);
			return 1;
		}
		return app_quit_request(wm);
	default:
		return 0;
	}
}
