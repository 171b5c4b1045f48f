// The held notes of a module that turns notes into controller values
// (Velocity2Ctl, Pitch2Ctl): 16 slots, each with the note's id, the value the
// module reads from it (velocity or pitch) and its order of arrival. The most
// recent held note decides the value.
//
// Invariants: bit i of `used` is set exactly while slot i holds a note (its id
// is then not -1); `current` and `search` are slot numbers 0..15.
#pragma once
#include <cstdint>

struct tsynth_event;

#define TSYNTH_NOTE_SLOTS 16

struct tsynth_note_slot
{
	int32_t id;       // -1 = free
	int32_t value;
	uint32_t order;   // larger = more recent
};

struct tsynth_note_table
{
	tsynth_note_slot slot[TSYNTH_NOTE_SLOTS];
	uint32_t used;      // bit i: slot i holds a note
	int32_t search;     // where the search for a free slot starts (the slot taken last)
	uint32_t order;     // order number of the next note
	int32_t current;    // slot whose value the module sends
};

// What a note-off leaves to do.
enum
{
	TSYNTH_NOTES_UNCHANGED,   // no slot held the note, or an older note was released
	TSYNTH_NOTES_EMPTY,       // the last note was released: send the note-off value
	TSYNTH_NOTES_CURRENT,     // the most recent note was released: send the next one's value
};

// Everything free; search position, counter and current slot 0.
void tsynth_note_table_init(tsynth_note_table* t);
// Everything free; counter and current slot 0; the search position stays.
void tsynth_note_table_clean(tsynth_note_table* t);
// The held slot of a note id, the lowest one first; -1 when none holds it.
int tsynth_note_table_find(const tsynth_note_table* t, int32_t id);
// Takes a slot for the note (a slot holding the same id is freed first; with
// all 16 held, the slot after the search position is taken over) and makes it
// the current one. Returns the slot.
int tsynth_note_table_note_on(tsynth_note_table* t, int32_t id, int32_t value);
// Frees the note's slot and chooses the most recent remaining note as current
// (on equal order the higher slot). Returns a TSYNTH_NOTES_ code.
int tsynth_note_table_note_off(tsynth_note_table* t, int32_t id);
// Applies a note event (TSYNTH_CMD_NOTE_ON, `set_cmd`, TSYNTH_CMD_NOTE_OFF,
// TSYNTH_CMD_ALL_NOTES_OFF) to the table; `set_cmd` is the command that changes
// a held note's value and `value` the event's velocity or pitch. Sets *send when
// the module's value changed (a note-on, the current note's new value, a
// release that leaves another or no note, all notes off). Returns the
// handler's answer: 0 for a change or release while no note is held, 1 otherwise.
int64_t tsynth_note_table_event(tsynth_note_table* t, const tsynth_event* ev, uint32_t set_cmd, int32_t value,
	bool* send);
