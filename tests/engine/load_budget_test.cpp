// One load's cost is bounded whatever the file claims: nesting of every kind
// counts against one depth and one total, and a project's modules against one
// memory budget; past them the load stops with a message and what came before
// stays usable.
#include "base/olog.h"
#include "base/omem.h"
#include "engine/module_fixture.h"
#include "engine/nested.h"
#include "engine/project.h"
#include "engine/sampler_effect.h"
#include "support/test_env.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include "engine/load_budget.h"
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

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
