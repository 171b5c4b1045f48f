// The Sampler's playback core on hand-made samples: loops, the sample end,
// the three interpolations and their value scales, stereo and mono output,
// and the step of a voice from its pitch.
#include "sampler_fixture.h"
#include <cmath>

namespace {

// A sample header and its data, and a voice playing it from frame 0 at one
// frame per output frame.
struct sample_fixture
{
	uint8_t hdr[SAMPLER_SHDR_SIZE] = {};
	std::vector<uint8_t> data;
	sampler_voice v{};

	sample_fixture(uint8_t type, uint32_t length, uint32_t loop_start = 0, uint32_t loop_len = 0)
	{
		hdr[SAMPLER_S_TYPE] = type;
		sampler_wr32(hdr + SAMPLER_S_LENGTH, length);
		sampler_wr32(hdr + SAMPLER_S_LOOP_START, loop_start);
		sampler_wr32(hdr + SAMPLER_S_LOOP_LEN, loop_len);
		v.flags = SAMPLER_V_PLAYING | SAMPLER_V_KEY;
		v.id = 7;
		v.step = 1;
	}
	void values16(const std::vector<int>& x)
	{
		data.resize(x.size() * 2);
		for (size_t i = 0; i < x.size(); i++) ((int16_t*)data.data())[i] = (int16_t)x[i];
	}
	// Frame index 0..len-1 as a 16-bit value: the reader's positions show in the output.
	void ramp16(int frames)
	{
		std::vector<int> x((size_t)frames);
		for (int i = 0; i < frames; i++) x[(size_t)i] = i * 256;
		values16(x);
	}
	int render(int interp, int n, std::vector<float>* l, std::vector<float>* r = nullptr)
	{
		l->assign((size_t)n, -9.0f);
		std::vector<float> right((size_t)n, -9.0f);
		float* out[2] = { l->data(), right.data() };
		int got = sampler_render_voice_samples(&v, hdr, data.data(), data.size(), interp, out, n);
		if (r) *r = right;
		return got;
	}
};

// The frame numbers of a ramp16 output.
std::vector<int> frames_of(const std::vector<float>& x, int n)
{
	std::vector<int> f;
	for (int i = 0; i < n; i++) f.push_back((int)std::lround(x[(size_t)i] * 128.0f));
	return f;
}

}  // namespace

TEST(SamplerReader, ForwardLoopOfOneFrameRepeatsIt)
{
	sample_fixture s(0x11, 6, 3, 1);
	s.ramp16(6);
	std::vector<float> l;
	ASSERT_EQ(s.render(0, 12, &l), 12);
	EXPECT_EQ(frames_of(l, 12), (std::vector<int>{ 0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3 }));
	EXPECT_TRUE(s.v.flags & SAMPLER_V_LOOP_PASSED);
	EXPECT_TRUE(s.v.flags & SAMPLER_V_PLAYING);
}

TEST(SamplerReader, PingPongTurnsAtBothEnds)
{
	// Loop 2..6: at J the mirrored position is just below J, at S just above S.
	sample_fixture s(0x12, 10, 2, 4);
	s.ramp16(10);
	std::vector<float> l;
	ASSERT_EQ(s.render(0, 22, &l), 22);
	EXPECT_EQ(frames_of(l, 22),
		(std::vector<int>{ 0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 2, 3, 4, 5, 5, 4, 3, 2, 2, 3, 4, 5 }));
	// Type 3 plays as ping-pong; a step of 3 frames reflects the overshoot.
	sample_fixture t(0x13, 10, 2, 4);
	t.ramp16(10);
	t.v.step = 3;
	ASSERT_EQ(t.render(0, 6, &l), 6);
	EXPECT_EQ(frames_of(l, 6), (std::vector<int>{ 0, 3, 5, 2, 4, 4 }));
}

TEST(SamplerReader, SustainLoopEndsAtReleaseAndSampleEnds)
{
	sample_fixture s(0x15, 8, 2, 2);
	s.ramp16(8);
	std::vector<float> l;
	ASSERT_EQ(s.render(0, 10, &l), 10);
	EXPECT_EQ(frames_of(l, 10), (std::vector<int>{ 0, 1, 2, 3, 2, 3, 2, 3, 2, 3 }));
	s.v.flags &= ~(uint32_t)SAMPLER_V_KEY;
	ASSERT_EQ(s.render(0, 10, &l), 4);
	EXPECT_EQ(frames_of(l, 4), (std::vector<int>{ 4, 5, 6, 7 }));
	EXPECT_FALSE(s.v.flags & SAMPLER_V_PLAYING);
	EXPECT_EQ(s.v.id, -1);

	// A released ping-pong voice running backwards turns forward and runs out.
	sample_fixture p(0x16, 8, 2, 3);
	p.ramp16(8);
	p.v.position = 4;
	p.v.flags |= SAMPLER_V_BACKWARD;
	p.v.flags &= ~(uint32_t)SAMPLER_V_KEY;
	ASSERT_EQ(p.render(0, 10, &l), 4);
	EXPECT_EQ(frames_of(l, 4), (std::vector<int>{ 4, 5, 6, 7 }));

	// A loop of length 0 never loops.
	sample_fixture z(0x11, 4, 1, 0);
	z.ramp16(4);
	EXPECT_EQ(z.render(0, 10, &l), 4);
}

TEST(SamplerReader, InterpolationsAndScales)
{
	std::vector<float> l, r;
	// 16-bit linear halfway between 0 and 16384.
	sample_fixture a(0x10, 3);
	a.values16({ 0, 16384, 0 });
	a.v.step = 0;
	a.v.fraction = 32768;
	ASSERT_EQ(a.render(1, 2, &l, &r), 2);
	EXPECT_FLOAT_EQ(l[0], 0.25f);
	EXPECT_FLOAT_EQ(r[0], 0.25f);   // mono copied to the right

	// Linear at the last frame without a loop: the next point is the last frame itself.
	sample_fixture e(0x10, 2);
	e.values16({ 0, 8192 });
	e.v.position = 1;
	e.v.fraction = 32768;
	e.v.step = 0;
	ASSERT_EQ(e.render(1, 1, &l), 1);
	EXPECT_NEAR(l[0], 0.25f, 1e-4);

	// Cubic at frame 0 takes frame 0 as its previous point.
	sample_fixture c(0x10, 4);
	c.values16({ 1000, 3000, 2000, -500 });
	c.v.step = 0;
	c.v.fraction = 16384;
	ASSERT_EQ(c.render(2, 1, &l), 1);
	const float y0 = 1000, y1 = 1000, y2 = 3000, y3 = 2000, t = 0.25f;
	const float want = y1 + t * ((y2 - y0) / 2 + t * ((2 * y0 - 5 * y1 + 4 * y2 - y3) / 2 + t * (3 * (y1 - y2) + y3 - y0) / 2));
	EXPECT_NEAR(l[0], want / 32768.0f, 1e-6);

	// Cubic right after a forward loop jump takes the loop's last frame as the previous point.
	sample_fixture f(0x11, 6, 2, 3);
	f.values16({ 0, 0, 100, 200, 4000, 0 });
	f.v.position = 2;
	f.v.fraction = 32768;
	f.v.step = 0;
	f.v.flags |= SAMPLER_V_LOOP_PASSED;
	ASSERT_EQ(f.render(2, 1, &l), 1);
	{
		const float a0 = 4000, a1 = 100, a2 = 200, a3 = 4000, u = 0.5f;
		const float w = a1 + u * ((a2 - a0) / 2 + u * ((2 * a0 - 5 * a1 + 4 * a2 - a3) / 2 + u * (3 * (a1 - a2) + a3 - a0) / 2));
		EXPECT_NEAR(l[0], w / 32768.0f, 1e-6);
	}

	// 8-bit, float and stereo data.
	sample_fixture b(0x40, 2);
	b.data = { (uint8_t)64, (uint8_t)(int8_t)-128, 0, 0 };
	ASSERT_EQ(b.render(0, 1, &l, &r), 1);
	EXPECT_FLOAT_EQ(l[0], 0.5f);
	EXPECT_FLOAT_EQ(r[0], -1.0f);
	sample_fixture g(0x20, 2);
	g.data.resize(8);
	const float fv[2] = { 0.75f, -0.25f };
	memcpy(g.data.data(), fv, 8);
	g.v.fraction = 32768;
	g.v.step = 0;
	ASSERT_EQ(g.render(1, 1, &l), 1);
	EXPECT_NEAR(l[0], (32767 - 16384) * 0.75f / 32768 + 16384 * -0.25f / 32768, 1e-6);

	// Format 3 plays nothing; the voice ends.
	sample_fixture x(0x30, 2);
	x.data.resize(8);
	EXPECT_EQ(x.render(0, 4, &l), 0);
	EXPECT_EQ(x.v.id, -1);
}

// Indices never leave the data: a header longer than the data, a loop end past
// it, and every interpolation at the last frames.
TEST(SamplerReader, StaysInsideTheData)
{
	for (int interp = 0; interp < 3; interp++)
		for (uint8_t type : { 0x10, 0x11, 0x12, 0x51, 0x52, 0x01, 0x22 }) {
			sample_fixture s(type, 1000, 3, 5000);
			s.data.assign(type & 0x40 ? 20 : 10, 0x11);   // fewer frames than the header says
			s.v.step = 0;
			s.v.step_fraction = 40000;
			std::vector<float> l;
			int got = s.render(interp, 50, &l);
			EXPECT_LE(got, 50);
			for (int i = 0; i < got; i++) EXPECT_TRUE(std::isfinite(l[(size_t)i]));
		}
}

using SamplerStep = SamplerFixture;

TEST_F(SamplerStep, Note60OnA44100HzSlot)
{
	ASSERT_NE(sampler_new_sample_slot("s", mod, 4000, 16, 2, 44100, net, 0), nullptr);
	ASSERT_EQ(note_on(1, 60), 1);
	sampler_voice* v = voice_with_id(1);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->note_pitch, 11064);
	EXPECT_EQ(v->step_pitch, SAMPLER_STEP_PITCH_NONE);
	sampler_voice_set_step(v, d, &net->mods[mod]);
	EXPECT_EQ(v->step, 0);
	EXPECT_EQ(v->step_fraction, 65524);

	// Exact with "Increased freq. computation accuracy", also whole octaves away.
	ASSERT_EQ(ctl_event(TSYNTH_CMD_SET_GLOBAL_CTL, 0, 120, 1), 1);
	v->step_pitch = SAMPLER_STEP_PITCH_NONE;
	sampler_voice_set_step(v, d, &net->mods[mod]);
	EXPECT_EQ(v->step, 1);
	EXPECT_EQ(v->step_fraction, 0);
	v->note_pitch = 11064 - 3072;
	sampler_voice_set_step(v, d, &net->mods[mod]);
	EXPECT_EQ(v->step, 2);
	EXPECT_EQ(v->step_fraction, 0);
	v->note_pitch = 11064 + 2 * 3072;
	sampler_voice_set_step(v, d, &net->mods[mod]);
	EXPECT_EQ(v->step, 0);
	EXPECT_EQ(v->step_fraction, 16384);
	// Forty octaves up: capped at ten.
	v->note_pitch = 11064 - 40 * 3072;
	sampler_voice_set_step(v, d, &net->mods[mod]);
	EXPECT_EQ(v->step, 1024);
	// Not a whole number of octaves: the table again, two low bits cleared.
	v->note_pitch = 11064 + 256;
	sampler_voice_set_step(v, d, &net->mods[mod]);
	EXPECT_EQ(v->step_fraction & 3, 0);
	EXPECT_NEAR((v->step * 65536.0 + v->step_fraction) / 65536.0, std::pow(2.0, -1.0 / 12), 2e-3);
	// Extreme pitch terms stay finite.
	v->note_pitch = INT32_MAX;
	v->vibrato_offset = INT32_MAX;
	sampler_voice_set_step(v, d, &net->mods[mod]);
	EXPECT_EQ(v->step, 0);
	v->note_pitch = INT32_MIN;
	v->vibrato_offset = INT32_MIN;
	sampler_voice_set_step(v, d, &net->mods[mod]);
	EXPECT_GT(v->step, 0);
}
