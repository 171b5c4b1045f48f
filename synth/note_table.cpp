// The 16-slot held-note table of the note-to-controller modules.
#include "synth/note_table.h"
#include "synth/net.h"

namespace {

// Clears the id and the bit of `used` together, which keeps the header's rule that bit i is set
// exactly while slot i holds a note.
void free_slot(tsynth_note_table* t, int s)
{
	t->slot[s].id = -1;
	t->used &= ~(1u << s);
}

}

void tsynth_note_table_init(tsynth_note_table* t)
{
	tsynth_note_table_clean(t);
	t->search = 0;
}

void tsynth_note_table_clean(tsynth_note_table* t)
{
	for (int s = 0; s < TSYNTH_NOTE_SLOTS; s++) t->slot[s] = { -1, 0, 0 };
	t->used = 0;
	t->order = 0;
	t->current = 0;
	// The search position survives a clean and is reset to 0 only when it lies outside 0..15, so
	// init, which calls this first, never starts from an out-of-range value.
	if (t->search < 0 || t->search >= TSYNTH_NOTE_SLOTS) t->search = 0;
}

int tsynth_note_table_find(const tsynth_note_table* t, int32_t id)
{
	// Only held slots: a free slot's id -1 never matches an event id of -1.
	for (int s = 0; s < TSYNTH_NOTE_SLOTS; s++)
		if ((t->used & (1u << s)) && t->slot[s].id == id) return s;
	return -1;
}

int tsynth_note_table_note_on(tsynth_note_table* t, int32_t id, int32_t value)
{
	int s = 0;
	// With nothing held, slot 0 is taken directly and the search restarts there, so the first note
	// after all are released always lands in slot 0.
	if (t->used == 0) {
		t->search = 0;
	} else {
		int held = tsynth_note_table_find(t, id);
		// A retriggered id gives up its old slot first, so that slot can be found again below.
		// Example: id 7 in slot 3, search 3, all else free gives i=0, k=3, and slot 3 is reused
		// with a new order.
		if (held >= 0) free_slot(t, held);
		s = -1;
		// The scan starts at the slot taken last and wraps. Example: search 14 with slots 14 and
		// 15 held tries k=14, then 15, then takes 0.
		for (int i = 0; i < TSYNTH_NOTE_SLOTS && s < 0; i++) {
			int k = (t->search + i) % TSYNTH_NOTE_SLOTS;
			if (!(t->used & (1u << k))) s = k;
		}
		if (s < 0) s = (t->search + 1) % TSYNTH_NOTE_SLOTS;   // all held: the oldest place gives way
		t->search = s;
	}
	t->slot[s] = { id, value, t->order++ };
	t->used |= 1u << s;
	t->current = s;
	return s;
}

int tsynth_note_table_note_off(tsynth_note_table* t, int32_t id)
{
	int s = tsynth_note_table_find(t, id);
	if (s < 0) return TSYNTH_NOTES_UNCHANGED;
	free_slot(t, s);
	if (t->used == 0) return TSYNTH_NOTES_EMPTY;
	int best = -1;
	for (int k = 0; k < TSYNTH_NOTE_SLOTS; k++) {
		if (!(t->used & (1u << k))) continue;
		// Only held slots compete, and ">=" lets a later slot win a tie. Example: slot 2 with
		// order 5 and slot 9 with order 7 make 9 the current slot.
		if (best < 0 || t->slot[k].order >= t->slot[best].order) best = k;
	}
	if (best == t->current) return TSYNTH_NOTES_UNCHANGED;
	t->current = best;
	return TSYNTH_NOTES_CURRENT;
}

int64_t tsynth_note_table_event(tsynth_note_table* t, const tsynth_event* ev, uint32_t set_cmd, int32_t value,
	bool* send)
{
	*send = false;
	if (ev->command == TSYNTH_CMD_NOTE_ON) {
		tsynth_note_table_note_on(t, ev->id, value);
		*send = true;
		return 1;
	}
	if (ev->command == TSYNTH_CMD_ALL_NOTES_OFF) {
		tsynth_note_table_clean(t);
		*send = true;
		return 1;
	}
	// With no held note, note-offs and value changes are left unhandled (answer 0).
	if (!t->used) return 0;
	if (ev->command == TSYNTH_CMD_NOTE_OFF) {
		*send = tsynth_note_table_note_off(t, ev->id) != TSYNTH_NOTES_UNCHANGED;
		return 1;
	}
	if (ev->command != set_cmd) return 0;
	int s = tsynth_note_table_find(t, ev->id);
	// A value change for an id that is not held is answered with 1 but sends nothing.
	if (s < 0) return 1;
	t->slot[s].value = value;
	*send = s == t->current;
	return 1;
}
