// Window manager entry points as the framework drives them. There is no display
// device yet: the frame step only shows pending memory failures in the log.
#include "wm/wm.h"
#include "base/ombrel.h"
#include <cstddef>
#include <cstring>

int wm_global_init() { return -1; }
int wm_global_deinit() { return -1; }

int wm_init(const char*, int, int, uint32_t, window_manager* wm)
{
	memset(wm, 0, offsetof(window_manager, mbox));
	return 0;
}

void wm_deinit(window_manager*) {}

void wm_do_events(void*, window_manager*) {}

int wm_frame(window_manager* wm)
{
	uint64_t failed = omem_take_failure_size();
	if (failed) olog_message("Memory allocation error\nCan't allocate %zu bytes\n", (size_t)failed);
	if (wm->frame_hook && wm->frame_hook(wm) != 0) wm->exit_request = 1;
	return 0;
}

int wm_frame_and_exit_check(window_manager* wm)
{
	if (wm->exit_request) return 1;
	if (!wm->frame_hook) return 1;
	wm_frame(wm);
	return 0;
}

void wm_exit_request(window_manager* wm)
{
	if (wm) wm->exit_request = 1;
}
