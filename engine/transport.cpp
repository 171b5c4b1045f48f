// Transport calls (see transport.h). `playing` and `loop_pat` change only on the
// render's thread; the calls here observe them and never write them.
#include "engine/transport.h"
#include "engine/export.h"
#include "engine/patterns.h"
#include "engine/record.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "base/othread.h"
#include <cstring>

namespace {

bool is_playing(kalder_engine* e)
{
	return kalder_shared(e->playing).load(std::memory_order_acquire) != 0;
}

void send_command(uint8_t code, uint16_t value, uint32_t time, kalder_engine* e)
{
	kalder_user_event c;
	memset(&c, 0, sizeof(c));
	c.note = code;
	c.value = value;
	c.time = time;
	kalder_send_user_command(&c, e);
}

// Queues the command, then either renders it here (nothing renders slot 0) or
// waits until `playing` shows it was applied. A full ring or a late audio thread
// ends the wait after KALDER_SETTLE_TICKS; the call returns either way.
void send_and_settle(uint8_t code, uint16_t value, bool expect_playing, kalder_engine* e)
{
	send_command(code, value, otime_ticks(), e);
	if ((e->flags & KALDER_ENGINE_FLAG_SELF_RENDER) || kalder_host(KALDER_CB_SLOT_STOPPED, e)) {
		kalder_render_no_output(e);
		return;
	}
	uint32_t t0 = otime_ticks();
	while (is_playing(e) != expect_playing) {
		if (otime_ticks() - t0 > KALDER_SETTLE_TICKS) break;
		otime_sleep(KALDER_SETTLE_POLL_MS);
	}
}

// Writes the position and rebuilds the playing list; `before_start` leaves `line`
// one before, so that the first tick of a play enters `line` on its first frame.
// Always under the host lock: the render sorts and selects too, even while the
// song is stopped (MIDI song position, continue).
void place_position(int line, bool before_start, kalder_engine* e)
{
	kalder_host(KALDER_CB_LOCK, e);
	kalder_shared(e->line).store(line, std::memory_order_relaxed);
	kalder_sort_patterns(e);
	kalder_select_playing_patterns(0, e);
	if (before_start && line > INT32_MIN) kalder_shared(e->line).store(line - 1, std::memory_order_relaxed);
	kalder_host(KALDER_CB_UNLOCK, e);
}

int valid_pattern(int pattern, kalder_engine* e)
{
	if (pattern < 0 || pattern >= e->pats_num || !kalder_get_pattern(pattern, e)) return -1;
	return pattern;
}

// The start from a stopped song: at the looped pattern's first line, else at
// `line`.
void start(int line, int pattern, kalder_engine* e)
{
	if (pattern >= 0) line = e->pats_info[pattern].x;
	if (!(e->flags & KALDER_ENGINE_FLAG_NO_GUI)) kalder_shared(e->play_marker).store(1, std::memory_order_relaxed);   // a restart's stop cleared it
	place_position(line, true, e);
	int frames = kalder_get_proj_frames(e);
	e->proj_frames = frames > 0 ? frames : 0;
	send_and_settle(KALDER_CMD_PLAY, (uint16_t)(pattern + 1), true, e);
}

// A playing song stops (its take becomes patterns) and starts again. When the
// stop did not settle, the start is queued behind it all the same rather than
// stopping again.
void restart(int line, int pattern, kalder_engine* e)
{
	kalder_stop(e);
	kalder_record_stop(0, e);
	start(line, pattern, e);
}

void touch_play_request(kalder_engine* e)
{
	uint32_t ms = otime_ms();
	e->play_request_ms[0] = ms;
	e->play_request_ms[1] = ms;
}

}

void kalder_play(int line, int use_line, int pattern, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e) return;
	if (!(e->flags & KALDER_ENGINE_FLAG_NO_GUI)) kalder_shared(e->play_marker).store(1, std::memory_order_relaxed);
	pattern = valid_pattern(pattern, e);
	bool use = (use_line & 0xFF) != 0;
	if (!is_playing(e)) {
		start(use ? line : kalder_shared(e->line).load(std::memory_order_relaxed), pattern, e);
	} else if (pattern >= 0) {
		restart(0, pattern, e);
	} else if (use) {
		restart(line, -1, e);
	} else if (kalder_shared(e->loop_pat).load(std::memory_order_relaxed) >= 0) {
		send_command(KALDER_CMD_LEAVE_LOOP, 0, otime_ticks(), e);
	}
	touch_play_request(e);
}

int kalder_stop(kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e) return 1;
	int result;
	if (is_playing(e)) {
		send_and_settle(KALDER_CMD_STOP, 0, false, e);
		result = 0;
	} else {
		// Slot 0 stays stopped while this thread renders the clean command itself.
		kalder_host(KALDER_CB_STOP_SLOT, e);
		send_command(KALDER_CMD_CLEAN, 0, otime_ticks() - 100000, e);   // two seconds ago: due at once
		int16_t scratch[8];
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = KALDER_SAMPLE_INT16;
		req.out_buf = scratch;
		req.out_channels = 1;
		req.frames = 8;
		req.out_time = otime_ticks();
		kalder_render_piece_of_sound_waiting(&req, e);
		kalder_host(KALDER_CB_START_SLOT, e);
		result = 1;
	}
	if (!(e->flags & KALDER_ENGINE_FLAG_NO_GUI)) kalder_shared(e->play_marker).store(0, std::memory_order_relaxed);
	return result;
}

void kalder_play_or_stop(kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e) return;
	if (!is_playing(e) || kalder_shared(e->loop_pat).load(std::memory_order_relaxed) != -1) {
		kalder_play(0, 0, -1, e);
	} else {
		kalder_stop(e);
		kalder_record_stop(0, e);
	}
}

void kalder_rewind(int line, int pattern, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e) return;
	if (is_playing(e)) {
		restart(line, valid_pattern(pattern, e), e);
		touch_play_request(e);
	} else {
		place_position(line, false, e);
	}
}

void kalder_set_position(int line, kalder_engine* engine)
{
	if (!engine) return;
	kalder_shared(engine->line).store(line, std::memory_order_relaxed);
	kalder_sort_patterns(engine);
	kalder_select_playing_patterns(0, engine);
}

int kalder_stop_and_keep_record(kalder_engine* engine)
{
	int r = kalder_stop(engine);
	kalder_record_stop(0, engine);
	return r;
}

int kalder_stop_and_discard_record(kalder_engine* engine)
{
	int r = kalder_stop(engine);
	kalder_record_stop(1, engine);
	return r;
}
