// The sixteen timers of the window manager and the key auto-repeat built on
// them. Timers fire only on frame ticks, so their resolution is the frame
// period; a fired timer stays armed and fires again after its delay until it
// is removed. Main thread only.
//
// Deadlines are on the millisecond clock, which wraps after about 49.7 days: a
// timer is due when the signed distance from its deadline is not negative, so
// deadlines on either side of the wrap keep working. That holds for delays
// below 2^31 ms, the bound add_timer keeps.
#include "wm/frame.h"
#include "wm/wm.h"
#include <pthread.h>

namespace {
constexpr int32_t TIMER_ID_MASK = (1 << 28) - 1;   // identifiers 1..2^28-1
constexpr uint32_t MAX_DELAY = 0x7FFFFFFF;         // ms

bool is_due(const wm_timer* t, uint32_t now)
{
	return (int32_t)(now - t->deadline) >= 0;
}

bool id_in_use(int32_t id, window_manager* wm)
{
	for (int i = 0; i < wm->timers_count; i++)
		if (wm->timers[i].handler && wm->timers[i].id == id) return true;
	return false;
}

// The next identifier after last_timer_id; 0 and identifiers of timers still
// armed are skipped once the counter has wrapped.
int32_t next_timer_id(window_manager* wm)
{
	int32_t id = wm->last_timer_id;
	do {
		id = (id + 1) & TIMER_ID_MASK;
	} while (id == 0 || id_in_use(id, wm));
	wm->last_timer_id = id;
	return id;
}

// Repeats the held key: queues a copy (without the auto-repeat flag, so it
// does not restart the repeat; the dispatcher marks it as a repeat), then
// goes on at the repeat rate.
void key_repeat_timer(void*, wm_timer* timer, window_manager* wm)
{
	if (wm_is_ready(wm)) push_event(&wm->key_repeat_event, wm);
	timer->delay = wm->key_repeat_rate > 0 ? (uint32_t)(1000 / wm->key_repeat_rate) : 0;
	timer->deadline = wm_time_ms(wm) + timer->delay;
}
}

int add_timer(wm_timer_handler handler, void* user_data, uint32_t delay, window_manager* wm)
{
	if (wm->timers_count >= WM_TIMERS) return -1;
	if (delay > MAX_DELAY) delay = MAX_DELAY;
	wm_timer* t = &wm->timers[wm->timers_count];
	t->handler = handler;
	t->data = user_data;
	t->deadline = wm_time_ms(wm) + delay;
	t->delay = delay;
	t->id = next_timer_id(wm);
	wm->timers_count++;
	return t->id;
}

void remove_timer(int32_t id, window_manager* wm)
{
	if (id == -1) return;
	int i = 0;
	while (i < wm->timers_count && wm->timers[i].id != id) i++;
	if (i == wm->timers_count || !wm->timers[i].handler) return;
	wm->timers[i].handler = nullptr;
	// Compact in order: the armed slots stay the first timers_count ones.
	int used = 0;
	for (int j = 0; j < wm->timers_count; j++)
		if (wm->timers[j].handler) wm->timers[used++] = wm->timers[j];
	for (int j = used; j < wm->timers_count; j++) wm->timers[j] = {};
	wm->timers_count = used;
}

void wm_run_timers(window_manager* wm)
{
	if (wm->timers_count == 0) return;
	uint32_t now = wm_time_ms(wm);
	// A handler may add and remove timers: the count is read again every turn,
	// and a slot is re-armed only while it still holds the timer that fired.
	for (int i = 0; i < wm->timers_count; i++) {
		wm_timer* t = &wm->timers[i];
		if (!t->handler || !is_due(t, now)) continue;
		int32_t id = t->id;
		t->handler(t->data, t, wm);
		t = &wm->timers[i];
		if (i < wm->timers_count && t->handler && t->id == id) t->deadline = wm_time_ms(wm) + t->delay;
	}
}

int wm_on_init_thread(window_manager* wm)
{
	return pthread_equal(wm->init_thread, pthread_self()) != 0;
}

void wm_auto_repeat_event(const wm_event* evt, window_manager* wm)
{
	// Timers belong to the main thread; a press posted elsewhere just does not repeat.
	if (!wm_on_init_thread(wm)) return;
	remove_timer(wm->key_repeat_timer_id, wm);
	wm->key_repeat_timer_id = -1;
	if (evt->type != EVT_KEY_DOWN) return;
	wm->key_repeat_event = *evt;
	wm->key_repeat_event.flags &= (uint16_t)~EVT_FLAG_AUTO_REPEAT;
	if (wm->timers_count < WM_TIMERS) {
		uint32_t delay = wm->key_repeat_delay > 0 ? (uint32_t)wm->key_repeat_delay : 0;
		wm->key_repeat_timer_id = add_timer(key_repeat_timer, nullptr, delay, wm);
	}
}
