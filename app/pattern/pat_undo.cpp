// The undo records of pattern edits. Every change the pattern editor makes goes
// through the engine's journal as one of these records; the engine's action
// handler performs it and its feedback puts the cursor back from parameter 2.
#include "app/shell/main_window.h"
#include "app/pattern/pat_editor.h"
#include "app/pattern/pat_grid.h"
#include "base/omem.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "wm/widgets/scrollbar.h"
#include <cstring>

namespace {

// Selection codes whose handler works on the rectangle alone (transpose, module
// change, reverse): their payload is the header only. A module change appends
// its own list after the header, which zero cells would corrupt.
bool header_only(int code)
{
	int op = code & 0xFF;
	return op == 8 || op == 11 || op == 14;
}

void put_u32(uint8_t* p, uint32_t v)
{
	memcpy(p, &v, 4);
}

}

uint32_t pat_cursor_code(int track, int character, int line)
{
	return ((uint32_t)track & 0xFF) + ((uint32_t)character & 0xF) * 256u + (uint32_t)line * 4096u;
}

int create_pat_action(undo_action* a, int pattern, int type, window* main_win)
{
	if (!check_kalder_win(main_win, "create_pat_action")) return 0;
	memset(a, 0, sizeof(*a));
	a->type = type;
	a->par0 = pattern;
	int track = 0, character = 0, line = 0;
	get_cursor_position(main_win, &track, &character, &line);
	a->par1 = (int32_t)pat_cursor_code(track, character, line);
	return 1;
}

int create_pat_op_action(undo_action* a, int pattern, int code, int par, int extra, int x, int y, int width,
	int height, window* main_win)
{
	if (!create_pat_action(a, pattern, KALDER_ACTION_SELECTION_OP, main_win)) return -1;
	a->par2 = code;
	a->par3 = par;
	// The rectangle lies inside one pattern: tracks and lines within the engine's limits.
	if (x < 0 || y < 0 || width < 0 || height < 0 || (int64_t)x + width > 0xFFFF ||
		(int64_t)y + height > KALDER_MAX_LINES) {
		a->par2 = a->par3 = 0;
		return -1;
	}
	uint64_t size = 16;
	if (!header_only(code)) size += 8 * (uint64_t)width * (uint64_t)height;
	uint8_t* p = (uint8_t*)omem_znew((size_t)size, "create_pat_op_action");
	if (!p) return -1;
	put_u32(p, (uint32_t)(x + width) | (uint32_t)x << 16);
	put_u32(p + 4, (uint32_t)y);
	put_u32(p + 8, (uint32_t)(y + height));
	put_u32(p + 12, (uint32_t)extra);
	a->data = p;
	return 0;
}

int pat_backup_track(window* main_win, int pattern, int track, const char* owner)
{
	kalder_window_data* d = check_kalder_win(main_win, "pat_backup_track");
	pat_grid_data* g = pat_grid_of(main_win);
	if (!d || !g || !d->engine || track < 0 || track >= 32) return -1;
	if (g->track_backup[track]) return 0;
	kalder_pattern* p = kalder_get_pattern(pattern, d->engine);
	if (!p || !p->data || track >= p->channels || p->lines < 1) return -1;
	size_t lines = (size_t)p->lines;
	kalder_pattern_event* b = (kalder_pattern_event*)omem_new(lines * sizeof(kalder_pattern_event), owner);
	if (!b) return -1;
	for (size_t l = 0; l < lines; l++) b[l] = p->data[l * (size_t)p->data_xsize + (size_t)track];
	g->track_backup[track] = b;
	g->tracks_changed = 1;
	return 0;
}

void make_undo_action_for_changed_tracks(window* main_win, int pattern)
{
	kalder_window_data* d = check_kalder_win(main_win, "make_undo_action_for_changed_tracks");
	pat_grid_data* g = pat_grid_of(main_win);
	if (!d || !g || !g->tracks_changed) return;
	g->tracks_changed = 0;
	bool added = false;
	for (int t = 0; t < 32; t++) {
		kalder_pattern_event* b = g->track_backup[t];
		if (!b) continue;
		g->track_backup[t] = nullptr;
		if (!d->engine) {
			omem_free(b);
			continue;
		}
		undo_action a;
		create_pat_action(&a, pattern, KALDER_ACTION_EDIT_TRACK, main_win);
		a.par2 = t;
		a.data = b;
		undo_add_action(&a, &d->engine->undo);
		added = true;
	}
	if (added) undo_next_level(&d->engine->undo);
}
