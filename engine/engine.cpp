// Song engine lifecycle: the process-wide tables, creation and destruction of an
// engine, renaming, module type lookup and the mute/solo/bypass change.
#include "engine/engine.h"
#include "engine/blocks.h"
#include "engine/load_budget.h"
#include "engine/record.h"
#include "engine/rings.h"
#include "engine/sampler_effect.h"
#include "engine/patterns.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/oring.h"
#include "base/osymtab.h"
#include "base/osys.h"
#include "base/midi.h"
#include "synth/tables.h"
#include "synth/midi_io.h"
#include <cstdio>
#include <cstring>

// Keeps the process-wide table from four-character block IDs to block numbers and the list of
// effect handlers offered to the Sampler, and builds and takes apart song engines.
// kalder_global_init must run before any engine is made: it checks the ID table, loads it into the
// symbol table, starts the synth layer and installs kalder_host as its hook. kalder_engine_init
// zeroes an engine and fills it according to its flags, and kalder_engine_close frees whatever is
// still set. Blocks read for a module collect in a pending buffer and are then bound to a module
// slot, which hands them back only while that same module still holds the slot. Changes that the
// sound must not see half-done go through kalder_host with LOCK and UNLOCK.
osymtab* kalder_block_ids = nullptr;

// Index = block number; the order is fixed by the files (64 must be "SLnk").
// Identifiers are case-sensitive: "SLNK", "SLnK", "SLNk" and "SLnk" differ.
const char* const kalder_block_id_names[KALDER_BLOCK_IDS] = {
	"BVER", "VERS", "SFGS", "BPM ", "SPED", "TGRD", "TGD2", "NAME", "GVOL", "MSCL",   // 0..9
	"MZOO", "MXOF", "MYOF", "LMSK", "CURL", "TIME", "REPS", "SELS", "LGEN", "PATN",   // 10..19
	"PATT", "PATL", "PDTA", "PNME", "PLIN", "PCHN", "PYSZ", "PICO", "PPAR", "PPR#",   // 20..29
	"PFLG", "PFFF", "PXXX", "PYYY", "PFGC", "PBGC", "PEND", "SFFF", "SNAM", "STYP",   // 30..39
	"SFIN", "SREL", "SXXX", "SYYY", "SZZZ", "SSCL", "SVPR", "SCOL", "SMII", "SMIN",   // 40..49
	"SMIC", "SMIB", "SMIP", "SLNK", "SLnK", "CVAL", "CMID", "CHNK", "CHNM", "CHDT",   // 50..59
	"CHFF", "CHFR", "SEND", "SLNk", "SLnk", "FLGS", "STMT", "JAMD",                   // 60..67
};

// Filled once by build_effect_handlers, on the first engine init after global init, and shared by
// every engine. It holds at most KALDER_MODULE_TYPES entries. kalder_global_deinit resets the
// count, so the next engine init rebuilds the list.
tsynth_handler kalder_effect_handlers[KALDER_MODULE_TYPES];
int kalder_effect_handlers_num = 0;

int kalder_global_init()
{
	// Entries 53, 54, 63 and 64 differ only by case. Adding or removing an entry before 64 would
	// move this one and change the number of every later block, and this check catches that.
	if (strcmp(kalder_block_id_names[64], "SLnk") != 0) {
		olog_message("Wrong Kalder block ID names!\n");
		return -1;
	}
	// The symbol table is built only once, so a second init call reuses it and only repeats the
	// synth setup and the hooks.
	if (!kalder_block_ids) {
		kalder_block_ids = osymtab_new(3);
		if (!kalder_block_ids) return -2;
		for (int i = 0; i < KALDER_BLOCK_IDS; i++) {
			const char* id = kalder_block_id_names[i];
			if (strlen(id) != 4) {
				olog_message("Wrong Kalder block ID name: %s\n", id);
				return -3;
			}
			// Each four-character ID maps to its index, so a block header read from a file
			// resolves to its block number here.
			osymtab_iset(id, i, kalder_block_ids);
		}
	}
	if (tsynth_global_init() != 0) return -4;
	static_assert(TSYNTH_HOST_INPUT_ON == KALDER_CB_INPUT_ON && TSYNTH_HOST_INPUT_OFF == KALDER_CB_INPUT_OFF,
		"modules ask for the audio input with the host callback's own codes");
	// From here on, synth modules reach the engine's callback through kalder_host.
	tsynth_host_hook = kalder_host;
	sampler_effect_install_hooks();
	return 0;
}

int kalder_global_deinit()
{
	// The synth layer is shut down before its host hook is cleared.
	tsynth_global_deinit();
	tsynth_host_hook = nullptr;
	if (kalder_block_ids) osymtab_remove(kalder_block_ids);
	kalder_block_ids = nullptr;
	kalder_effect_handlers_num = 0;
	return 0;
}

// host_locks counts the host locks that are held. It rises only after LOCK has returned and falls
// before UNLOCK is passed on, so it never counts a lock that isn't held. With no engine or no
// callback, the call returns 0 and the count is left alone.
int kalder_host(int code, kalder_engine* engine)
{
	if (!engine || !engine->callback) return 0;
	if (code == KALDER_CB_UNLOCK) kalder_shared(engine->host_locks).fetch_sub(1, std::memory_order_relaxed);
	int r = engine->callback(code, engine->callback_data, engine);
	if (code == KALDER_CB_LOCK) kalder_shared(engine->host_locks).fetch_add(1, std::memory_order_relaxed);
	return r;
}

int kalder_open_module_midi_out(int mod_num, const char* device, int channel, kalder_engine* engine)
{
	tsynth_net* net = engine ? engine->net : nullptr;
	if (!net || !tsynth_module_used(mod_num, net)) return -1;
	// The MIDI system may keep the caller waiting: only the exchange of the
	// ports holds up the sound.
	int port = tsynth_midi_out_port_new(mod_num, device, net);
	kalder_host(KALDER_CB_LOCK, engine);
	int old = tsynth_swap_midi_out(mod_num, device, channel, port, net);
	kalder_host(KALDER_CB_UNLOCK, engine);
	// The old port returned by the swap is closed after UNLOCK, so closing it doesn't hold up the
	// sound either.
	tsynth_midi_out_port_close(old, net);
	return 0;
}

// Each track starts with slide speed 1024, no module (-1) and its other fields zeroed. The engine
// argument is not read.
void kalder_reset_play_state(kalder_play_state* state, kalder_engine*)
{
	if (!state) return;
	for (int t = 0; t < KALDER_MAX_TRACKS; t++) {
		kalder_track_state* ts = &state->tracks[t];
		ts->slide_speed = 1024;
		ts->flags = 0;
		ts->vel_slide = 0;
		ts->vib_depth = 0;
		state->track_mod[t] = -1;
	}
	state->notes_on = 0;
}

namespace {

// Module number -1 and event id -1 ask the handler about its type rather than about an instance.
// build_effect_handlers passes a null net.
int64_t type_query(tsynth_handler h, uint32_t command, tsynth_net* net)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	ev.id = -1;
	return h(-1, &ev, net);
}

// The Sampler's effect slot offers the first two groups' effects that neither
// play notes, read their inputs themselves nor skip rendering.
void build_effect_handlers()
{
	// The list is built only once, until kalder_global_deinit sets the count back to 0.
	if (kalder_effect_handlers_num > 0) return;
	int separators = 0;
	for (int i = 0; i < KALDER_MODULE_TYPES; i++) {
		tsynth_handler h = kalder_module_types[i];
		if (!h) {
			// Null entries split kalder_module_types into groups. The scan stops at the third
			// null, so no handler after it is ever offered.
			if (++separators == 3) break;
			continue;
		}
		uint32_t f = (uint32_t)type_query(h, TSYNTH_CMD_GET_FLAGS, nullptr);
		// For example, a type flagged EFFECT alone is taken, while one flagged EFFECT together
		// with NO_RENDER is skipped.
		if ((f & TSYNTH_FLAG_EFFECT) &&
			!(f & (TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_SECOND_INPUT | TSYNTH_FLAG_NO_RENDER)))
			kalder_effect_handlers[kalder_effect_handlers_num++] = h;
	}
}

// For example, NET2 together with NO_MIDI gives 0x2 | TSYNTH_NET_FLAG_NO_MIDI. Engine flags not
// listed here are dropped.
uint32_t net_flags_of(uint32_t flags)
{
	uint32_t nf = 0;
	if (flags & KALDER_ENGINE_FLAG_NET1) nf |= 0x1;
	if (flags & KALDER_ENGINE_FLAG_NET2) nf |= 0x2;
	if (flags & KALDER_ENGINE_FLAG_NO_VISUAL) nf |= TSYNTH_NET_FLAG_NO_VISUAL;
	if (flags & KALDER_ENGINE_FLAG_NO_MIDI) nf |= TSYNTH_NET_FLAG_NO_MIDI;
	if (flags & KALDER_ENGINE_FLAG_NO_MOD_BUFFERS) nf |= TSYNTH_NET_FLAG_NO_BUFFERS;
	return nf;
}

void open_midi_keyboards(kalder_engine* e)
{
	// The block is zeroed, and midi_kbd stays null when allocation fails, so no ports are opened.
	kalder_midi_kbd* k = (kalder_midi_kbd*)omem_znew(sizeof(kalder_midi_kbd), "kalder_engine_init");
	e->midi_kbd = k;
	if (!k) return;
	for (int i = 0; i < KALDER_MIDI_KBDS; i++) {
		// 255 lies outside the MIDI controller range 0..127, and 0x3FFF is the 14-bit "no
		// parameter selected" value for RPN and NRPN.
		k->port[i] = -1;
		k->last_cc[i] = 255;
		k->data_msb[i] = -1;
		k->rpn[i] = 0x3FFF;
		k->nrpn[i] = 0x3FFF;
	}
	static const char* const dev_keys[4] = { "midi_kbd", "midi_kbd2", "midi_kbd3", "midi_kbd4" };
	static const char* const ch_keys[4] = { "midi_kbd_ch", "midi_kbd2_ch", "midi_kbd3_ch", "midi_kbd4_ch" };
	ombrel_midi_client* client = e->net ? e->net->midi_client : nullptr;
	// Only the first four keyboard slots read profile settings. A port is opened only when the net
	// has a MIDI client, and dev may be null when no device is set.
	for (int i = 0; i < 4; i++) {
		char port_name[16];
		snprintf(port_name, sizeof(port_name), "Keyboard%d", i + 1);
		const char* dev = oprofile_get_str_value(dev_keys[i], nullptr, nullptr);
		if (client) k->port[i] = ombrel_midi_client_open_port(client, port_name, dev, 1);
		// 0 = every channel (-1), 1..16 = that channel.
		int ch = oprofile_get_int_value(ch_keys[i], 1, nullptr) - 1;
		// For example, a profile value of 16 gives channel 15, while 0 gives -1 (every channel),
		// and 17 falls out of range and also gives -1.
		if (ch < -1 || ch > 15) ch = -1;
		k->channel[i] = (int8_t)ch;
	}
	k->no_vel = oprofile_get_str_value("midi_no_vel", nullptr, nullptr) ? 1 : 0;
	// From the profile: only -4..4 octaves are offered, and more would overflow the note.
	int oct = oprofile_get_int_value("midi_oct_off", 0, nullptr);
	// For example, 7 is clamped to 4 and -9 to -4.
	k->oct_off = oct < -4 ? -4 : oct > 4 ? 4 : oct;
	// A missing value (-1) or 1 gives any source, 2 gives 4, and 3..6 give keyboards 0..3, so 5
	// gives keyboard 2. A value of 0 or above 6 gives none.
	int sync = oprofile_get_int_value("midi_sync", -1, nullptr);
	if (sync == 0) k->sync_src = KALDER_MIDI_SYNC_NONE;
	else if (sync < 0 || sync == 1) k->sync_src = KALDER_MIDI_SYNC_ANY;
	else if (sync == 2) k->sync_src = 4;
	else if (sync <= 6) k->sync_src = sync - 3;   // keyboards 0..3
	else k->sync_src = KALDER_MIDI_SYNC_NONE;
}

}

void kalder_engine_init(uint32_t flags, int freq, window* win, ombrel_sound* sound, kalder_engine_callback callback,
	void* callback_data, kalder_engine* engine)
{
	if (!engine) return;
	// The callback is called directly because kalder_host reads engine->callback, which the memset
	// clears. The zeroing happens between LOCK and UNLOCK, which are passed a null engine.
	if (callback) {
		callback(KALDER_CB_LOCK, callback_data, nullptr);
		memset((void*)engine, 0, sizeof(*engine));
		engine->callback = callback;
		engine->callback_data = callback_data;
		callback(KALDER_CB_UNLOCK, callback_data, nullptr);
	} else {
		memset((void*)engine, 0, sizeof(*engine));
		engine->callback_data = callback_data;
	}
	kalder_engine* e = engine;

	e->win = win;
	e->sound = sound;
	e->flags = flags;
	e->song_flags = KALDER_SONG_FLAGS_DEFAULT;
	e->freq = freq;
	e->version = KALDER_VERSION;
	e->midi_import_speed = 3;
	e->loop_pat = -1;
	e->next_loop_pat = -1;
	// For example, 44100 Hz gives 50.
	e->clock_piece = freq / 882;
	e->last_bpm = 0;
	e->last_speed = 0;
	e->bpm = 125;
	e->speed = 6;
	e->tgrid = 4;
	e->tgrid2 = 4;
	// The unsigned sum wraps around before it is cast to int32_t.
	e->next_pat_id = (int32_t)(otime_ms() + (uint32_t)pseudo_random() * 65536u);

	char name[64];
	snprintf(name, sizeof(name), "%d-%02d-%02d %02d-%02d", otime_year(), otime_month(), otime_day(), otime_hours(),
		otime_minutes());
	// The default name comes from the local date and time. If allocation fails, name stays null.
	e->name = (char*)omem_new(strlen(name) + 1, "kalder_engine_init");
	if (e->name) memcpy(e->name, name, strlen(name) + 1);

	build_effect_handlers();
	kalder_record_install_hooks();

	e->net = (tsynth_net*)omem_new(sizeof(tsynth_net), "kalder_engine_init");
	// The net comes from omem_new without zeroing and is set up only when allocation worked. Later
	// code tests e->net before using it.
	if (e->net) tsynth_init(net_flags_of(flags), freq, e->bpm, e->speed, e, (int)e->version, e->net);

	e->sel_module = 0;
	e->selected_module = -1;
	e->mod_scale = 256;
	e->mod_zoom = 256;
	e->mod_xoff = 0;
	e->mod_yoff = 0;

	e->user_cmds = oring_buf_new(KALDER_USER_CMDS_SIZE, 0);
	if (!(flags & KALDER_ENGINE_FLAG_NO_LIVE)) {
		e->live_events = (kalder_live_events*)omem_znew(sizeof(kalder_live_events), "kalder_engine_init");
		if (e->live_events) {
			e->live_events->last_jam_track = -1;
			e->live_events->velocity_scale = 128;
		}
	}
	if (!(flags & KALDER_ENGINE_FLAG_NO_GUI))
		e->ui_msgs = oring_buf_new(KALDER_UI_MSGS_SIZE, ORING_FLAG_NO_READ_LOCK | ORING_FLAG_NO_WRITE_LOCK);

	e->playing_pats[0] = -1;
	e->last_sorted_pat = -1;
	kalder_reset_play_state(&e->jam, e);
	e->jam_tracks = 0;

	// With GROW_PLAY_STATES set, pat_state stays null and pat_state_size stays 0.
	if (!(flags & KALDER_ENGINE_FLAG_GROW_PLAY_STATES)) {
		e->pat_state = (kalder_play_state*)omem_znew(KALDER_MAX_PLAY_STATES * sizeof(kalder_play_state),
			"kalder_engine_init");
		if (e->pat_state) {
			e->pat_state_size = KALDER_MAX_PLAY_STATES;
			for (int i = 0; i < KALDER_MAX_PLAY_STATES; i++) kalder_reset_play_state(&e->pat_state[i], e);
		}
	}

	if (flags & KALDER_ENGINE_FLAG_CREATE_PATTERN) {
		uint32_t seed = otime_ticks() + (uint32_t)otime_seconds();
		// With the defaults above, the length is 4 * 4 * 2 = 32.
		int slot = kalder_new_pattern(e->tgrid * e->tgrid2 * 2, 4, 0, 0, seed, e);
		if (slot >= 0) {
			kalder_draw_pattern_icon(slot, e);
			kalder_update_pattern_icons(e);
		}
	}
	// The patterns are sorted even when none were made.
	kalder_sort_patterns(e);

	if (!(flags & KALDER_ENGINE_FLAG_NO_UNDO)) {
		e->rec_buf = (uint8_t*)omem_new(KALDER_REC_BUF_SIZE, "kalder_engine_init");
		omutex_init(&e->rec_mutex, 0);
		// The profile value "undosize" is in KiB: the default of 65536 gives 64 MiB for the undo
		// buffer.
		uint64_t kib = (uint64_t)(int64_t)oprofile_get_int_value("undosize", 65536, nullptr);
		undo_init(kib * 1024, kalder_action_handler, e, &e->undo);
	}

	e->rand_seed = otime_ms();
	e->velocity_scale = 256;

	if (!(flags & KALDER_ENGINE_FLAG_NO_MIDI)) open_midi_keyboards(e);

	// A new project (a load that follows sets the room to what it leaves); an
	// engine inside a module belongs to its project.
	if (!(flags & KALDER_ENGINE_FLAG_NESTED)) tsynth_budget_new_project(KALDER_LOAD_MEMORY_BUDGET);

	// The engine is switched on last, after everything it uses is in place.
	if (!(flags & KALDER_ENGINE_FLAG_NOT_ALIVE)) e->alive = 1;
}

void kalder_engine_close(kalder_engine* engine)
{
	if (!engine) return;
	kalder_engine* e = engine;
	// alive is cleared under the host lock before anything is freed.
	kalder_host(KALDER_CB_LOCK, e);
	e->alive = 0;
	kalder_host(KALDER_CB_UNLOCK, e);
	// A take still running writes into the record buffer freed below: end it
	// (and throw it away) first.
	if (kalder_shared(e->recording).load() != 0 || !othread_is_empty(&e->rec_thread)) kalder_record_stop(1, e);
	// Everything below is freed only while its pointer is set, so a second close
	// frees nothing, and an engine that was created not alive (a load that failed
	// before switching it on) is still taken apart instead of leaking.

	if (e->pats) {
		// Each pattern is removed on its own before the arrays that index them are freed.
		for (int s = 0; s < e->pats_num; s++) kalder_remove_pattern(s, e);
	}
	e->pats = (kalder_pattern**)omem_free(e->pats);
	e->pats_num = 0;
	e->pats_info = (kalder_pattern_info*)omem_free(e->pats_info);
	e->sorted_pats = (int32_t*)omem_free(e->sorted_pats);
	e->sorted_pats_num = 0;
	e->pat_state = (kalder_play_state*)omem_free(e->pat_state);
	e->pat_state_size = 0;

	kalder_remove_pattern_icons(e);

	e->name = (char*)omem_free(e->name);
	if (e->net) tsynth_close(e->net);   // closes the keyboards' ports with the client
	e->net = nullptr;

	// rec_buf serves as the marker that the recording mutex and the undo were set up.
	if (e->rec_buf) {
		e->rec_buf = (uint8_t*)omem_free(e->rec_buf);
		omutex_destroy(&e->rec_mutex);
		undo_deinit(&e->undo);
	}

	e->unsafe_events = (kalder_unsafe_event*)omem_free(e->unsafe_events);
	e->unsafe_events_num = 0;
	oring_buf_remove(e->user_cmds);
	e->user_cmds = nullptr;
	oring_buf_remove(e->ui_msgs);
	e->ui_msgs = nullptr;
	e->live_events = (kalder_live_events*)omem_free(e->live_events);
	e->midi_kbd = (kalder_midi_kbd*)omem_free(e->midi_kbd);
	kalder_drop_pending_blocks(e);
	// Each kept module's blocks are freed before the array that holds them.
	if (e->kept_mods) {
		size_t n = (size_t)(omem_get_size(e->kept_mods) / sizeof(kalder_kept_module));
		for (size_t i = 0; i < n; i++) omem_free(e->kept_mods[i].blocks);
	}
	e->kept_mods = (kalder_kept_module*)omem_free(e->kept_mods);
}

// Appends one record to the pending buffer: a 4-byte type, a 4-byte size, then the data, or zeros
// when data is null. Only STYP, CVAL and CMID blocks are kept. For example, with 24 bytes already
// pending, a 16-byte block grows the buffer to 48 and is written at offset 24. If the resize
// fails, the earlier records are left intact.
void kalder_keep_block(int type, const void* data, uint64_t size, kalder_engine* engine)
{
	if (!engine || (type != KALDER_BLOCK_STYP && type != KALDER_BLOCK_CVAL && type != KALDER_BLOCK_CMID)) return;
	if (size > (uint64_t)(TSYNTH_MAX_CTLS * 8 + 4096)) return;   // no real type needs more
	size_t have = engine->kept_pending ? (size_t)omem_get_size(engine->kept_pending) : 0;
	uint8_t* b = (uint8_t*)omem_resize(engine->kept_pending, have + 8 + (size_t)size);
	if (!b) return;
	int32_t t = type;
	uint32_t s = (uint32_t)size;
	memcpy(b + have, &t, 4);
	memcpy(b + have + 4, &s, 4);
	if (size) {
		if (data) memcpy(b + have + 8, data, (size_t)size);
		else memset(b + have + 8, 0, (size_t)size);
	}
	engine->kept_pending = b;
}

void kalder_drop_pending_blocks(kalder_engine* engine)
{
	if (engine) engine->kept_pending = omem_free(engine->kept_pending);
}

// Moves the pending records to the slot mod_num, growing kept_mods to mod_num + 1 entries when
// needed. It stores the module's mutex as the owner, so a different module later placed in the
// same slot is not given these blocks. An unused slot or a failed resize drops the pending
// records.
void kalder_keep_module_blocks(int mod_num, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !e->kept_pending || !tsynth_module_used(mod_num, e->net)) {
		kalder_drop_pending_blocks(e);
		return;
	}
	size_t need = (size_t)mod_num + 1;
	size_t have = e->kept_mods ? (size_t)(omem_get_size(e->kept_mods) / sizeof(kalder_kept_module)) : 0;
	if (need > have) {
		kalder_kept_module* k = (kalder_kept_module*)omem_resize2(e->kept_mods, need * sizeof(kalder_kept_module));
		if (!k) {
			kalder_drop_pending_blocks(e);
			return;
		}
		e->kept_mods = k;
	}
	kalder_kept_module* k = &e->kept_mods[mod_num];
	omem_free(k->blocks);
	k->blocks = e->kept_pending;
	k->owner = e->net->mods[mod_num].mutex;
	e->kept_pending = nullptr;
}

const void* kalder_kept_module_blocks(int mod_num, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !e->kept_mods || !tsynth_module_used(mod_num, e->net)) return nullptr;
	size_t have = (size_t)(omem_get_size(e->kept_mods) / sizeof(kalder_kept_module));
	if ((size_t)mod_num >= have) return nullptr;
	const tsynth_module* m = &e->net->mods[mod_num];
	const kalder_kept_module* k = &e->kept_mods[mod_num];
	// Blocks come back only while the slot still holds the module that kept them and that module
	// has the empty handler.
	if (!k->blocks || k->owner != (const void*)m->mutex || m->handler != tsynth_empty_handler) return nullptr;
	return k->blocks;
}

// A null name becomes the empty string. If allocation fails, the old name is kept and null is
// returned.
const char* kalder_rename(kalder_engine* engine, const char* name)
{
	if (!engine) return nullptr;
	if (!name) name = "";
	size_t len = strlen(name);
	char* copy = (char*)omem_new(len + 1, "kalder_rename");
	if (!copy) return nullptr;
	memcpy(copy, name, len + 1);
	omem_free(engine->name);
	engine->name = copy;
	return copy;
}

// Unlike build_effect_handlers, this scan skips over the null separators instead of stopping. An
// unknown name or a null name gives tsynth_empty_handler, not null.
tsynth_handler kalder_find_module_handler(const char* name, kalder_engine* engine)
{
	if (!name) return tsynth_empty_handler;
	tsynth_net* net = engine ? engine->net : nullptr;
	for (int i = 0; i < KALDER_MODULE_TYPES; i++) {
		tsynth_handler h = kalder_module_types[i];
		if (!h) continue;
		const char* type_name = (const char*)(intptr_t)type_query(h, TSYNTH_CMD_GET_NAME, net);
		if (type_name && strcmp(type_name, name) == 0) return h;
	}
	return tsynth_empty_handler;
}

// Bit i of set and clear stands for bits[i]: mute, solo, bypass. For example, a module that is
// muted, when asked for SOLO only, gets set = 0b010 and clear = 0b001, so two events are sent.
// When nothing changes, no event is sent.
void kalder_set_module_flags(kalder_engine* engine, tsynth_module* module, int mod_num, uint32_t flags)
{
	if (!engine || !engine->net || !module) return;
	static const uint32_t bits[3] = { TSYNTH_FLAG_MUTE, TSYNTH_FLAG_SOLO, TSYNTH_FLAG_BYPASS };
	uint8_t set = 0, clear = 0;
	for (int i = 0; i < 3; i++) {
		bool want = (flags & bits[i]) != 0;
		bool have = (module->flags & bits[i]) != 0;
		if (want && !have) set |= (uint8_t)(1 << i);
		if (!want && have) clear |= (uint8_t)(1 << i);
	}
	tsynth_event ev;
	if (set) {
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_SET_FLAGS;
		ev.id = -1;
		ev.msb = set;
		tsynth_handle_event(mod_num, &ev, engine->net);
	}
	if (clear) {
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_CLEAR_FLAGS;
		ev.id = -1;
		ev.msb = clear;
		tsynth_handle_event(mod_num, &ev, engine->net);
	}
}
