// Undo action tests: an engine with its journal, a host lock that counts, the
// feedback hook, and a text picture of the whole project (patterns, placement,
// modules, links) to compare before and after every step.
//
// The picture leaves out what the actions are allowed to change without
// changing the project: selection flags, pattern ids (a pattern made again gets
// a new one), link places (a re-made link takes the first free place) and
// unused slots.
#pragma once
#include "base/ofs.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "engine/actions_internal.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include "module_fixture.h"
#include "synth/midi_io.h"
#include "support/test_env.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace actions_fixture {

using namespace stand_in;

constexpr int SPECTRAVOICE = 10;  // a stand-in type of the table

inline int g_lock_depth, g_lock_errors, g_feedback;

inline int host_callback(int code, void*, kalder_engine*)
{
	if (code == KALDER_CB_LOCK) g_lock_depth++;
	if (code == KALDER_CB_UNLOCK && --g_lock_depth < 0) g_lock_errors++;
	return 0;
}

inline int32_t feedback_hook(int, undo_action*, undo_manager*)
{
	g_feedback++;
	return 0;
}

// Text that differs exactly where two pictures differ.
inline ::testing::AssertionResult same_state(const std::string& want, const std::string& got)
{
	if (want == got) return ::testing::AssertionSuccess();
	std::istringstream a(want), b(got);
	std::string la, lb;
	for (int n = 1;; n++) {
		bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
		if (ea && eb) break;
		if (ea || eb || la != lb)
			return ::testing::AssertionFailure() << "line " << n << "\n  want: " << (ea ? "<end>" : la)
			                                     << "\n  got:  " << (eb ? "<end>" : lb);
	}
	return ::testing::AssertionFailure() << "pictures differ";
}

struct ActionsTest : ::testing::Test
{
	framework_scope fw;
	stand_in_types types;   // the stand-in types for the fixture's life
	kalder_engine e;
	undo_action last;   // the record the handler executed first, parameters written back

	void SetUp() override
	{
		g_lock_depth = g_lock_errors = g_feedback = 0;
		kalder_action_gfx_hook = feedback_hook;
		// A small journal keeps engine creation cheap; no test comes near it.
		oprofile_set_int_value("undosize", 4096, nullptr);
		init();
	}
	void TearDown() override
	{
		kalder_engine_close(&e);
		kalder_action_gfx_hook = nullptr;
		kalder_action_alloc_budget = -1;
		EXPECT_EQ(g_lock_depth, 0);
		EXPECT_EQ(g_lock_errors, 0);
	}
	void init()
	{
		kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_VISUAL | KALDER_ENGINE_FLAG_NO_MOD_BUFFERS |
				KALDER_ENGINE_FLAG_SELF_RENDER,
			44100, nullptr, nullptr, host_callback, nullptr, &e);
	}
	void reinit()
	{
		kalder_engine_close(&e);
		init();
	}

	// --- journal ---
	static undo_action act(int type, int p0 = 0, int p1 = 0, int p2 = 0, int p3 = 0, void* data = nullptr)
	{
		undo_action a;
		memset(&a, 0, sizeof(a));
		a.type = type;
		a.par0 = p0;
		a.par1 = p1;
		a.par2 = p2;
		a.par3 = p3;
		a.data = data;
		return a;
	}
	static undo_action with_par4(undo_action a, int p4)
	{
		a.par4 = p4;
		return a;
	}
	int32_t add(undo_action a)
	{
		int32_t r = undo_add_action(&a, &e.undo);
		last = a;
		undo_next_level(&e.undo);
		return r;
	}
	void undo() { execute_undo(&e.undo); }
	void redo() { execute_redo(&e.undo); }
	// The newest action in effect (null when none).
	undo_action* newest()
	{
		if (!e.undo.ring || e.undo.done == 0) return nullptr;
		return &e.undo.ring[(e.undo.first + e.undo.done - 1) % e.undo.capacity];
	}
	// The action that the next redo runs.
	undo_action* next_redo()
	{
		if (!e.undo.ring || e.undo.done >= e.undo.count) return nullptr;
		return &e.undo.ring[(e.undo.first + e.undo.done) % e.undo.capacity];
	}

	// Do, undo, redo, undo and redo through the journal: each undo gives the
	// state before, each redo the state after the first execution.
	void roundtrip(undo_action a, const std::function<void()>& check_done = {})
	{
		std::string before = snap();
		ASSERT_EQ(add(a), 0);
		if (check_done) check_done();
		std::string done = snap();
		EXPECT_NE(done, before) << "the action changed nothing";
		for (int i = 0; i < 2; i++) {
			undo();
			ASSERT_TRUE(same_state(before, snap())) << "undo " << i + 1;
			redo();
			ASSERT_TRUE(same_state(done, snap())) << "redo " << i + 1;
		}
	}

	// --- payloads ---
	static void* words(const std::vector<int32_t>& w)
	{
		void* d = omem_new(w.empty() ? 4 : w.size() * 4, "test");
		if (!w.empty()) memcpy(d, w.data(), w.size() * 4);
		return d;
	}
	static void* bytes(const std::string& b)
	{
		void* d = omem_new(b.empty() ? 1 : b.size(), "test");
		memcpy(d, b.data(), b.size());
		return d;
	}

	// --- patterns ---
	int make(int lines, int tracks, int x = 0, int y = 0)
	{
		return kalder_new_pattern(lines, tracks, x, y, 7, &e);
	}
	kalder_pattern* pat(int slot) { return kalder_get_pattern(slot, &e); }
	// A track as notes: 'a' + note - 1, '.' empty.
	std::string column(int slot, int track)
	{
		kalder_pattern* p = pat(slot);
		std::string s;
		for (int l = 0; l < p->lines; l++) {
			uint8_t n = p->data[(size_t)l * p->data_xsize + track].note;
			s += n ? (char)('a' + n - 1) : '.';
		}
		return s;
	}
	void set_column(int slot, int track, const std::string& notes)
	{
		kalder_pattern* p = pat(slot);
		for (size_t l = 0; l < notes.size(); l++)
			p->data[l * p->data_xsize + track].note = notes[l] == '.' ? 0 : (uint8_t)(notes[l] - 'a' + 1);
	}
	kalder_pattern_event& cell(int slot, int track, int line)
	{
		kalder_pattern* p = pat(slot);
		return p->data[(size_t)line * p->data_xsize + track];
	}
	// The pattern editor's cursor code.
	static int cursor(int track, int line) { return track | (line << 12); }

	// --- modules ---
	int add_module(int type, const char* name = nullptr, int x = 0, int y = 0)
	{
		return stand_in::add_module(&e, type, name, x, y);
	}
	tsynth_module* mod(int m) { return &e.net->mods[m]; }
	bool linked(int src, int dst) { return tsynth_check_link(src, dst, e.net) == 2; }
	// True when module files work in this build (a module saves to memory).
	bool module_files()
	{
		int r = -1;
		save_module_to_string(&e, 0, 0, &r);
		return r == 0;
	}

	// --- the picture ---
	// Written with snprintf into one reserved string: it is taken thousands of
	// times by the random sequence.
	std::string snap()
	{
		std::string o;
		o.reserve(1 << 14);
		char buf[512];
		auto put = [&](const char* fmt, auto... args) {
			int n = snprintf(buf, sizeof(buf), fmt, args...);
			o.append(buf, n < (int)sizeof(buf) ? (size_t)n : sizeof(buf) - 1);
		};
		put("song restart=%d flags=%u st=%d mute=%u,%u solo=%d cur=%d\n", e.restart_pos, e.song_flags,
			!!(e.flags & KALDER_ENGINE_FLAG_SUPERTRACKS), e.supertrack_mute[0], e.supertrack_mute[1], (int)e.pats_solo,
			e.cur_pattern);
		for (int s = 0; s < e.pats_num; s++) {
			kalder_pattern* p = e.pats[s];
			if (!p) continue;
			const kalder_pattern_info& in = e.pats_info[s];
			put("slot %d flags=%u x=%d y=%d", s, in.flags & ~(uint32_t)KALDER_PATTERN_INFO_FLAG_SELECTED, in.x, in.y);
			if (in.flags & KALDER_PATTERN_INFO_FLAG_CLONE) {
				bool ok = in.parent >= 0 && in.parent < e.pats_num && e.pats[in.parent] == p;
				put(" clone of %d%s\n", in.parent, ok ? "" : " (broken)");
				continue;
			}
			put(" tracks=%d lines=%d ysize=%d pflags=%u name=%s icon=", p->channels, p->lines, p->ysize, p->flags,
				p->name ? p->name : "<none>");
			for (int i = 0; i < 16; i++) put("%04x", p->icon[i]);
			put(" fg=%d,%d,%d bg=%d,%d,%d\n", p->fg_color[0], p->fg_color[1], p->fg_color[2], p->bg_color[0],
				p->bg_color[1], p->bg_color[2]);
			char line[2 + KALDER_MAX_TRACKS * 17 + 2];
			for (int l = 0; l < p->lines; l++) {
				char* c = line;
				*c++ = ' ';
				for (int t = 0; t < p->channels; t++) {
					uint64_t v;
					memcpy(&v, &p->data[(size_t)l * p->data_xsize + t], 8);
					*c++ = ' ';
					for (int d = 60; d >= 0; d -= 4) *c++ = "0123456789abcdef"[(v >> d) & 0xF];
				}
				*c++ = '\n';
				o.append(line, (size_t)(c - line));
			}
		}
		tsynth_net* net = e.net;
		for (uint32_t m = 0; m < net->mods_num; m++) {
			tsynth_module* md = &net->mods[m];
			if (!(md->flags & TSYNTH_FLAG_USED)) continue;
			put("module %u flags=%u flags2=%u name=%s pos=%d,%d,%d color=%d,%d,%d scale=%d vis=%d tune=%d,%d midi_in=%u "
				"handler=%p ctls=",
				m, md->flags & ~(uint32_t)TSYNTH_FLAG_SELECTED, md->flags2, md->name, md->x, md->y, (int)md->z,
				md->color[0], md->color[1], md->color[2], (int)md->scale, md->visualizer_pars, md->finetune,
				md->relative_note, md->midi_in_flags, (void*)md->handler);
			for (uint32_t c = 0; c < md->ctls_num; c++)
				put("%d/%u/%u ", md->ctls[c].val ? *md->ctls[c].val : -999, md->ctls[c].midi_pars1, md->ctls[c].midi_pars2);
			auto links = [&](const char* side, const int32_t* l, int n) {
				std::vector<int32_t> v;
				for (int i = 0; i < n; i++)
					if (l[i] >= 0) v.push_back(l[i]);
				std::sort(v.begin(), v.end());
				put("%s=", side);
				for (int32_t x : v) put("%d ", x);
			};
			links("in", md->input_links, md->input_links_num);
			links("out", md->output_links, md->output_links_num);
			o += '\n';
		}
		return o;
	}
};

}
