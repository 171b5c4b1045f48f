// The Modulator module: ring modulation of the carrier by later inputs, and
// the phase modes' delay from the modulator sum (a silent modulator: half the
// line in "phase", none in "phase (absolute)").
#include "synth/modules/modules.h"
#include "effect_fixture.h"
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { VOLUME, TYPE, CHANNELS };

// A second source of a constant level on both channels (0: silent).
float g_level;
int64_t level_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		for (int ch = 0; ch < 2; ch++)
			for (int i = 0; i < m->frames; i++) m->channels_out[ch][m->offset + i] = g_level;
		return g_level == 0.0f ? TSYNTH_RENDER_SILENCE : TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

float ramp(int, long f)
{
	return (float)(f + 1);
}

}  // namespace

TEST(Modulator, AmplitudeModeMultipliesTheCarrier)
{
	effect_fixture fx(tsynth_modulator);
	ASSERT_NE(fx.net, nullptr);
	fx.play(ramp);
	std::vector<float> l;
	fx.set(VOLUME, 128);
	fx.render(100, &l);
	EXPECT_FLOAT_EQ(l[10], 11.0f * 0.5f);   // one link: the carrier times Volume

	const int mod2 = tsynth_add_module(-1, level_source, "m", 0, 0, 0, 0, 125, 6, fx.net);
	tsynth_make_link(fx.mod, mod2, fx.net);
	g_level = 0.25f;
	fx.set(VOLUME, 256);
	l.clear();
	fx.render(100, &l);
	EXPECT_FLOAT_EQ(l[10], (float)(100 + 11) * 0.25f);
}

TEST(Modulator, PhaseModesDelayByTheModulator)
{
	struct row
	{
		int type;
		double delay;
	};
	for (const row& t : { row{ 1, 1763.0 / 2.0 }, row{ 2, 0.0 } }) {
		effect_fixture fx(tsynth_modulator);
		const int mod2 = tsynth_add_module(-1, level_source, "m", 0, 0, 0, 0, 125, 6, fx.net);
		tsynth_make_link(fx.mod, mod2, fx.net);
		g_level = 0.0f;
		fx.set(TYPE, t.type);
		fx.play(ramp);
		std::vector<float> l;
		fx.render(4410, &l);
		// A ramp read `delay` frames late is the ramp minus the delay.
		EXPECT_NEAR((double)(4000 + 1) - l[4000], t.delay, 0.01) << t.type;
	}
}

namespace {

// A control module: its outputs carry events only, its buffers stay empty.
int64_t event_only_source(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_NO_SOUND_OUTPUT;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_OUTPUT;
	case TSYNTH_CMD_RENDER: return TSYNTH_RENDER_NOTHING;
	default: return 0;
	}
}

float sine(int, long f)
{
	return 0.5f * sinf((float)f * 0.0627f);
}

}  // namespace

// Amplitude mode skips only links that carry no sound: a Delay, which also
// sends events, carries sound and must reach the output; a control module
// linked in beside the carrier changes nothing.
TEST(Modulator, AmplitudeModeSkipsOnlySoundlessLinks)
{
	struct row
	{
		const char* name;
		bool through_delay;   // sine -> Delay -> Modulator, else sine -> Modulator
		bool event_only;      // a control module linked in as well
	};
	const row rows[] = { { "sine via Delay", true, false }, { "sine and an event-only module", false, true } };
	for (const row& t : rows) {
		effect_fixture fx(tsynth_modulator);
		ASSERT_NE(fx.net, nullptr);
		if (t.through_delay) {
			const int dl = tsynth_add_module(-1, tsynth_delay, "Delay", 0, 0, 0, 0, 125, 6, fx.net);
			ASSERT_GE(dl, 0);
			tsynth_remove_link(fx.mod, fx.src, fx.net);
			tsynth_make_link(dl, fx.src, fx.net);
			tsynth_make_link(fx.mod, dl, fx.net);
			tsynth_do_command(dl, TSYNTH_CMD_SETUP_FINISHED, fx.net);
			set_real(fx.net, dl, 1, 0);   // Wet 0: the Delay passes its dry input
		}
		if (t.event_only) {
			const int ev = tsynth_add_module(-1, event_only_source, "ctl", 0, 0, 0, 0, 125, 6, fx.net);
			tsynth_make_link(fx.mod, ev, fx.net);
		}
		fx.play(sine);
		std::vector<float> l;
		fx.render(4410, &l);
		// Dry sound of the Delay (unity) or the sine itself: the carrier, unchanged.
		double peak = 0;
		for (size_t i = 0; i < l.size(); i++) {
			peak = std::max(peak, (double)fabsf(l[i]));
			ASSERT_NEAR(l[i], sine(0, (long)i), 1e-5) << t.name << " frame " << i;
		}
		EXPECT_GT(peak, 0.45) << t.name;
	}
}
