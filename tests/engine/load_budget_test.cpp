// One load's cost is bounded whatever the file claims: nesting of every kind
// counts against one depth and one total, and a project's modules against one
// memory budget, with what they grow after it; past them the load stops with a
// message and what came before stays usable.
#include "base/olog.h"
#include "base/omem.h"
#include "base/omem_refuse.h"
#include "base/othread.h"
#include "engine/module_fixture.h"
#include "engine/nested.h"
#include "engine/project.h"
#include "engine/sampler_effect.h"
#include "support/test_env.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include "engine/load_budget.h"
#include "engine/patterns.h"
#include "engine/render.h"
#include "engine/transport.h"
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

const uint64_t GB = (uint64_t)1 << 30;

struct LoadBudget : testing::Test
{
	framework_scope fw;
	kalder_engine e {};
	void SetUp() override
	{
		kalder_engine_init(KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_NO_MIDI, 44100,
			nullptr, nullptr, nullptr, nullptr, &e);
	}
	void TearDown() override
	{
		kalder_engine_close(&e);
		sampler_set_effect_hooks(nullptr);
	}
	int used_modules(const char* name)
	{
		int n = 0;
		for (uint32_t m = 0; m < e.net->mods_num; m++)
			n += tsynth_module_used((int)m, e.net) && !strcmp(e.net->mods[m].name, name) ? 1 : 0;
		return n;
	}
};

// The end of the block run starting at `at` that ends with a block `id`.
size_t end_of_record(const std::string& f, size_t at, const char* id)
{
	while (at + 8 <= f.size()) {
		uint32_t size;
		memcpy(&size, f.data() + at + 4, 4);
		bool last = f.compare(at, 4, id) == 0;
		at += 8 + (size_t)size;
		if (last) return at;
	}
	return std::string::npos;
}

}  // namespace

TEST_F(LoadBudget, ThousandsOfDelaysStopAtTheBudget)
{
	// A project with the Output and one Delay, its Delay record repeated: a
	// small file asking for gigabytes.
	int d = tsynth_add_module(-1, tsynth_delay, "Delay", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	ASSERT_GT(d, 0);
	tsynth_do_command(d, TSYNTH_CMD_SETUP_FINISHED, e.net);
	std::string f = stand_in::save_to_memory([&](int fd) { return kalder_save_proj_to_fd(fd, 0, &e); });
	size_t first = f.find("SFFF");
	ASSERT_NE(first, std::string::npos);
	size_t out_end = end_of_record(f, first, "SEND");
	size_t delay_end = end_of_record(f, out_end, "SEND");
	ASSERT_NE(delay_end, std::string::npos);
	std::string delay = f.substr(out_end, delay_end - out_end);
	std::string big = f.substr(0, delay_end);
	for (int i = 1; i < 3000; i++) big += delay;
	big += f.substr(delay_end);
	ASSERT_LT(big.size(), (size_t)4 << 20);

	uint64_t base = std::max(omem_get_in_use(), omem_get_peak());
	testing::internal::CaptureStdout();
	int fd = ofs_open_in_memory(big.data(), big.size());
	int r = kalder_load_proj_from_fd(fd, 0, &e);
	ofs_close(fd);
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(r, KALDER_LOAD_ERR_BUDGET);
	EXPECT_NE(log.find("it is loaded only in part"), std::string::npos) << log.substr(0, 2000);
	EXPECT_LT(omem_get_peak() - base, GB);
	// What was loaded plays on.
	int delays = used_modules("Delay");
	EXPECT_GT(delays, 10);
	EXPECT_LT(delays, 3000);
	EXPECT_EQ(e.alive, 1);
	EXPECT_TRUE(tsynth_module_used(0, e.net));
}

TEST_F(LoadBudget, NestedSamplerEffectsStopAtTheDepthAndTotal)
{
	// A Sampler whose effect is a Sampler whose effect is ... five levels; each
	// level is loaded once per voice.
	std::string file;
	for (int level = 0; level < 5; level++) {
		int m = tsynth_add_module(-1, tsynth_sampler, "Sampler", 0, 0, 0, 0, e.bpm, e.speed, e.net);
		ASSERT_GT(m, 0);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e.net);
		if (!file.empty()) {
			void* c = tsynth_new_chunk(m, SAMPLER_CHUNK_EFFECT, file.size(), 0, 0, e.net);
			ASSERT_NE(c, nullptr);
			memcpy(c, file.data(), file.size());
		}
		int result = -1;
		file = stand_in::save_module_to_string(&e, m, 0, &result);
		ASSERT_EQ(result, 0);
		tsynth_remove_module(m, e.net);
	}
	ASSERT_LT(file.size(), (size_t)64 << 10);

	sampler_effect_install_hooks();
	uint64_t base = std::max(omem_get_in_use(), omem_get_peak());
	testing::internal::CaptureStdout();
	int fd = ofs_open_in_memory(file.data(), file.size());
	int loaded = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &e);
	ofs_close(fd);
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_GT(loaded, 0) << "the outer Sampler stays";
	EXPECT_LT(omem_get_peak() - base, GB);
	EXPECT_TRUE(log.find("nested engines refused") != std::string::npos || log.find("loaded only in part") != std::string::npos)
		<< log.substr(0, 2000);
	kalder_engine_close(&e);
	SetUp();   // everything nested is gone again: a new load has its whole allowance
	fd = ofs_open_in_memory(file.data(), file.size());
	testing::internal::CaptureStdout();
	EXPECT_GT(kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &e), 0);
	testing::internal::GetCapturedStdout();
	ofs_close(fd);
}

namespace {

// A kind of module that grows after its project has loaded, and how.
struct growth_case
{
	const char* name;
	tsynth_handler handler;
	int count;
	int64_t budget;                         // given to the load
	std::vector<std::pair<int, int>> ctls;  // controller, value
	// An allocation made to fail while the project loads or the modules are
	// added (the module then grows at its set-up), or none.
	const char* refused_owner;
	// The modules are added as the user adds them, after the load; otherwise
	// they are in the file and grow when the tempo slows to 1 BPM on the song's
	// first line.
	bool added_after_load;
	int bpm;   // the tempo the project is saved with
};

const char* g_refused_owner;
bool refuse_owner(size_t, const char* owner)
{
	return owner && g_refused_owner && !strcmp(owner, g_refused_owner);
}

}  // namespace

TEST_F(LoadBudget, WhatModulesGrowAfterTheLoadStaysWithinTheBudget)
{
	const int64_t MB = (int64_t)1 << 20;
	const growth_case cases[] = {
		// Delays in lines, loaded at 16000 BPM with lines of four seconds: at 1
		// BPM each asks for a minute's lines (21 MB at 44.1 kHz); twelve want far
		// more than the budget.
		// (Controllers: unit lines, one line each side, times 15.)
		{ "Delay", tsynth_delay, 12, 64 * MB, { { 8, 4 }, { 2, 256 }, { 3, 256 }, { 9, 15 } }, nullptr, false, 16000 },
		// Echoes of one line at 1 BPM, added after the load, whose lines could not
		// be made when they were created: set-up grows each to four seconds (45
		// MB in all). They never grow while playing.
		// (Controllers: unit lines, one line.)
		{ "Echo", tsynth_echo, 32, 16 * MB, { { 5, 4 }, { 3, 256 } }, "echo_init", true, 1 },
		// Loops added after the load, four seconds of buffers each (45 MB in all).
		{ "Loop", tsynth_loop, 32, 16 * MB, {}, nullptr, true, 16000 },
	};
	for (const growth_case& k : cases) {
		SCOPED_TRACE(k.name);
		kalder_engine_close(&e);
		SetUp();
		e.bpm = k.bpm;
		auto add = [&](int n) {
			for (int i = 0; i < n; i++) {
				int m = tsynth_add_module(-1, k.handler, k.name, 0, 0, 0, 0, e.bpm, e.speed, e.net);
				ASSERT_GT(m, 0);
				for (auto [ctl, value] : k.ctls) tsynth_set_ctl(m, ctl, value, e.net);
				tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e.net);
				tsynth_make_link(0, m, e.net);
			}
		};
		if (!k.added_after_load) {
			add(k.count);
			// Echoes idle without input: a Generator plays into each.
			int gen = tsynth_add_module(-1, tsynth_generator, "Generator", 0, 0, 0, 0, e.bpm, e.speed, e.net);
			ASSERT_GT(gen, 0);
			tsynth_do_command(gen, TSYNTH_CMD_SETUP_FINISHED, e.net);
			for (uint32_t m = 1; m < e.net->mods_num; m++)
				if (tsynth_module_used((int)m, e.net) && !strcmp(e.net->mods[m].name, k.name))
					tsynth_make_link((int)m, gen, e.net);
			int slot = kalder_new_pattern(16, 2, 0, 0, 1, &e);
			ASSERT_GE(slot, 0);
			kalder_pattern_event* c = kalder_get_pattern_cell(slot, 0, 0, &e);
			c->ctl_effect = 0x1F;   // BPM
			c->value = 1;
			c = kalder_get_pattern_cell(slot, 1, 0, &e);
			c->note = 49;
			c->module = (uint16_t)(gen + 1);
			kalder_sort_patterns(&e);
		}
		std::string file = stand_in::save_to_memory([&](int fd) { return kalder_save_proj_to_fd(fd, 0, &e); });
		ASSERT_LT(file.size(), (size_t)64 << 10);

		for (int offline : { 1, 0 }) {
			if (k.added_after_load && !offline) continue;   // nothing plays
			SCOPED_TRACE(offline ? "offline render" : "live render");
			kalder_engine_close(&e);
			SetUp();
			uint64_t base = std::max(omem_get_in_use(), omem_get_peak());
			// The peak of an earlier round may hide this one's: what is in use
			// counts too, as grown buffers stay until the module goes.
			const uint64_t in_use = omem_get_in_use();
			auto refusals = [] {
				char* log = olog_get_latest(1 << 20);
				int n = 0;
				for (const char* p = log; p && (p = strstr(p, "a module keeps its size")); p++) n++;
				omem_free(log);
				return n;
			};
			const int before = refusals();
			g_refused_owner = k.refused_owner;
			omem_set_refuse_hook(refuse_owner);
			tsynth_budget_begin((uint64_t)k.budget);
			int fd = ofs_open_in_memory(file.data(), file.size());
			ASSERT_EQ(kalder_load_proj_from_fd(fd, 0, &e), 0);
			ofs_close(fd);
			tsynth_budget_end();
			omem_set_refuse_hook(nullptr);
			omem_take_failure_size();
			if (k.added_after_load) {
				omem_set_refuse_hook(refuse_owner);
				add(k.count);
				omem_set_refuse_hook(nullptr);
				omem_take_failure_size();
				EXPECT_GT(refusals(), before);
			} else {
				ASSERT_EQ(used_modules(k.name), k.count);
				e.net->offline = (uint8_t)offline;
				kalder_play(0, 1, -1, &e);
				std::vector<int16_t> out(2 * 1024);
				uint32_t time = otime_ticks();   // where the play command is due
				// Live lines are made by the worker a few pieces later: play until
				// the refusal is logged.
				bool refused = false;
				for (int i = 0; i < 4000 && !refused; i++) {
					kalder_render_req req;
					memset(&req, 0, sizeof(req));
					req.out_type = KALDER_SAMPLE_INT16;
					req.out_buf = out.data();
					req.out_channels = 2;
					req.frames = 1024;
					req.out_time = time;
					kalder_render_piece_of_sound(&req, &e);
					time += 1024 * 50000 / 44100;
					refused = refusals() > before;
					if (!offline && !refused) usleep(1000);
				}
				EXPECT_TRUE(refused);
				EXPECT_EQ(e.bpm, 1);
				kalder_stop(&e);
			}
			EXPECT_LT((int64_t)(omem_get_peak() - base), k.budget + 8 * MB);
			EXPECT_LT((int64_t)(omem_get_in_use() - in_use), k.budget + 8 * MB);
		}
	}
	g_refused_owner = nullptr;
}
