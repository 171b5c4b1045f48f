// Session saves: the project goes to the stack file of the current level when
// the main window closes, on the window manager's request and every autosave
// period, so that the next start can offer it back. The engine writes through
// a temporary file: a failed save leaves the previous session as it was.
#include "app/project/session.h"
#include "app/shell/main_window.h"
#include "app/project/proj_stack.h"
#include "app/project/project_files.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/project.h"
#include "synth/net.h"
#include "wm/wm.h"

namespace {

uint32_t net_counter(const kalder_engine* e)
{
	return e->net ? e->net->change_counter : 0;
}

// The pressed-pointer mask kept behind the sound stream record.
uint32_t pointers_down(const kalder_window_data* d)
{
	return d->sound ? *(const uint32_t*)(d->sound + 1) : 0;
}

int save_current_level(kalder_window_data* d)
{
	char* name = kalder_stack_get_name(d->win, d->stack_level);
	int r = name ? save_proj_with_ui_info(name, d->win, KALDER_SAVE_OWN_FILE) : -1;
	omem_free(name);
	if (r == 0) session_mark_saved(d->engine);
	return r;
}

}

bool session_proj_changed(const kalder_engine* e)
{
	return e && (e->change_counter != e->save_marker[0] || net_counter(e) != e->save_marker[1]);
}

void session_mark_saved(kalder_engine* e)
{
	if (!e) return;
	e->save_marker[0] = e->change_counter;
	e->save_marker[1] = net_counter(e);
}

int session_save(kalder_window_data* d)
{
	if (!d || !d->win || !d->engine) return 0;
	if (__atomic_load_n(&d->win->wm->exit_request, __ATOMIC_SEQ_CST) == 2) return 0;
	if (!session_proj_changed(d->engine)) return 0;
	return save_current_level(d);
}

void session_autosave_start(kalder_window_data* d)
{
	if (!d || !d->win || d->autosave_period <= 0) return;
	d->autosave_timer = add_timer(session_autosave_timer, d, (uint32_t)d->autosave_period, d->win->wm);
}

void session_autosave_timer(void* user_data, wm_timer* timer, window_manager*)
{
	kalder_window_data* d = (kalder_window_data*)user_data;
	if (!d || !d->engine || !session_proj_changed(d->engine)) return;
	if (d->engine->recording || pointers_down(d)) {
		timer->delay = SESSION_AUTOSAVE_RETRY_MS;
		return;
	}
	save_current_level(d);
	timer->delay = (uint32_t)d->autosave_period;
}
