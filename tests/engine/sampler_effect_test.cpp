// The Sampler's hosted effect: an Amplifier per voice driven by the first
// effect-controller envelope, its bypass while every effect envelope is off, and
// chunk 266 carrying it through a module file; the selector's decisions.
#include "engine/module_fixture.h"
#include "engine/nested.h"
#include "engine/sampler_effect.h"
#include "support/net_harness.h"
#include "support/test_env.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

struct SamplerEffect : testing::Test
{
	framework_scope fw;
	kalder_engine e;
	tsynth_net* net = nullptr;
	int mod = -1;
	sampler_data* d = nullptr;

	void SetUp() override
	{
		// Hooks are installed before the engine starts and cleared after it closes in TearDown, so
		// every Sampler in the test is created with them in place.
		sampler_effect_install_hooks();
		kalder_engine_init(KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_SELF_RENDER, 44100,
			nullptr, nullptr, nullptr, nullptr, &e);
		net = e.net;
		// Global volume is fixed at 256 here, so the expected levels in the tables depend only on
		// the sample and the effect.
		net->global_volume = 256;
		mod = add_sampler();
		d = sampler_get_data(mod, net);
		ASSERT_NE(d, nullptr);
	}
	void TearDown() override
	{
		kalder_engine_close(&e);
		sampler_set_effect_hooks(nullptr);
	}
	int add_sampler()
	{
		int m = tsynth_add_module(-1, tsynth_sampler, "Sampler", 0, 0, 0, 0, e.bpm, e.speed, net);
		EXPECT_GT(m, 0);
		// SETUP_FINISHED must follow the add before sampler_get_data is read in SetUp.
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
		return m;
	}
	int amplifier_index()
	{
		// The position in the effect handler table is the index sampler_effect_choose takes; -1
		// means the Amplifier is not registered, and the tests assert it is.
		for (int i = 0; i < kalder_effect_handlers_num; i++)
			if (kalder_effect_handlers[i] == tsynth_amplifier) return i;
		return -1;
	}
	// A constant 16-bit sample at 16384 in slot 0, looped.
	void constant_slot()
	{
		// 2000 bytes of 16-bit mono are 1000 frames, and all of them are filled.
		int16_t* p = (int16_t*)sampler_new_sample_slot("c", mod, 2000, 16, 1, 44100, net, 0);
		ASSERT_NE(p, nullptr);
		for (int i = 0; i < 1000; i++) p[i] = 16384;
		// Chunk 1 holds slot 0's header: a loop length of 1000 covers the whole sample, and type
		// bit 0 turns the loop on, so a held note keeps a steady level.
		uint8_t* h = (uint8_t*)tsynth_get_chunk(mod, 1, net);
		sampler_wr32(h + SAMPLER_S_LOOP_LEN, 1000);
		h[SAMPLER_S_TYPE] |= 1;
	}
	// Effect controller 1 on (or off), driving controller 0 with a flat value.
	void effect_envelope(bool on, int value)
	{
		// Controller 0 becomes the target, and the same value goes into both envelope points so
		// the envelope is flat; SETUP_FINISHED then makes the Sampler re-read it, which updates
		// effect_envs_on.
		uint8_t* c = (uint8_t*)tsynth_get_chunk(mod, SAMPLER_CHUNK_ENV + SAMPLER_ENV_EFFECT1, net);
		sampler_wr16(c + SAMPLER_E_FLAGS, on ? SAMPLER_ENV_ON : 0);
		c[SAMPLER_E_CTL] = 0;
		sampler_wr16(c + SAMPLER_ENV_HDR + 2, (uint32_t)value);
		sampler_wr16(c + SAMPLER_ENV_HDR + 6, (uint32_t)value);
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	}
	// The steady level of a held note.
	float level()
	{
		tsynth_make_link(0, mod, net);
		// 8820 frames are 0.2 s at 44.1 kHz, rendered in blocks of 441; the last left sample is
		// taken as the steady level.
		std::vector<float> l(8820), r(8820);
		harness_render(net, 8820, l.data(), r.data(), 441, [](tsynth_net* n, long pos, int, void* user) {
			if (pos == 0) harness_note_on(n, *(int*)user, 1, 60, 256, 0);
		}, &mod);
		for (size_t i = 0; i < l.size(); i++) EXPECT_TRUE(std::isfinite(l[i]));
		return l.back();
	}
	int inner_modules()
	{
		// Counts the used modules of the first inner engine from 1 upward, leaving out module 0,
		// the output that links are made to.
		if (!d->effect || !d->effect->engines || !d->effect->engines[0]) return 0;
		tsynth_net* inner = d->effect->engines[0]->net;
		int n = 0;
		for (uint32_t m = 1; m < inner->mods_num; m++) n += tsynth_module_used((int)m, inner) ? 1 : 0;
		return n;
	}
};

}  // namespace

TEST_F(SamplerEffect, AmplifierDrivenByTheFirstEffectEnvelope)
{
	ASSERT_GE(amplifier_index(), 0);
	struct row
	{
		bool on;
		int point;
		float level;
	};
	// Amplifier volume 0..1024: 8192 of 32768 is unity, the default point x4.
	for (const row& r : { row{ true, 8192, 0.25f }, row{ true, 0, 0.0f }, row{ true, 32768, 1.0f }, row{ false, 0, 0.25f } }) {
		// The trace tells the rows apart, e.g. {true, 8192} gives 16385 and {false, 0} gives 0.
		SCOPED_TRACE(r.point * 2 + r.on);
		// Each row starts over on a fresh engine and Sampler.
		TearDown();
		SetUp();
		constant_slot();
		d->env_interp = 0;
		ASSERT_EQ(sampler_effect_choose(mod, net, amplifier_index()), 0);
		EXPECT_EQ(inner_modules(), SAMPLER_EFFECT_COPIES);
		effect_envelope(r.on, r.point);
		// The last row switches the envelope off, which bypasses the effect, so it expects the
		// same 0.25 as the unity row.
		EXPECT_EQ(d->effect_envs_on, r.on ? 1 : 0);
		EXPECT_NEAR(level(), r.level, 1e-4);
	}
}

TEST_F(SamplerEffect, ChunkCarriesTheEffectThroughAModuleFileUntilDeleted)
{
	ASSERT_EQ(sampler_effect_choose(mod, net, amplifier_index()), 0);
	int result = -1;
	std::string file = stand_in::save_module_to_string(&e, mod, 0, &result);
	ASSERT_EQ(result, 0);
	EXPECT_EQ(tsynth_get_chunk(mod, SAMPLER_CHUNK_EFFECT, net), nullptr) << "removed after the save";
	// The search starts at offset 4, past the outer file's own start, so a match is a second,
	// nested module file.
	EXPECT_NE(file.find("KSYN", 4), std::string::npos) << "the inner module file travels inside";

	int fd = ofs_open_in_memory(file.data(), file.size());
	int loaded = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &e);
	ofs_close(fd);
	ASSERT_GT(loaded, 0);
	sampler_data* d2 = sampler_get_data(loaded, net);
	ASSERT_NE(d2, nullptr);
	ASSERT_NE(d2->effect, nullptr);
	EXPECT_EQ(d2->effect->ui_update_flags, 0xFFFFFFFFu);
	EXPECT_EQ(tsynth_get_chunk(loaded, SAMPLER_CHUNK_EFFECT, net), nullptr);
	// inner_modules reads d, so the loaded Sampler's data is swapped in for the check and swapped
	// back after it.
	std::swap(d, d2);
	EXPECT_EQ(inner_modules(), SAMPLER_EFFECT_COPIES);
	EXPECT_EQ(tsynth_kalder_get_module(d->effect)->handler, tsynth_amplifier);
	std::swap(d, d2);

	// Deleted: the next save has no effect, and neither has its reload.
	ASSERT_EQ(sampler_effect_delete(loaded, net), 0);
	// With no effect left, a second delete returns -1.
	EXPECT_EQ(sampler_effect_delete(loaded, net), -1);
	file = stand_in::save_module_to_string(&e, loaded, 0, &result);
	ASSERT_EQ(result, 0);
	fd = ofs_open_in_memory(file.data(), file.size());
	int again = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &e);
	ofs_close(fd);
	ASSERT_GT(again, 0);
	EXPECT_EQ(sampler_get_data(again, net)->effect, nullptr);
}

TEST_F(SamplerEffect, SelectorSavesLoadsAndSendsValues)
{
	EXPECT_EQ(sampler_effect_save_file(mod, net, "3:/effect.kalsynth"), -1) << "nothing to save";
	// Both ends of the handler index range are rejected: -1 and one past the last entry.
	EXPECT_EQ(sampler_effect_choose(mod, net, -1), -1);
	EXPECT_EQ(sampler_effect_choose(mod, net, kalder_effect_handlers_num), -1);
	ASSERT_EQ(sampler_effect_choose(mod, net, amplifier_index()), 0);
	ASSERT_EQ(sampler_effect_send_value(mod, net, 0, 512), 0);
	tsynth_net* inner = d->effect->engines[0]->net;
	// The value sent reaches every copy, modules 1 through SAMPLER_EFFECT_COPIES of the inner
	// network.
	for (int m = 1; m <= SAMPLER_EFFECT_COPIES; m++) EXPECT_EQ(*inner->mods[m].ctls[0].val, 512) << m;
	ASSERT_EQ(sampler_effect_save_file(mod, net, "3:/effect.kalsynth"), 0);

	int other = add_sampler();
	ASSERT_EQ(sampler_effect_load_file(other, net, "3:/effect.kalsynth"), 0);
	sampler_data* d2 = sampler_get_data(other, net);
	ASSERT_NE(d2->effect, nullptr);
	tsynth_module* m1 = tsynth_kalder_get_module(d2->effect);
	ASSERT_NE(m1, nullptr);
	EXPECT_EQ(*m1->ctls[0].val, 512) << "the saved controller value came along";
	EXPECT_EQ(sampler_effect_delete(other, net), 0);
	EXPECT_EQ(d2->effect, nullptr);
}
