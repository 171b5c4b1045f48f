// The shortcut map of the user interface, and the display names of key codes.
//
// Sections hold numbered actions; each action has four binding slots, each with a
// current and a default binding. A binding is a key code with modifier flags, or
// a MIDI message kind (keys 151..155) with channel << 16 | number in par1. Each
// section's lookup table maps a binding text to the action that owns the binding
// now (-1 once released); an action that lost a binding to another keeps it in
// its slot without owning it.
//
// Invariants:
//  - a bit of the MIDI-note map is set exactly while some action owns a note
//    binding (key 151) of that channel and note; notes above 127 never touch it;
//  - flags of stored bindings keep only the five modifier bits;
//  - action arrays only grow, so a symbol's action index stays valid.
//
// Threads: everything runs on the main thread, except keymap_midi_note_bound,
// which the render asks on the audio thread: the map's words are atomics.
//
// Every function takes the keymap first (null = the window manager's keymap)
// and the window manager last; titles, names and group titles are not copied.
#pragma once
#include <atomic>
#include <cstdint>

struct osymtab;
struct oprofile;
struct window_manager;

// MIDI message kinds of bindings; par1's number is the note, controller,
// parameter or program number.
#define KEY_MIDI_NOTE 151
#define KEY_MIDI_CC 152
#define KEY_MIDI_NRPN 153
#define KEY_MIDI_RPN 154
#define KEY_MIDI_PROG 155

// Bind flags of keymap_bind_key.
#define KEYMAP_BIND_DEFAULT 1   // the new binding is also the slot's default
#define KEYMAP_BIND_RELEASE 2   // release the slot's old binding first
#define KEYMAP_BIND_RESET 4     // release it and bind the slot's default instead
#define KEYMAP_BIND_HANDOVER 8  // a released binding goes to another action that holds it

#define KEYMAP_SLOTS 4
#define KEYMAP_NOTE_WORDS 64    // 16 channels x 128 notes, one bit each
// Far above what the application declares; they keep a wrong number from asking
// for gigabytes.
#define KEYMAP_MAX_SECTIONS 256
#define KEYMAP_MAX_ACTIONS 65536

// All four values zero: the slot is empty.
struct keymap_binding
{
	uint16_t key;     // key code; 151..155 are MIDI messages
	uint16_t flags;   // EVT_FLAG_ modifiers, low five bits
	int32_t par1;     // MIDI: channel (0..15) << 16 | number; 0 for keys
	int32_t par2;     // 0 in every binding the system makes
};

struct keymap_action
{
	const char* title;
	const char* name;    // profile key part
	const char* group;   // group title in force when the action was added
	keymap_binding bindings[KEYMAP_SLOTS];
	keymap_binding defaults[KEYMAP_SLOTS];
};

struct keymap_section
{
	int32_t last_action;   // -1 until an action is added
	const char* title;
	const char* name;      // profile key part
	const char* group;     // given to the actions added next
	keymap_action* actions;   // omem array, zero-filled when made or grown
	int32_t actions_count;
	osymtab* lookup;       // binding text -> owning action index, or -1
};

struct keymap
{
	// Bit note % 32 of word (channel x 128 + note) / 32.
	std::atomic<uint32_t> midi_notes[KEYMAP_NOTE_WORDS];
	keymap_section* sections;   // omem array indexed by section number
	int32_t sections_count;
};

keymap* keymap_new(window_manager* wm);
void keymap_remove(keymap* km, window_manager* wm);
// 0, or -1 when n is below the section count or there is no keymap.
int keymap_add_section(keymap* km, const char* title, const char* name, int n, int actions_count, window_manager* wm);
int keymap_set_group(keymap* km, int section, const char* group, window_manager* wm);
int keymap_add_action(keymap* km, int section, const char* title, const char* name, int n, window_manager* wm);
// bind_flags: KEYMAP_BIND_. 0, or -1 for a bad section, action or slot.
int keymap_bind_key(keymap* km, int section, int key, int flags, int par1, int par2, int action, int slot,
	int bind_flags, window_manager* wm);
int keymap_bind(keymap* km, int section, int key, int flags, int action, int slot, int bind_flags, window_manager* wm);
// The owning action, or -1.
int keymap_get_action(keymap* km, int section, int key, int flags, int par1, int par2, window_manager* wm);
// The slot's current binding while its key or flags are set, else null; valid
// until an action is added to the section.
const keymap_binding* keymap_get_binding(keymap* km, int section, int action, int slot, window_manager* wm);
const char* keymap_get_action_title(keymap* km, int section, int action, window_manager* wm);
const char* keymap_get_action_group(keymap* km, int section, int action, window_manager* wm);
// Audio-thread safe: one relaxed atomic load. 0 for notes outside 0..127 or
// channels outside 0..15.
int keymap_midi_note_bound(keymap* km, int note, int channel, window_manager* wm);
// Profile keys "<section>_<action>"; null profile = the default one.
int keymap_save(keymap* km, oprofile* profile, window_manager* wm);
int keymap_load(keymap* km, oprofile* profile, window_manager* wm);

// Display name of a key code, or null; names live in constant tables.
const char* get_key_name(int key);
