// The shortcut map: sections of actions with four binding slots each, looked up
// by binding text, saved to the profile as the differences from the defaults,
// and the MIDI-note map that tells the render which notes are shortcuts.
#include "wm/keymap.h"
#include "wm/wm.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/ostring.h"
#include "base/osymtab.h"
#include <cstdio>
#include <new>
#include <string>

namespace {
const int LOOKUP_BUCKETS = 1;   // osymtab size class: 97 buckets
const int LOAD_MAX_TOKENS = 20;
// "%x %x %x %x" of 16, 16, 32 and 32 bits, or "%02X%X".
const int TEXT_SIZE = 32;

// An explicit keymap wins; otherwise the window manager's own, and null when both are absent,
// which every public entry point then turns into -1, null or 0.
keymap* resolve(keymap* km, window_manager* wm)
{
	if (km) return km;
	return wm ? wm->keymap : nullptr;
}

// Null for a negative or too-high number, so callers need only one check before touching the
// section.
keymap_section* get_section(keymap* km, int section)
{
	if (!km || section < 0 || section >= km->sections_count) return nullptr;
	// Numbers skipped by keymap_add_section leave sections that were never made.
	keymap_section* sec = &km->sections[section];
	return sec->lookup ? sec : nullptr;
}

// Only the index range is checked here; every caller reaches this through get_section, so sec has
// already been validated or is null.
keymap_action* get_action(keymap_section* sec, int action)
{
	if (!sec || action < 0 || action >= sec->actions_count) return nullptr;
	return &sec->actions[action];
}

// The state of a slot that was never bound; register_binding skips it, so no lookup entry is ever
// made under the text of an empty binding.
bool is_empty(const keymap_binding& b)
{
	return b.key == 0 && b.flags == 0 && b.par1 == 0 && b.par2 == 0;
}

bool same(const keymap_binding& a, const keymap_binding& b)
{
	return a.key == b.key && a.flags == b.flags && a.par1 == b.par1 && a.par2 == b.par2;
}

// One text for registering and looking up: the long form only for MIDI keys
// with parameters, so a binding is always found under the text it was stored by.
void binding_text(int key, int flags, int32_t par1, int32_t par2, char* text)
{
	// Only modifier bits and the low 16 key bits take part. For example, flags 3 with key 0x41
	// give the short text "0341", so event flags outside EVT_FLAG_MODS never stop a lookup from
	// matching.
	flags &= EVT_FLAG_MODS;
	key &= 0xFFFF;
	if (key >= KEY_MIDI_NOTE && key <= KEY_MIDI_PROG && (par1 || par2))
		snprintf(text, TEXT_SIZE, "%x %x %x %x", (unsigned)key, (unsigned)flags, (unsigned)par1, (unsigned)par2);
	else
		snprintf(text, TEXT_SIZE, "%02X%X", (unsigned)flags, (unsigned)key);
}

osymtab_item* find_symbol(keymap_section* sec, const keymap_binding& b)
{
	char text[TEXT_SIZE];
	binding_text(b.key, b.flags, b.par1, b.par2, text);
	// Looks up without creating an entry, so a binding that was never registered gives null.
	return osymtab_lookup(text, -1, false, 0, osymtab_val{ 0 }, nullptr, sec->lookup);
}

const char* title_of(keymap_section* sec, int64_t action)
{
	// An empty string for an out-of-range or untitled action, so the log messages always get a
	// string.
	if (action < 0 || action >= sec->actions_count || !sec->actions[action].title) return "";
	return sec->actions[action].title;
}

// Only notes 0..127 have a bit: par1's low byte goes up to 255.
bool note_bit(int32_t par1, int* word, uint32_t* mask)
{
	// The note is par1's low byte and the channel is bits 16 to 19; the bit number is channel *
	// 128 + note. For example, channel 2 and note 60 give bit 316, which is word 9 with mask 1 <<
	// 28.
	int note = par1 & 0xFF;
	if (note > 127) return false;
	int channel = (par1 >> 16) & 15;
	int bit = channel * 128 + note;
	*word = bit >> 5;
	*mask = 1u << (bit & 31);
	return true;
}

bool same_note(int32_t a, int32_t b)
{
	// Only note and channel are compared; the other bits of par1 and par2 are ignored, as in the
	// bit map.
	return (a & 0xFF) == (b & 0xFF) && ((a >> 16) & 15) == ((b >> 16) & 15);
}

bool owns(keymap_section* sec, int action, const keymap_binding& b)
{
	// A slot can still hold a binding whose lookup entry has since passed to another action or
	// been set to -1, so the slot alone does not prove ownership.
	osymtab_item* sym = find_symbol(sec, b);
	return sym && sym->val.i == action;
}

// Sets the note's bit while any action of any section owns a note binding of
// that channel and note: two bindings may share a note (other flags or high
// par1 bits), and releasing one must not unmark the other.
void refresh_note_bit(keymap* km, int32_t par1)
{
	int word;
	uint32_t mask;
	if (!note_bit(par1, &word, &mask)) return;
	bool bound = false;
	// The scan stops at the first owner found and is needed only on release; registering sets the
	// bit directly.
	for (int s = 0; s < km->sections_count && !bound; s++) {
		keymap_section* sec = &km->sections[s];
		for (int a = 0; a < sec->actions_count && !bound; a++) {
			for (const keymap_binding& b : sec->actions[a].bindings) {
				// The owns test matters because the slot being released still holds its old
				// binding while this runs, but its entry already reads -1 or names the new owner.
				if (b.key == KEY_MIDI_NOTE && same_note(b.par1, par1) && owns(sec, a, b)) {
					bound = true;
					break;
				}
			}
		}
	}
	// The update is atomic so that keymap_midi_note_bound reads whole words. Relaxed order
	// suffices because no other data is published along with the bits.
	if (bound) km->midi_notes[word].fetch_or(mask, std::memory_order_relaxed);
	else km->midi_notes[word].fetch_and(~mask, std::memory_order_relaxed);
}

// Frees the slot's current binding when this action owns it; with hand-over the
// last other action holding an equal binding (in action and slot order) gets it.
void release_binding(keymap* km, keymap_section* sec, int action, int slot, bool handover)
{
	keymap_binding old = sec->actions[action].bindings[slot];
	osymtab_item* sym = find_symbol(sec, old);
	// A slot whose text now belongs to another action is left alone, so releasing it never takes
	// that action's binding away.
	if (!sym || sym->val.i != action) return;
	// Marks the entry as unowned while leaving it in the table; keymap_get_action answers -1 for
	// it.
	sym->val.i = -1;
	if (handover && old.key != 0) {
		// The loop does not stop at the first match: every equal binding logs a message, and the
		// last one found keeps the entry.
		for (int a = 0; a < sec->actions_count; a++) {
			if (a == action) continue;
			for (const keymap_binding& b : sec->actions[a].bindings) {
				if (!same(b, old)) continue;
				sym->val.i = a;
				olog_message("Key %x;%x is now attached to action \"%s\"\n", old.key, old.flags, title_of(sec, a));
			}
		}
	}
	// Recomputed after the owner changed, so the bit stays set when a handed-over action or
	// another section still binds the note.
	if (old.key == KEY_MIDI_NOTE) refresh_note_bit(km, old.par1);
}

// Makes the action own the slot's current binding; -1 when memory ran out.
int register_binding(keymap* km, keymap_section* sec, int action, int slot)
{
	const keymap_binding& b = sec->actions[action].bindings[slot];
	if (is_empty(b)) return 0;
	char text[TEXT_SIZE];
	binding_text(b.key, b.flags, b.par1, b.par2, text);
	bool created = false;
	// A new entry starts at -1, unowned, until the line after the log sets it.
	osymtab_item* sym = osymtab_lookup(text, -1, true, 0, osymtab_val{ -1 }, &created, sec->lookup);
	if (!sym) return -1;
	// The logged action loses ownership but keeps the binding in its slot; owns() is false for it
	// from now on.
	if (!created && sym->val.i >= 0 && sym->val.i != action) {
		olog_message("Key %x;%x is now attached to action \"%s\" and detached from action \"%s\"\n", b.key, b.flags,
			title_of(sec, action), title_of(sec, sym->val.i));
	}
	sym->val.i = action;
	int word;
	uint32_t mask;
	if (b.key == KEY_MIDI_NOTE && note_bit(b.par1, &word, &mask))
		km->midi_notes[word].fetch_or(mask, std::memory_order_relaxed);
	return 0;
}

std::string profile_key(const keymap_section* sec, const keymap_action* act)
{
	std::string key = sec->name;
	key += '_';
	key += act->name;
	return key;
}

// Pieces of the value that end with a space, read as hexadecimal; a last piece
// without a space after it is not a token.
int read_tokens(const char* value, int32_t* nums)
{
	// Repeated spaces make no empty tokens. For example, "0 41 3 " gives three numbers and "0 41
	// 3" gives only two; at most 20 numbers are read.
	int n = 0;
	const char* start = value;
	for (const char* p = value; *p && n < LOAD_MAX_TOKENS; p++) {
		if (*p != ' ') continue;
		if (p > start) nums[n++] = hex_string_to_int(std::string(start, (size_t)(p - start)).c_str());
		start = p + 1;
	}
	return n;
}

void load_action(keymap* km, keymap_section* sec, int action, const char* value)
{
	int32_t nums[LOAD_MAX_TOKENS];
	int n = read_tokens(value, nums);
	// Numbers missing at the end read as 0.
	auto at = [&](int j) { return j < n ? nums[j] : 0; };
	// Groups are three numbers (slot, key, flags) or, when the first is 100 or more, five numbers
	// (slot + 100, key, flags, par1, par2), as keymap_save writes them. For example, "101 90 0 3c
	// 0 " binds slot 1.
	for (int i = 0; i < n;) {
		bool with_params = nums[i] >= 100;
		int64_t slot = with_params ? (int64_t)nums[i] - 100 : nums[i];
		int32_t key = at(i + 1);
		keymap_binding b = {};
		b.flags = (uint16_t)(at(i + 2) & EVT_FLAG_MODS);
		if (with_params) {
			b.par1 = at(i + 3);
			b.par2 = at(i + 4);
		}
		// The index advances before validation, so a rejected group is skipped whole and the next
		// group is still read in step.
		i += with_params ? 5 : 3;
		// Any '-' reads as negative, and a key code has 16 bits.
		if (slot < 0 || slot >= KEYMAP_SLOTS || key < 0 || key > 0xFFFF) continue;
		b.key = (uint16_t)key;
		// This order is required: release must look up the old text while the slot still holds the
		// old binding, and registration reads the new one. No hand-over happens while loading.
		release_binding(km, sec, action, (int)slot, false);
		sec->actions[action].bindings[slot] = b;
		register_binding(km, sec, action, (int)slot);
	}
}

struct char_names
{
	// Each name is one character plus its terminator.
	char s[128][2];
};

constexpr char_names make_char_names()
{
	char_names t{};
	// Lowercase letters are stored as their uppercase form, so 'a' and 'A' show the same name.
	for (int c = 33; c <= 126; c++) t.s[c][0] = (char)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
	return t;
}

constexpr char_names k_char_names = make_char_names();

// Key codes 128..161.
const char* const k_key_names[] = { "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
	"Up", "Down", "Left", "Right", "Insert", "Delete", "Home", "End", "PageUp", "PageDown", "CapsLock", "MIDI: ",
	"MIDI: ", "MIDI: ", "MIDI: ", "MIDI: ", "Shift", "Ctrl", "Alt", "Menu", "Cmd", "Fn" };
// Keeps the table at 34 names, one for each code from 128 to 161.
static_assert(sizeof(k_key_names) / sizeof(k_key_names[0]) == 161 - 128 + 1);
}

keymap* keymap_new(window_manager*)
{
	void* block = omem_znew(sizeof(keymap), "keymap_new");
	if (!block) return nullptr;
	// Placement new constructs the keymap's members, the atomic note words among them, inside the
	// omem block.
	return new (block) keymap();
}

void keymap_remove(keymap* km, window_manager* wm)
{
	km = resolve(km, wm);
	if (!km) return;
	// Cleared so that a later resolve(nullptr, wm) cannot reach the freed keymap.
	if (wm && wm->keymap == km) wm->keymap = nullptr;
	for (int s = 0; s < km->sections_count; s++) {
		omem_free(km->sections[s].actions);
		if (km->sections[s].lookup) osymtab_remove(km->sections[s].lookup);
	}
	omem_free(km->sections);
	omem_free(km);
}

int keymap_add_section(keymap* km, const char* title, const char* name, int n, int actions_count, window_manager* wm)
{
	km = resolve(km, wm);
	// Sections can only be appended or placed after a gap; an existing number is refused.
	if (!km || n < km->sections_count || n >= KEYMAP_MAX_SECTIONS) return -1;
	// One more record than asked for: actions_count 10 gives 11 actions, indices 0 to 10, and -1
	// gives none.
	int64_t count = (int64_t)actions_count + 1;
	if (count < 0) count = 0;
	if (count > KEYMAP_MAX_ACTIONS) return -1;
	keymap_action* actions = nullptr;
	if (count > 0) {
		actions = (keymap_action*)omem_znew((size_t)count * sizeof(keymap_action), "keymap_add_section");
		if (!actions) return -1;
	}
	osymtab* lookup = osymtab_new(LOOKUP_BUCKETS);
	keymap_section* grown = lookup
		? (keymap_section*)omem_resize2(km->sections, ((size_t)n + 1) * sizeof(keymap_section))
		: nullptr;
	// Any failure frees what this call made and leaves the keymap as it was.
	if (!grown) {
		omem_free(actions);
		if (lookup) osymtab_remove(lookup);
		return -1;
	}
	km->sections = grown;
	// Skipped numbers become sections whose last_action is -1.
	for (int s = km->sections_count; s < n; s++) km->sections[s].last_action = -1;
	km->sections_count = n + 1;
	keymap_section* sec = &km->sections[n];
	sec->last_action = -1;
	sec->title = title;
	sec->name = name;
	sec->group = nullptr;
	sec->actions = actions;
	sec->actions_count = (int32_t)count;
	sec->lookup = lookup;
	return 0;
}

int keymap_set_group(keymap* km, int section, const char* group, window_manager* wm)
{
	keymap_section* sec = get_section(resolve(km, wm), section);
	if (!sec) return -1;
	sec->group = group;
	return 0;
}

int keymap_add_action(keymap* km, int section, const char* title, const char* name, int n, window_manager* wm)
{
	keymap_section* sec = get_section(resolve(km, wm), section);
	if (!sec || n < 0 || n >= KEYMAP_MAX_ACTIONS) return -1;
	if (n >= sec->actions_count) {
		keymap_action* grown = (keymap_action*)omem_resize2(sec->actions, ((size_t)n + 1) * sizeof(keymap_action));
		if (!grown) return -1;
		sec->actions = grown;
		sec->actions_count = n + 1;
	}
	// Actions added out of consecutive order are still added; the mismatch is only logged.
	if (sec->last_action != -1 && (int64_t)n != (int64_t)sec->last_action + 1)
		olog_message("Wrong order for action %s\n", title ? title : "");
	sec->last_action = n;
	keymap_action* act = &sec->actions[n];
	act->title = title;
	act->name = name;
	// The group is copied when the action is added, so a later keymap_set_group leaves earlier
	// actions unchanged.
	act->group = sec->group;
	return 0;
}

int keymap_bind_key(keymap* km, int section, int key, int flags, int par1, int par2, int action, int slot,
	int bind_flags, window_manager* wm)
{
	km = resolve(km, wm);
	keymap_section* sec = get_section(km, section);
	keymap_action* act = get_action(sec, action);
	if (!act || slot < 0 || slot >= KEYMAP_SLOTS) return -1;
	if (bind_flags & (KEYMAP_BIND_RELEASE | KEYMAP_BIND_RESET))
		release_binding(km, sec, action, slot, (bind_flags & KEYMAP_BIND_HANDOVER) != 0);
	keymap_binding b;
	// The slot's default, recorded by an earlier call with KEYMAP_BIND_DEFAULT.
	if (bind_flags & KEYMAP_BIND_RESET) b = act->defaults[slot];
	else b = { (uint16_t)key, (uint16_t)(flags & EVT_FLAG_MODS), par1, par2 };
	act->bindings[slot] = b;
	// A binding marked as the default is one that keymap_save leaves out.
	if (bind_flags & KEYMAP_BIND_DEFAULT) act->defaults[slot] = b;
	// -1 only when the lookup entry cannot be made; the slot keeps the new binding either way.
	return register_binding(km, sec, action, slot);
}

int keymap_bind(keymap* km, int section, int key, int flags, int action, int slot, int bind_flags, window_manager* wm)
{
	return keymap_bind_key(km, section, key, flags, 0, 0, action, slot, bind_flags, wm);
}

int keymap_get_action(keymap* km, int section, int key, int flags, int par1, int par2, window_manager* wm)
{
	keymap_section* sec = get_section(resolve(km, wm), section);
	if (!sec) return -1;
	char text[TEXT_SIZE];
	// The text is built exactly as at registration, so equal bindings find the same entry.
	binding_text(key, flags, par1, par2, text);
	osymtab_item* sym = osymtab_lookup(text, -1, false, 0, osymtab_val{ 0 }, nullptr, sec->lookup);
	if (!sym || sym->val.i < 0 || sym->val.i >= sec->actions_count) return -1;
	return (int)sym->val.i;
}

const keymap_binding* keymap_get_binding(keymap* km, int section, int action, int slot, window_manager* wm)
{
	keymap_action* act = get_action(get_section(resolve(km, wm), section), action);
	if (!act || slot < 0 || slot >= KEYMAP_SLOTS) return nullptr;
	const keymap_binding* b = &act->bindings[slot];
	// A slot with neither key nor flags counts as unbound even if it has parameters.
	return (b->key || b->flags) ? b : nullptr;
}

const char* keymap_get_action_title(keymap* km, int section, int action, window_manager* wm)
{
	keymap_action* act = get_action(get_section(resolve(km, wm), section), action);
	return act ? act->title : nullptr;
}

const char* keymap_get_action_group(keymap* km, int section, int action, window_manager* wm)
{
	keymap_action* act = get_action(get_section(resolve(km, wm), section), action);
	return act ? act->group : nullptr;
}

int keymap_midi_note_bound(keymap* km, int note, int channel, window_manager* wm)
{
	km = resolve(km, wm);
	if (!km || note < 0 || note > 127 || channel < 0 || channel > 15) return 0;
	int bit = channel * 128 + note;
	// The same bit layout as note_bit, read word by word.
	return (km->midi_notes[bit >> 5].load(std::memory_order_relaxed) >> (bit & 31)) & 1;
}

int keymap_save(keymap* km, oprofile* profile, window_manager* wm)
{
	km = resolve(km, wm);
	if (!km) return -1;
	for (int s = 0; s < km->sections_count; s++) {
		keymap_section* sec = &km->sections[s];
		if (!sec->name) continue;
		for (int a = 0; a < sec->actions_count; a++) {
			keymap_action* act = &sec->actions[a];
			if (!act->name) continue;
			std::string text;
			for (int slot = 0; slot < KEYMAP_SLOTS; slot++) {
				const keymap_binding& b = act->bindings[slot];
				// Only slots that differ from their defaults are written. For example, slot 0 with
				// key 0x41 and flags 3 gives "0 41 3 ".
				if (same(b, act->defaults[slot])) continue;
				char group[64];
				if (b.par1 == 0 && b.par2 == 0)
					snprintf(group, sizeof(group), "%x %x %x ", (unsigned)slot, (unsigned)b.key, (unsigned)b.flags);
				else
					snprintf(group, sizeof(group), "%x %x %x %x %x ", (unsigned)slot + 100, (unsigned)b.key,
						(unsigned)b.flags, (unsigned)b.par1, (unsigned)b.par2);
				text += group;
			}
			std::string key = profile_key(sec, act);
			// An action back at its defaults loses its profile key, so a later load cannot reapply
			// stale bindings.
			if (text.empty()) oprofile_remove_key(key.c_str(), profile);
			else oprofile_set_str_value(key.c_str(), text.c_str(), profile);
		}
	}
	// The profile is written once, after every key has been set.
	oprofile_save(profile);
	return 0;
}

int keymap_load(keymap* km, oprofile* profile, window_manager* wm)
{
	km = resolve(km, wm);
	if (!km) return -1;
	for (int s = 0; s < km->sections_count; s++) {
		keymap_section* sec = &km->sections[s];
		if (!sec->name) continue;
		for (int a = 0; a < sec->actions_count; a++) {
			keymap_action* act = &sec->actions[a];
			if (!act->name) continue;
			const char* value = oprofile_get_str_value(profile_key(sec, act).c_str(), nullptr, profile);
			// Actions without a stored value keep the bindings they have.
			if (value) load_action(km, sec, a, value);
		}
	}
	return 0;
}

const char* get_key_name(int key)
{
	switch (key) {
	case 8: return "Backspace";
	case 9: return "Tab";
	case 13: return "Enter";
	case 27: return "Escape";
	case 32: return "Space";
	}
	// 33 to 126 name the character itself; other codes outside the switch and the table give null.
	if (key >= 33 && key <= 126) return k_char_names.s[key];
	// Codes 151 to 155 all give the prefix "MIDI: ".
	if (key >= 128 && key <= 161) return k_key_names[key - 128];
	return nullptr;
}
