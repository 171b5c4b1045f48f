// The ADSR module: envelope timing at two rates, volume 0, the amplitude
// modulator modes, the note rules (first note, last note, the 17th note) and
// the State controller.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "module_helpers.h"
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Controller numbers of the ADSR module as set_real and tsynth_set_ctl take them, counted from
// C_VOLUME = 0.
enum { C_VOLUME, C_ATTACK, C_DECAY, C_SUSTAIN, C_RELEASE, C_ATTACK_CURVE, C_DECAY_CURVE, C_RELEASE_CURVE,
	C_SUSTAIN_MODE, C_PEDAL, C_STATE, C_ON_NOTE_ON, C_ON_NOTE_OFF, C_MODE, C_SMOOTH };

// Constant stereo input: 0.5 on the left, -0.25 on the right.
int64_t dc_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		// Writes only the frames of the current render piece, from offset to offset + frames.
		for (int i = m->offset; i < m->offset + m->frames; i++) {
			m->channels_out[0][i] = 0.5f;
			m->channels_out[1][i] = -0.25f;
		}
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

struct adsr_net
{
	// Declared first, so the framework starts before the net is made and shuts down only after the
	// destructor's tsynth_close.
	framework_scope fw;
	tsynth_net* net = nullptr;
	int adsr = -1;

	explicit adsr_net(int rate = 44100, bool with_source = false)
	{
		net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		net->global_volume = 256;
		adsr = tsynth_add_module(-1, tsynth_adsr, nullptr, 0, 0, 0, 0, 125, 6, net);
		EXPECT_GT(adsr, 0);
		if (with_source) {
			int src = tsynth_add_module(-1, dc_source, "dc", 0, 0, 0, 0, 125, 6, net);
			tsynth_make_link(adsr, src, net);
		}
		// Links the ADSR into module 0, whose output render_with reads; when with_source is set,
		// the constant source feeds the ADSR.
		tsynth_make_link(0, adsr, net);
	}
	~adsr_net() { tsynth_close(net); }

	// Output's channels over `frames` with the events; the ADSR's answer to one
	// more render call of a piece after them goes into *last_answer.
	void render(long frames, std::vector<timed_event> events, std::vector<float>* l, std::vector<float>* r = nullptr)
	{
		// Holds the right channel when the caller does not want it.
		std::vector<float> right;
		render_with(net, frames, events, l, r ? r : &right);
	}

	int64_t render_answer()
	{
		// Sets a piece of max_buf_size frames at offset 0, then sends RENDER straight to the ADSR,
		// so the result is the module's answer code and not any samples.
		tsynth_set_render_piece(net->max_buf_size, 0, nullptr, 0, 0, net);
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_RENDER;
		return tsynth_handle_event(adsr, &ev, net);
	}
};

// Index of the first sample at or above level; -1 when none reaches it.
int first_at_least(const std::vector<float>& v, float level)
{
	for (size_t i = 0; i < v.size(); i++)
		if (v[i] >= level) return (int)i;
	return -1;
}

TEST(AdsrTest, DefaultEnvelopeTiming)
{
	for (int rate : { 44100, 48000 }) {
		SCOPED_TRACE(rate);
		adsr_net a(rate);
		// 4410 frames at 44100 and 4800 at 48000. The attack reaches 1.0 at frame stage, is at 0.5
		// halfway there, and the note-off falls at 13230 or 14400.
		const int stage = rate / 10;   // 100 ms
		const int off = 3 * stage;
		std::vector<float> v;
		a.render(6 * stage, { note_on_at(0, a.adsr, 1, 15360), note_off_at(off, a.adsr, 1) }, &v);
		ASSERT_TRUE(all_finite(v));

		EXPECT_EQ(first_at_least(v, 1.0f), stage) << "the attack's first full level";
		EXPECT_LT(v[stage - 1], 1.0f);
		EXPECT_NEAR(v[stage / 2], 0.5f, 0.001f);
		// The decay falls to the sustain level within the next 100 ms and holds it.
		EXPECT_GT(v[stage + stage / 2], 0.5f);
		EXPECT_LT(v[stage + stage / 2], 1.0f);
		// Two frames past the end of the decay, the sustain is held at exactly 0.5 until the
		// note-off.
		for (int i = 2 * stage + 2; i < off; i++) ASSERT_EQ(v[i], 0.5f) << i;
		// The release reaches 0 within 100 ms of the note-off.
		EXPECT_GT(v[off + stage / 2], 0.1f);
		EXPECT_LT(v[off + stage / 2], 0.4f);
		for (int i = off + stage + 1; i < 6 * stage; i++) ASSERT_EQ(v[i], 0.0f) << i;
		EXPECT_EQ(a.render_answer(), TSYNTH_RENDER_NOTHING) << "an ended envelope renders nothing";
	}
}

TEST(AdsrTest, VolumeZeroWritesSilence)
{
	adsr_net a;
	set_real(a.net, a.adsr, C_VOLUME, 0);
	tsynth_event on = note_on_at(0, a.adsr, 1, 15360).ev;
	tsynth_handle_event(a.adsr, &on, a.net);
	// At volume 0 the module answers with silence, and out_empty marks the whole buffer as empty.
	EXPECT_EQ(a.render_answer(), TSYNTH_RENDER_SILENCE);
	EXPECT_EQ(a.net->mods[a.adsr].out_empty[0], a.net->max_buf_size);

	set_real(a.net, a.adsr, C_VOLUME, 16384);   // a volume change glides
	std::vector<float> v;
	a.render(44100, {}, &v);
	// Frame 40000 is long after the glide and the decay: 0.5 sustain × 0.5 volume = 0.25.
	EXPECT_NEAR(v[40000], 0.25f, 0.001f) << "sustain 0.5 at volume 0.5";
}

TEST(AdsrTest, AmplitudeModulatorModes)
{
	struct
	{
		int mode;
		int channels;
	} cases[] = { { 0, 1 }, { 1, 1 }, { 2, 2 } };
	for (const auto& c : cases) {
		SCOPED_TRACE(c.mode);
		adsr_net a(44100, true);
		set_real(a.net, a.adsr, C_MODE, c.mode);
		std::vector<float> l, r;
		a.render(8820, { note_on_at(0, a.adsr, 1, 15360) }, &l, &r);
		EXPECT_EQ(tsynth_get_number_of_outputs(a.adsr, a.net), c.channels);
		EXPECT_EQ(tsynth_get_number_of_inputs(a.adsr, a.net), c.channels);
		// Mode 0 puts the envelope itself on both channels. Mode 1 scales the left input, 0.5,
		// onto both. Mode 2 scales each input on its own, giving 0.5 and -0.25 at full envelope.
		const float left = c.mode == 0 ? 1.0f : 0.5f;
		const float right = c.mode == 0 ? 1.0f : c.mode == 1 ? 0.5f : -0.25f;   // mono: the left input on both
		EXPECT_EQ(l[4410], left) << "full envelope";
		EXPECT_EQ(r[4410], right);
		for (int i : { 100, 2205, 6000 }) {
			// Dividing by the 0.5 input recovers the envelope, so every mode checks that the right
			// channel equals its input times that envelope.
			float env = c.mode == 0 ? l[i] : l[i] / 0.5f;
			EXPECT_GT(env, 0.0f);
			EXPECT_FLOAT_EQ(r[i], right * env) << i;
		}
	}
}

TEST(AdsrTest, NoteRules)
{
	struct
	{
		const char* what;
		int on_rule, off_rule;
		std::vector<timed_event> events;
		float at_a, at_b;   // level at frames 13671 (60 ms after 0.25 s) and 22049
	} cases[] = {
		{ "start on first note: an overlapping note does not restart", 1, 1,
			{ note_on_at(0, 1, 1, 15360), note_on_at(11025, 1, 2, 14000) }, 0.5f, 0.5f },
		{ "start: every note restarts", 2, 1, { note_on_at(0, 1, 1, 15360), note_on_at(11025, 1, 2, 14000) }, 0.95f,
			0.5f },
		{ "stop on last note: one of two released keeps sustaining", 1, 1,
			{ note_on_at(0, 1, 1, 15360), note_on_at(10, 1, 2, 14000), note_off_at(4410, 1, 2) }, 0.5f, 0.5f },
		{ "stop: any note-off releases", 1, 2,
			{ note_on_at(0, 1, 1, 15360), note_on_at(10, 1, 2, 14000), note_off_at(4410, 1, 2) }, 0.0f, 0.0f },
		{ "do nothing on note-off", 1, 0, { note_on_at(0, 1, 1, 15360), note_off_at(4410, 1, 1) }, 0.5f, 0.5f },
		{ "do nothing on note-on", 0, 1, { note_on_at(0, 1, 1, 15360) }, 0.0f, 0.0f },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		adsr_net a;
		// The events in the cases name module 1 directly, so the ADSR must have been given that
		// number.
		ASSERT_EQ(a.adsr, 1);
		set_real(a.net, a.adsr, C_ON_NOTE_ON, c.on_rule);
		set_real(a.net, a.adsr, C_ON_NOTE_OFF, c.off_rule);
		std::vector<float> v;
		a.render(22050, c.events, &v);
		EXPECT_NEAR(v[13671], c.at_a, 0.02f);
		// Frame 13671 is 2646 frames (60 ms) after the second note at 11025; frame 22049 is the
		// last one rendered.
		EXPECT_NEAR(v[22049], c.at_b, 0.02f);
	}
}

TEST(AdsrTest, SeventeenthHeldNoteIsNotTracked)
{
	for (bool release_seventeenth_first : { true, false }) {
		SCOPED_TRACE(release_seventeenth_first);
		adsr_net a;
		std::vector<timed_event> events;
		// Notes 1 to 17 start at frames 1 to 17, each 256 lower in velocity than the one before.
		for (int id = 1; id <= 17; id++) events.push_back(note_on_at(id, a.adsr, id, 15360 - id * 256));
		// Releasing the first 16 is the last held note for the module.
		if (release_seventeenth_first) events.push_back(note_off_at(13230, a.adsr, 17));
		// All 16 tracked notes end at frame 22050 (0.5 s). Their release lasts 100 ms, so frame
		// 44099 must be 0 whether or not note 17 was released earlier.
		for (int id = 1; id <= 16; id++) events.push_back(note_off_at(22050, a.adsr, id));
		std::vector<float> v;
		a.render(44100, events, &v);
		EXPECT_EQ(v[22049], 0.5f) << "still sustaining before the 16 are released";
		EXPECT_EQ(v[44099], 0.0f) << "released with the 16th tracked note";
	}
}

TEST(AdsrTest, StateControllerStartsAndStops)
{
	adsr_net a;
	std::vector<float> v;
	// State 1 starts the envelope without a note: full level at 4410, then sustain at 0.5 once the
	// decay is over.
	tsynth_set_ctl(a.adsr, C_STATE, 1, a.net);
	a.render(13230, {}, &v);
	EXPECT_EQ(first_at_least(v, 1.0f), 4410);
	EXPECT_EQ(v[13229], 0.5f);
	tsynth_set_ctl(a.adsr, C_STATE, 0, a.net);
	a.render(8820, {}, &v);
	EXPECT_EQ(v[8819], 0.0f);
	EXPECT_EQ(a.render_answer(), TSYNTH_RENDER_NOTHING);

	// A module set up with State on starts at once; cleaning keeps the State.
	tsynth_set_ctl(a.adsr, C_STATE, 1, a.net);
	// With State already on, finishing setup starts the envelope, so it is full at frame 4410.
	tsynth_do_command(a.adsr, TSYNTH_CMD_SETUP_FINISHED, a.net);
	a.render(4411, {}, &v);
	EXPECT_EQ(v[4410], 1.0f);
	// Cleaning ends the envelope, so nothing renders, yet the State controller keeps its value of
	// 1.
	tsynth_do_command(a.adsr, TSYNTH_CMD_CLEAN, a.net);
	EXPECT_EQ(a.render_answer(), TSYNTH_RENDER_NOTHING);
	EXPECT_EQ(*a.net->mods[a.adsr].ctls[C_STATE].val, 1);
}

}  // namespace
