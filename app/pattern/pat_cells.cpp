// What the pattern grid writes for a cell: the text of each column and the hint
// naming the column under the cursor. Both are pure: the grid's drawing and its
// tests call them alike.
#include "app/pattern/pat_grid.h"
#include "app/strings.h"
#include "engine/engine.h"
#include "synth/net.h"
#include <cstdio>
#include <cstring>

namespace {

const char HEX[] = "0123456789ABCDEF";

// Effect code -> UI string; 0x40..0x5F share the last row.
struct effect_name
{
	uint8_t code;
	uint16_t text;
};
// Searched from start to end by get_effect_name; a code that is not listed gives null.
const effect_name EFFECT_NAMES[] = {
	{ 0x01, 236 }, { 0x02, 237 }, { 0x03, 238 }, { 0x04, 239 }, { 0x05, 240 }, { 0x06, 241 }, { 0x07, 242 },
	{ 0x08, 243 }, { 0x09, 244 }, { 0x0A, 245 }, { 0x0F, 246 }, { 0x11, 247 }, { 0x12, 248 }, { 0x13, 249 },
	{ 0x14, 250 }, { 0x15, 251 }, { 0x19, 252 }, { 0x1A, 253 }, { 0x1C, 254 }, { 0x1D, 255 }, { 0x1F, 256 },
	{ 0x20, 257 }, { 0x21, 258 }, { 0x22, 259 }, { 0x23, 260 }, { 0x24, 261 }, { 0x25, 262 }, { 0x26, 263 },
	{ 0x27, 264 }, { 0x28, 265 }, { 0x29, 266 }, { 0x30, 267 }, { 0x31, 268 }, { 0x32, 269 }, { 0x33, 270 },
	{ 0x34, 271 }, { 0x35, 272 }, { 0x38, 273 }, { 0x39, 274 }, { 0x3A, 275 }, { 0x3B, 276 }, { 0x3C, 277 },
	{ 0x3D, 278 },
};

// Effects whose parameter is the whole XXYY number.
bool whole_value_effect(int e)
{
	static const uint8_t codes[] = { 0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0x09, 0x11, 0x12, 0x19, 0x1C, 0x1D,
		0x1F, 0x20, 0x21, 0x22, 0x24, 0x26, 0x28, 0x31, 0x32 };
	// memchr searches the byte table for e.
	return memchr(codes, e, sizeof(codes)) != nullptr && e != 0;
}

// Writes exactly `digits` hex digits, most significant first, and then a terminator, so out needs
// digits + 1 bytes. Higher digits are dropped: 0x1234 with 2 digits gives "34".
void hex(unsigned v, int digits, char* out)
{
	for (int i = digits - 1; i >= 0; i--) {
		out[i] = HEX[v & 15];
		v >>= 4;
	}
	out[digits] = 0;
}

void twice(char glyph, char* out)
{
	out[0] = out[1] = glyph;
	out[2] = 0;
}

// A module is returned only when num is inside mods_num and its slot has TSYNTH_FLAG_USED.
// Otherwise the result is null.
tsynth_module* existing_module(int num, tsynth_net* net)
{
	if (!net || num < 0 || (uint32_t)num >= net->mods_num) return nullptr;
	tsynth_module* m = &net->mods[num];
	return (m->flags & TSYNTH_FLAG_USED) ? m : nullptr;
}

}

const char* get_effect_name(int effect)
{
	// The 0x40..0x5F range is checked first; the table holds no codes in it.
	if (effect >= 0x40 && effect <= 0x5F) return app_get_string(279);
	for (const effect_name& n : EFFECT_NAMES)
		if (n.code == effect) return app_get_string(n.text);
	return nullptr;
}

int pat_note_holds(int holds, int note)
{
	// Keeps the hold state across rows: notes 1..127 and 133 set it, 128 clears it, and any other
	// value, including 0, leaves it as it was.
	if ((note >= 1 && note <= 127) || note == 133) return 1;
	if (note == 128) return 0;
	return holds;
}

void pat_cell_text(const kalder_pattern_event* c, int column, int module_digits, int holds_note, char* out)
{
	// Unknown columns and empty fields leave out as an empty string. out must hold at least 5
	// bytes, because the module field can take 4 digits.
	out[0] = 0;
	switch (column) {
	case 0: {
		int n = c->note;
		if (n == 0) twice(holds_note ? 0x10 : 0x1B, out);
		else if (n <= 127) {
			// Example: n = 14 gives (13 % 12) = 1, so 'c', and octave 13 / 12 = 1, so "c1". The
			// octave is written as one hex digit.
			out[0] = "CcDdEFfGgAaB"[(n - 1) % 12];
			out[1] = HEX[((n - 1) / 12) & 15];
			out[2] = 0;
		} else if (n == 128) {
			out[0] = 0x19;
			out[1] = 0x1A;
			out[2] = 0;
		} else if (n == 133) strcpy(out, "SP");
		else if (n == 134) twice(0x13, out);
		else if (n == 140) strcpy(out, "XX");
		break;
	}
	case 1:
		// Velocity and module are stored one above what is shown, so a stored 1 shows "00". The
		// module digit count is clamped to 2..4.
		if (c->velocity) hex(c->velocity - 1u, 2, out);
		break;
	case 2:
		if (c->module) hex(c->module - 1u, module_digits < 2 ? 2 : (module_digits > 4 ? 4 : module_digits), out);
		break;
	case 3:
		// Column 3 shows the high byte of ctl_effect and column 4 the low byte. A zero word shows
		// the placeholder in both, whereas an empty value shows nothing.
		if (c->ctl_effect) hex(c->ctl_effect >> 8, 2, out);
		else twice(0x1B, out);
		break;
	case 4:
		if (c->ctl_effect) hex(c->ctl_effect & 0xFF, 2, out);
		else twice(0x1B, out);
		break;
	case 5:
		if (c->value) hex(c->value >> 8, 2, out);
		break;
	case 6:
		if (c->value) hex(c->value & 0xFF, 2, out);
		break;
	default: break;
	}
}

int pat_value_is_number(const kalder_pattern_event* c)
{
	// True when a controller byte is set, or when the effect takes the whole XXYY number.
	return (c->ctl_effect >> 8) != 0 || whole_value_effect(c->ctl_effect & 0xFF);
}

void pat_column_hint(const kalder_pattern_event* c, int column, int pos, tsynth_net* net, char* out, int size)
{
	if (size < 1) return;
	out[0] = 0;
	int ctl = c->ctl_effect >> 8, eff = c->ctl_effect & 0xFF;
	// The module name is only looked up for a non-zero module that exists in the net.
	tsynth_module* mod = c->module ? existing_module(c->module - 1, net) : nullptr;
	switch (column) {
	case 0: snprintf(out, (size_t)size, "%s", app_get_string(pos == 0 ? 280 : 281)); break;
	case 1: snprintf(out, (size_t)size, "%s", app_get_string(282)); break;
	case 2:
		if (mod) snprintf(out, (size_t)size, "%s %s", app_get_string(283), mod->name);
		else snprintf(out, (size_t)size, "%s", app_get_string(283));
		break;
	case 3:
		// A controller name is used when the module has at least ctl controllers and that
		// controller has a name.
		if (ctl >= 1 && ctl <= 128 && mod && mod->ctls_num >= (uint32_t)ctl && mod->ctls[ctl - 1].name)
			snprintf(out, (size_t)size, "%s %s", app_get_string(284), mod->ctls[ctl - 1].name);
		else if (ctl >= 128) snprintf(out, (size_t)size, "%s MIDI %X", app_get_string(284), ctl - 128);
		else snprintf(out, (size_t)size, "%s", app_get_string(284));
		break;
	case 4: {
		const char* name = get_effect_name(eff);
		int n = 0;
		if (name) n = snprintf(out, (size_t)size, "%s %s", app_get_string(285), name);
		else n = snprintf(out, (size_t)size, "%s", app_get_string(285));
		if (eff >= 0x40 && eff <= 0x5F && n >= 0 && n < size)
			snprintf(out + n, (size_t)(size - n), " %d%%", (eff * 100 - 6400) >> 5);
		break;
	}
	case 5:
	case 6: {
		// Any controller byte selects 288, effects 0x01..0x3F select 287, and everything else
		// selects 286.
		int text = ctl ? 288 : (eff >= 0x01 && eff <= 0x3F ? 287 : 286);
		// Shows the whole word when it is a number, otherwise the byte of this column. The value
		// is appended only when it is above 9: value 0x0310 as a number shows ":784".
		int v = pat_value_is_number(c) ? c->value : (column == 5 ? c->value >> 8 : c->value & 0xFF);
		if (v > 9) snprintf(out, (size_t)size, "%s:%d", app_get_string(text), v);
		else snprintf(out, (size_t)size, "%s", app_get_string(text));
		break;
	}
	default: break;
	}
}
