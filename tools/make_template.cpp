// Builds the built-in template project: nineteen modules around one Output
// (keys, basses, pads and drums through a vibrato, an echo and a compressor),
// six of them MetaModules that each hold a small project of their own.
//   make_template FILE   writes the project file (the same bytes every run)
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "engine/project.h"
#include "synth/modules/modules.h"
#include "synth/net.h"
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// No pattern, no user interface, no journal, no MIDI: only what the file keeps.
constexpr uint32_t ENGINE_FLAGS = KALDER_ENGINE_FLAG_NET1 | KALDER_ENGINE_FLAG_NET2 | KALDER_ENGINE_FLAG_NO_GUI |
	KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_NO_MIDI;
// Written into the outer engine and into every inner project's engine, so all saved projects carry
// the same version.
constexpr uint32_t BASE_VERSION = 0x02000001;

// A controller by its number, in real units, kept inside its range.
struct ctl_value
{
	// Index into the module's ctls; add rejects any number outside 0..ctls_num-1.
	int ctl;
	// Clamped by add to the controller's min..max before it is written.
	int value;
};

// Places a module at (x, y) using the engine's bpm and speed, writes each listed controller and
// returns the module's slot, or -1. An unknown controller number returns -1 after the module is
// already in the net, and TSYNTH_CMD_SETUP_FINISHED is then never sent.
int add(kalder_engine* e, tsynth_handler h, const char* name, int x, int y, const std::vector<ctl_value>& ctls)
{
	tsynth_net* net = e->net;
	int m = tsynth_add_module(-1, h, name, 0, x, y, 0, e->bpm, e->speed, net);
	if (m < 0) return -1;
	// The pointer is taken only after tsynth_add_module, so it refers to the new slot's final
	// place.
	tsynth_module* mod = &net->mods[m];
	for (const ctl_value& c : ctls) {
		if (c.ctl < 0 || (uint32_t)c.ctl >= mod->ctls_num) {
			fprintf(stderr, "%s: no controller %d\n", name, c.ctl);
			return -1;
		}
		tsynth_ctl* ctl = &mod->ctls[c.ctl];
		// Out-of-range values are clamped, not rejected. For example, Bass1's 16384 is written as
		// the controller's max if that max is lower.
		int v = c.value < ctl->min ? ctl->min : (c.value > ctl->max ? ctl->max : c.value);
		*ctl->val = v;
	}
	// Sent once, after every controller value has been written.
	tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
	return m;
}

// The project as a file in memory.
std::vector<uint8_t> save(kalder_engine* e)
{
	// A 16-byte block only seeds the in-memory file. A null block, or a failed open that returns
	// 0, yields an empty vector, which every caller treats as failure.
	void* block = omem_new(16, "make_template");
	int fd = block ? ofs_open_in_memory(block, 16) : 0;
	std::vector<uint8_t> out;
	if (!fd) {
		omem_free(block);
		return out;
	}
	// Bytes are copied only when the save returns 0. The length is the write position reached by
	// the save.
	if (kalder_save_proj_to_fd(fd, 0, e) == 0) {
		int64_t len = ofs_tell(fd);
		const uint8_t* data = (const uint8_t*)ofs_get_data(fd);
		if (len > 0 && data) out.assign(data, data + len);
	}
	// The data pointer is fetched again after the save because the file may have grown past the
	// seed block; that current block is the one freed.
	block = ofs_get_data(fd);
	ofs_close(fd);
	omem_free(block);
	return out;
}

// One inner project: its sound source as module 1 (the MetaModule's notes go
// there), optionally through an effect, into the inner Output.
struct inner_source
{
	// Module type of the inner module; its controllers are set through add.
	tsynth_handler handler;
	const char* name;
	std::vector<ctl_value> ctls;
};

// Builds a separate engine holding src (and effect if given), saves it to bytes, closes that
// engine and then loads the bytes into MetaModule meta of outer. It returns metamodule_load's
// result, or -1 when any earlier step fails.
int load_inner(int meta, tsynth_net* outer, const inner_source& src, const inner_source* effect)
{
	kalder_engine e;
	kalder_engine_init(ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
	e.version = BASE_VERSION;
	kalder_rename(&e, "");
	int s = add(&e, src.handler, src.name, 256, 256, src.ctls);
	// Slot 0 is the inner Output, so the source must land in slot 1; any other slot fails the
	// whole inner project.
	int r = s == 1 ? 0 : -1;
	if (r == 0 && effect) {
		int fx = add(&e, effect->handler, effect->name, 512, 256, effect->ctls);
		if (fx < 0) r = -1;
		else {
			// Links read as (receiver, source): the effect takes the source, and the Output takes
			// the effect.
			tsynth_make_link(fx, s, e.net);
			tsynth_make_link(0, fx, e.net);
		}
	} else if (r == 0) {
		tsynth_make_link(0, s, e.net);
	}
	// The MetaModule's own volume sets the level: the inner Output passes it on.
	e.net->global_volume = 256;
	// Places the inner Output to the right of the source (x 256) and the effect (x 512).
	e.net->mods[0].x = 768;
	e.net->mods[0].y = 256;
	e.sel_module = e.selected_module = 1;
	// The engine is saved only after a clean build. It is closed on both paths before the bytes
	// are loaded into the outer net.
	std::vector<uint8_t> bytes = r == 0 ? save(&e) : std::vector<uint8_t>();
	kalder_engine_close(&e);
	if (bytes.empty()) return -1;
	// The bytes are copied into an omem block so they can be opened as an in-memory file. The
	// block is freed after the file is closed.
	void* block = omem_new(bytes.size(), "make_template");
	if (!block) return -1;
	memcpy(block, bytes.data(), bytes.size());
	int fd = ofs_open_in_memory(block, bytes.size());
	r = fd ? metamodule_load(nullptr, fd, meta, outer) : -1;
	if (fd) ofs_close(fd);
	omem_free(block);
	return r;
}

// Controller numbers of the module types used.
enum { AG_VOLUME = 0, AG_WAVE = 1, AG_ATTACK = 3, AG_RELEASE = 4, AG_SUSTAIN = 5, AG_FILTER = 9, AG_FFREQ = 10,
	AG_FRES = 11, AG_POLY = 16 };
enum { SV_VOLUME = 0, SV_ATTACK = 2, SV_RELEASE = 3 };
enum { GEN_VOLUME = 0, GEN_WAVE = 1, GEN_ATTACK = 3, GEN_RELEASE = 4, GEN_SUSTAIN = 7 };
enum { FM_CVOL = 0, FM_MVOL = 1, FM_CRATIO = 3, FM_MRATIO = 4, FM_SELF = 5, FM_CATT = 6, FM_CDEC = 7, FM_CSUS = 8,
	FM_CREL = 9, FM_MATT = 10, FM_MDEC = 11, FM_MSUS = 12, FM_MREL = 13 };
enum { ECHO_DRY = 0, ECHO_WET = 1, ECHO_FEEDBACK = 2, ECHO_DELAY = 3 };
enum { VIB_AMPLITUDE = 1, VIB_FREQ = 2 };
// Used for Bass1, a tsynth_fm2 module, whose value 16384 goes through add's clamping.
enum { RUR_VOLUME = 0 };
enum { DS_VOLUME = 0 };

// Sets the song and view fields, adds eighteen modules expecting module i in slot i, links them,
// fills the six MetaModules and selects module 1. It returns -1 at the first failing step.
int build(kalder_engine* e)
{
	tsynth_net* net = e->net;
	e->version = BASE_VERSION;
	e->bpm = 125;
	e->speed = 6;
	e->tgrid = 4;
	e->tgrid2 = 4;
	e->song_flags = KALDER_SONG_FLAGS_DEFAULT;
	kalder_rename(e, "");
	net->global_volume = 130;
	e->mod_scale = e->mod_zoom = 256;
	e->mod_xoff = e->mod_yoff = 0;
	e->layers_mask = 0;
	e->cur_layer = 0;
	net->mods[0].x = 896;
	net->mods[0].y = 512;

	// Shared settings for the analog keys. Keys4 and Keys5 use all three, while Keys1 and Keys3
	// replace the volume with their own.
	const ctl_value keys[] = { { AG_VOLUME, 72 }, { AG_ATTACK, 0 }, { AG_RELEASE, 40 } };
	// m[0] stays 0 and is never checked, since slot 0 is the Output made with the engine.
	int m[19] = {};
	m[1] = add(e, tsynth_analog_generator, "Keys1", 112, 128,
		{ { AG_VOLUME, 104 }, keys[1], keys[2], { AG_WAVE, 0 } });
	m[2] = add(e, tsynth_vibrato, "Vibrato", 320, 512, { { VIB_AMPLITUDE, 8 }, { VIB_FREQ, 256 } });
	m[3] = add(e, tsynth_echo, "Echo", 512, 512,
		{ { ECHO_DRY, 256 }, { ECHO_WET, 40 }, { ECHO_FEEDBACK, 64 }, { ECHO_DELAY, 96 } });
	m[4] = add(e, tsynth_analog_generator, "Keys4", 112, 704, { keys[0], keys[1], keys[2], { AG_WAVE, 5 } });
	m[5] = add(e, tsynth_spectravoice, "Keys2", 112, 320, { { SV_VOLUME, 128 }, { SV_ATTACK, 1 }, { SV_RELEASE, 64 } });
	m[6] = add(e, tsynth_fm2, "Bass1", 640, 896, { { RUR_VOLUME, 16384 } });
	m[7] = add(e, tsynth_metamodule, "Bass2", 768, 896, {});
	m[8] = add(e, tsynth_metamodule, "Bass3", 896, 896, {});
	m[9] = add(e, tsynth_metamodule, "Pad3", 768, 128, {});
	m[10] = add(e, tsynth_spectravoice, "Pad1", 512, 128, { { SV_VOLUME, 128 }, { SV_ATTACK, 256 }, { SV_RELEASE, 128 } });
	m[11] = add(e, tsynth_spectravoice, "Pad2", 640, 128, { { SV_VOLUME, 176 }, { SV_ATTACK, 384 }, { SV_RELEASE, 128 } });
	m[12] = add(e, tsynth_drumsynth, "DrumSynth", 256, 896, { { DS_VOLUME, 256 } });
	m[13] = add(e, tsynth_compressor, "Compressor", 704, 512, {});
	m[14] = add(e, tsynth_analog_generator, "Keys5", 112, 896, { keys[0], keys[1], keys[2], { AG_WAVE, 2 } });
	m[15] = add(e, tsynth_analog_generator, "Keys3", 112, 512,
		{ { AG_VOLUME, 112 }, keys[1], keys[2], { AG_WAVE, 1 }, { AG_FILTER, 1 }, { AG_FFREQ, 4000 } });
	m[16] = add(e, tsynth_metamodule, "Snare", 384, 896, {});
	m[17] = add(e, tsynth_metamodule, "Pad4", 896, 128, {});
	m[18] = add(e, tsynth_metamodule, "FM Noise Drum", 512, 896, {});
	// The link table and the inner table name modules by fixed slot numbers, so any module out of
	// place, or a failed add (-1), stops the build here.
	for (int i = 1; i < 19; i++) {
		if (m[i] != i) {
			fprintf(stderr, "module %d landed in slot %d\n", i, m[i]);
			return -1;
		}
	}

	// Inputs in this order: Output <- 13; Vibrato <- keys and pads; Echo <- 2;
	// Compressor <- the echo, the basses, the drums and the MetaModule pads.
	const int links[][2] = { { 0, 13 }, { 2, 1 }, { 2, 4 }, { 2, 5 }, { 2, 10 }, { 2, 11 }, { 2, 14 }, { 2, 15 },
		{ 3, 2 }, { 13, 3 }, { 13, 9 }, { 13, 12 }, { 13, 6 }, { 13, 7 }, { 13, 8 }, { 13, 17 }, { 13, 16 },
		{ 13, 18 } };
	// Each pair is (receiver, source), as the error message prints it, and links are made in table
	// order.
	for (auto& l : links) {
		if (tsynth_make_link(l[0], l[1], net) < 0) {
			fprintf(stderr, "link %d <- %d failed\n", l[0], l[1]);
			return -1;
		}
	}

	const inner_source bass2 = { tsynth_analog_generator, "Bass",
		{ { AG_VOLUME, 100 }, { AG_WAVE, 0 }, { AG_RELEASE, 24 } } };
	const inner_source bass3 = { tsynth_fm, "FM Bass",
		{ { FM_CVOL, 128 }, { FM_MVOL, 24 }, { FM_CATT, 0 }, { FM_CREL, 24 }, { FM_MSUS, 64 } } };
	const inner_source pad3 = { tsynth_generator, "Pad",
		{ { GEN_VOLUME, 96 }, { GEN_WAVE, 0 }, { GEN_ATTACK, 256 }, { GEN_RELEASE, 128 } } };
	const inner_source pad4 = { tsynth_analog_generator, "Pad",
		{ { AG_VOLUME, 72 }, { AG_WAVE, 5 }, { AG_ATTACK, 160 }, { AG_RELEASE, 96 } } };
	const inner_source snare = { tsynth_generator, "Noise",
		{ { GEN_VOLUME, 128 }, { GEN_WAVE, 3 }, { GEN_ATTACK, 0 }, { GEN_RELEASE, 24 }, { GEN_SUSTAIN, 0 } } };
	const inner_source fm_drum = { tsynth_fm, "FM Noise",
		{ { FM_CVOL, 160 }, { FM_MVOL, 200 }, { FM_SELF, 200 }, { FM_CATT, 0 }, { FM_CDEC, 24 }, { FM_CSUS, 0 },
			{ FM_CREL, 16 }, { FM_MATT, 0 }, { FM_MDEC, 24 }, { FM_MSUS, 0 } } };
	const inner_source vibrato = { tsynth_vibrato, "Vibrato", { { VIB_AMPLITUDE, 6 } } };
	struct
	{
		int meta;
		const inner_source* src;
		const inner_source* fx;
	} inner[] = { { 7, &bass2, nullptr }, { 8, &bass3, nullptr }, { 9, &pad3, &vibrato }, { 16, &snare, nullptr },
		{ 17, &pad4, nullptr }, { 18, &fm_drum, nullptr } };
	// Runs after every add has been checked, so each meta number names a MetaModule already in the
	// outer net.
	for (auto& i : inner) {
		if (load_inner(i.meta, net, *i.src, i.fx) != 0) {
			fprintf(stderr, "inner project of module %d failed\n", i.meta);
			return -1;
		}
	}

	// Marks module 1 selected, in step with sel_module and selected_module below.
	tsynth_change_module_flags(1, TSYNTH_FLAG_SELECTED, 0, net);
	e->sel_module = 1;
	e->selected_module = 1;
	// No current pattern, since the engine flags leave patterns out.
	e->cur_pattern = -1;
	return 0;
}

}

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: make_template FILE\n");
		return 2;
	}
	// Only what the engine needs: no window manager, sound or MIDI.
	otime_global_init();
	omem_global_init();
	ofs_global_init();
	olog_global_init("3:/make_template_log.txt");
	oprofile_global_init();
	othread_global_init();
	// Stays 1 unless every byte is written and the file closes cleanly.
	int rv = 1;
	if (kalder_global_init() == 0) {
		kalder_engine e;
		kalder_engine_init(ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
		if (build(&e) == 0) {
			std::vector<uint8_t> bytes = save(&e);
			// An empty save means failure, and then no file is opened, so none is created or
			// truncated.
			FILE* f = bytes.empty() ? nullptr : fopen(argv[1], "wb");
			if (f) {
				if (fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size()) rv = 0;
				if (fclose(f) != 0) rv = 1;
			}
			// Reached for a failed save, open, write or close alike, but not when build itself
			// failed.
			if (rv) fprintf(stderr, "can't write %s\n", argv[1]);
		}
		// The engine is closed whether build succeeded or not.
		kalder_engine_close(&e);
	}
	kalder_global_deinit();
	othread_global_deinit();
	oprofile_global_deinit();
	ofs_global_deinit();
	olog_global_deinit();
	omem_global_deinit();
	otime_global_deinit();
	return rv;
}
