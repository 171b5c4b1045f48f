// The engine's rings, the unsafe event list, the live-note table and the render
// history (see rings.h for who may call what).
#include "engine/rings.h"
#include "base/omem.h"
#include "base/oring.h"
#include "base/othread.h"
#include "engine/playback.h"
#include "engine/record.h"
#include <cstring>

namespace {

// Two live events are the same sounding note when source, kind and channel agree
// and, for plain notes, the note (and with a MIDI copy also the module).
bool same_live_note(const kalder_live_note* n, const kalder_live_event* ev)
{
	// The bits under KALDER_LIVE_IDENTITY_MASK must agree exactly; any difference there means a
	// different note, whatever the kind.
	if ((n->flags & KALDER_LIVE_IDENTITY_MASK) != (ev->flags & KALDER_LIVE_IDENTITY_MASK)) return false;
	// The kind is the two bits at KALDER_LIVE_KIND_SHIFT; every non-zero kind matches on the
	// identity bits alone, so such events share one entry per identity.
	uint32_t kind = (ev->flags >> KALDER_LIVE_KIND_SHIFT) & 3;
	if (kind != 0) return true;
	if (n->note != ev->note) return false;
	// With a MIDI copy the module must agree too; the event's module is narrowed to int16_t to
	// compare with the stored one.
	if ((ev->flags & KALDER_LIVE_FLAG_MIDI_COPY) && n->module != (int16_t)ev->module) return false;
	return true;
}

bool reads_locked(const oring_buf* r)
{
	return !(r->flags & ORING_FLAG_NO_READ_LOCK);
}

// Stores a controller command into the take: source 2, kind 4, 0-based numbers.
void record_ctl_command(const kalder_user_event* c, kalder_engine* e)
{
	if (!kalder_shared(e->recording).load(std::memory_order_relaxed)) return;
	// The high byte of ctl_effect is the 1-based controller number, so 0 there stores nothing; a
	// full take stores nothing either, rather than part of a record.
	if ((c->ctl_effect >> 8) == 0 || !kalder_record_has_space(e)) return;
	kalder_record_put_time(KALDER_REC_SOURCE_CTLS, 0, 1, e);
	kalder_record_put_byte(KALDER_REC_SOURCE_CTLS * 8 + KALDER_REC_CTL, e);
	// Stored 0-based: ctl_effect 0x0300 has high byte 3 and is written as 2.
	kalder_record_put_varint((uint32_t)(c->ctl_effect >> 8) - 1, e);
	kalder_record_put_varint(c->value, e);
	kalder_record_put_varint((uint32_t)c->module - 1, e);
}

}

int kalder_send_user_command(const kalder_user_event* event, kalder_engine* engine)
{
	if (!engine || !event || !engine->user_cmds) return -1;
	oring_buf* r = engine->user_cmds;
	oring_buf_write_lock(r);
	size_t n = oring_buf_write(r, event, KALDER_USER_EVENT_SIZE);
	oring_buf_write_unlock(r);
	return n == KALDER_USER_EVENT_SIZE ? 0 : -1;
}

int kalder_try_send_user_command(const kalder_user_event* event, kalder_engine* engine)
{
	if (!engine || !event || !engine->user_cmds) return -1;
	oring_buf* r = engine->user_cmds;
	// The mutex is taken only when the ring has no NO_WRITE_LOCK flag; a failed try returns -1
	// before anything is written.
	bool locked = !(r->flags & ORING_FLAG_NO_WRITE_LOCK);
	if (locked && omutex_trylock(&r->mutex) != 0) return -1;
	size_t n = oring_buf_write(r, event, KALDER_USER_EVENT_SIZE);
	if (locked) omutex_unlock(&r->mutex);
	return n == KALDER_USER_EVENT_SIZE ? 0 : -1;
}

void kalder_send_live_event(const kalder_live_event* event, kalder_engine* engine)
{
	if (!engine || !event || !engine->live_events) return;
	kalder_live_events* le = engine->live_events;
	uint32_t w = kalder_shared(le->write).load(std::memory_order_relaxed);
	uint32_t r = kalder_shared(le->read).load(std::memory_order_acquire);
	// One slot always stays empty so that full and empty differ: with w 10 and r 11 the masked
	// difference is 1 and the event is dropped.
	if (((r - w) & (KALDER_LIVE_EVENTS - 1)) == 1) return;   // full: 255 waiting
	// The slot is filled before the release store of `write`, so the reader's acquire load of
	// `write` also sees the slot's contents.
	le->slots[w] = *event;
	kalder_shared(le->write).store((w + 1) & (KALDER_LIVE_EVENTS - 1), std::memory_order_release);
}

void kalder_read_live_events(int offset, uint32_t time, uint32_t latency, kalder_engine* engine)
{
	kalder_live_events* le = engine ? engine->live_events : nullptr;
	if (!le) return;
	// Only this reader stores `read`, so its own relaxed load is enough; `write` is reloaded with
	// acquire on every pass to see slots the sender has just published.
	uint32_t r = kalder_shared(le->read).load(std::memory_order_relaxed);
	while (r != kalder_shared(le->write).load(std::memory_order_acquire)) {
		kalder_live_event ev = le->slots[r];
		// Events are applied in order: the first one not yet due stops the loop, and later ones
		// stay queued even when they are due.
		if (!kalder_event_due(ev.time, time, latency)) break;
		kalder_handle_live_event(offset, &ev, 0, engine);
		r = (r + 1) & (KALDER_LIVE_EVENTS - 1);
		// `read` advances after each event so that the sender can reuse the slot at once; the
		// event was copied out before this release store.
		kalder_shared(le->read).store(r, std::memory_order_release);
	}
}

int kalder_read_user_commands(int offset, uint32_t time, uint32_t latency, bool wait, kalder_engine* engine)
{
	oring_buf* r = engine ? engine->user_cmds : nullptr;
	// With less than one whole command waiting, the lock is not touched at all.
	if (!r || oring_buf_avail(r) < KALDER_USER_EVENT_SIZE) return 0;
	if (reads_locked(r)) {
		if (wait) omutex_lock(&r->mutex);
		else if (omutex_trylock(&r->mutex) != 0) return 0;   // a writer is busy: next sub-piece
	}
	int play = 0;
	kalder_user_event c;
	// A command is passed over with oring_buf_next only once it is due, so one that is not yet due
	// stays at the front for the next call.
	while (oring_buf_read(r, &c, KALDER_USER_EVENT_SIZE) == KALDER_USER_EVENT_SIZE) {
		// Commands are applied in order: one that is not yet due holds back the rest.
		if (!kalder_event_due(c.time, time, latency)) break;
		oring_buf_next(r, KALDER_USER_EVENT_SIZE);
		if (c.track < KALDER_JAM_TRACKS) {
			kalder_track_state* ts = &engine->jam.tracks[c.track];
			// Only the ARPEGGIO_PITCH bit of the track's flags survives, and the slide and
			// arpeggio are reset before the command is handled as a pattern event.
			ts->flags &= KALDER_TRACK_FLAG_ARPEGGIO_PITCH;
			ts->vel_slide = 0;
			ts->arpeggio = 0;
			kalder_handle_jam_event(offset, (const kalder_pattern_event*)&c, engine->net, c.track, engine);
			record_ctl_command(&c, engine);
		}
		// Commands behind the play command stay in the ring for the next call.
		if (c.note == 132) {   // play: the new tick position must take effect in this piece
			play = 1;
			break;
		}
	}
	// reads_locked is asked again and must give the same answer as above, or the lock would be
	// left held or released without being taken.
	if (reads_locked(r)) omutex_unlock(&r->mutex);
	return play;
}

void kalder_add_tsynth_event_UNSAFE(int mod_num, const tsynth_event* event, kalder_engine* engine)
{
	if (!engine || !event || !tsynth_module_used(mod_num, engine->net)) return;
	if (!engine->unsafe_events) {
		// The first event allocates KALDER_UNSAFE_FIRST_BYTES: 512 / 32 gives 16 entries.
		engine->unsafe_events =
			(kalder_unsafe_event*)omem_new(KALDER_UNSAFE_FIRST_BYTES, "kalder_add_tsynth_event_UNSAFE");
		engine->unsafe_events_num = 0;
		if (!engine->unsafe_events) return;
	}
	// The capacity comes from the allocation's size, so it follows any growth: 16 entries at
	// first, then 48.
	uint32_t cap = (uint32_t)(omem_get_size(engine->unsafe_events) / KALDER_UNSAFE_EVENT_SIZE);
	// A growth that failed earlier leaves the list full: drop rather than overrun.
	if (engine->unsafe_events_num >= cap) return;
	kalder_unsafe_event* u = &engine->unsafe_events[engine->unsafe_events_num++];
	memset(u, 0, sizeof(*u));
	u->module = (uint16_t)mod_num;
	u->event = *event;
	// The list grows by 32 entries as soon as the last slot is taken; if the resize fails, the old
	// block stays and the next add is dropped at the check above.
	if (engine->unsafe_events_num >= cap) {
		void* grown = omem_resize(engine->unsafe_events, (size_t)(cap + 32) * KALDER_UNSAFE_EVENT_SIZE);
		if (grown) engine->unsafe_events = (kalder_unsafe_event*)grown;
	}
}

void kalder_deliver_unsafe_events(kalder_engine* engine)
{
	if (!engine || !engine->unsafe_events) return;
	for (uint32_t i = 0; i < engine->unsafe_events_num; i++) {
		// The event is copied so that the stored one keeps its offset; offset 0 places it at the
		// start of this piece.
		tsynth_event ev = engine->unsafe_events[i].event;
		ev.offset = 0;
		tsynth_add_event(engine->unsafe_events[i].module, &ev, engine->net);
	}
	// The count goes back to 0, but the block is kept for the next piece's events.
	engine->unsafe_events_num = 0;
}

void kalder_send_ui_msg(const kalder_ui_msg* msg, kalder_engine* engine)
{
	if (!engine || !msg || !engine->ui_msgs) return;
	// The write result is ignored: a message that does not fit is lost, but the main thread is
	// woken all the same.
	oring_buf_write(engine->ui_msgs, msg, KALDER_UI_MSG_SIZE);
	// The idle main loop sleeps long: an echo, a notice or a MIDI shortcut
	// is shown at once, not at its next frame.
	othread_wake_main();
}

void kalder_send_notice(int code, kalder_engine* engine)
{
	if (!engine || !engine->ui_msgs) return;
	kalder_ui_msg m;
	memset(&m, 0, sizeof(m));
	m.kind = KALDER_UI_MSG_NOTICE;
	m.notice.code = code;
	kalder_send_ui_msg(&m, engine);
}

int kalder_get_ui_msg(kalder_ui_msg* msg, kalder_engine* engine)
{
	if (!engine || !msg || !engine->ui_msgs) return 0;
	// A message is taken off the ring only when all 20 bytes were read.
	if (oring_buf_read(engine->ui_msgs, msg, KALDER_UI_MSG_SIZE) != KALDER_UI_MSG_SIZE) return 0;
	oring_buf_next(engine->ui_msgs, KALDER_UI_MSG_SIZE);
	return 1;
}

kalder_live_note* kalder_live_note_lookup(const kalder_live_event* event, int mode, kalder_engine* engine)
{
	kalder_live_events* le = engine ? engine->live_events : nullptr;
	if (!le || !event) return nullptr;
	kalder_live_note* notes = le->live_notes;
	// The count is clamped so that the scans below stay inside the table.
	if (le->live_notes_num > KALDER_LIVE_NOTES) le->live_notes_num = KALDER_LIVE_NOTES;
	if (le->live_notes_num == 0) {
		if (mode != KALDER_LIVE_NOTE_ADD) return nullptr;
		// ADD on an empty table hands out entry 0; `active` is not set here, so the caller must
		// mark it before it can match.
		le->live_notes_num = 1;
		return &notes[0];
	}
	for (uint32_t i = 0; i < le->live_notes_num; i++) {
		kalder_live_note* n = &notes[i];
		if (!n->active || !same_live_note(n, event)) continue;
		if (mode == KALDER_LIVE_NOTE_RELEASE) {
			n->active = 0;
			// Trailing inactive entries are trimmed from the count: with count 5, entries 0 to 2
			// active and entry 3 inactive, releasing entry 4 leaves count 3.
			uint32_t num = le->live_notes_num;
			while (num > 0 && !notes[num - 1].active) num--;
			le->live_notes_num = num;
		}
		return n;
	}
	if (mode != KALDER_LIVE_NOTE_ADD) return nullptr;
	// With no match, ADD takes the first inactive entry anywhere and raises the count only when
	// that entry lies past it.
	for (uint32_t i = 0; i < KALDER_LIVE_NOTES; i++) {
		if (notes[i].active) continue;
		if (i + 1 > le->live_notes_num) le->live_notes_num = i + 1;
		return &notes[i];
	}
	return nullptr;
}

int kalder_get_history(int type, uint32_t time, kalder_engine* engine)
{
	if (!engine || type < 0 || type > 2) return 0;
	kalder_engine* e = engine;
	uint32_t t0 = time - KALDER_HIST_WINDOW;
	// The newest request that started no later than `time` and within 30 s of it.
	int slot = 0;
	uint32_t best = 0;
	for (int s = 0; s < KALDER_HIST_SLOTS; s++) {
		// d is how far the slot's start lies after t0: a start exactly at `time` gives the window
		// itself, and a start after `time` wraps above it and is rejected; the largest d is the
		// newest start.
		uint32_t d = kalder_shared(e->hist_time[s]).load(std::memory_order_relaxed) - t0;
		// The strict comparison never picks d 0, a start exactly 30 s back; when no slot
		// qualifies, slot 0 is read with `since` equal to the whole window.
		if (best < d && d <= KALDER_HIST_WINDOW) {
			best = d;
			slot = s;
		}
	}
	// A start 100000 ticks (2 s) before `time` gives d 1400000 and `since` 100000.
	uint64_t since = KALDER_HIST_WINDOW - best;   // ticks since the chosen request started
	// One second of ticks spans KALDER_HIST_ENTRIES entries of the slot.
	uint64_t index = (since & 0x3FFFFFF) * KALDER_HIST_ENTRIES / OTIME_TICKS_PER_SECOND;
	uint32_t n = kalder_shared(e->hist_count[slot]).load(std::memory_order_acquire);
	if (n > KALDER_HIST_ENTRIES) n = KALDER_HIST_ENTRIES;
	// With no entries, index 0 is read; a time past the last written entry reads that last entry.
	if (n == 0) index = 0;
	else if (index > n - 1) index = n - 1;
	switch (type) {
	case 0: return kalder_shared(e->hist_level_l[slot][index]).load(std::memory_order_relaxed);
	case 1: return kalder_shared(e->hist_level_r[slot][index]).load(std::memory_order_relaxed);
	default: return kalder_shared(e->hist_pos[slot][index]).load(std::memory_order_relaxed);
	}
}
