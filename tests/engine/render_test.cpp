// The render core: tick length, network pieces, sub-pieces on tick boundaries,
// the moment commands apply, the float to 16-bit conversion, the clip
// indicator, silence, the metronome click, the history and determinism.
#include "render_fixture.h"
#include "engine/transport.h"
#include "support/net_harness.h"
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

TEST(EngineRenderTest, TickSize)
{
	struct
	{
		int freq, bpm;
		uint32_t size;
	} cases[] = {
		{ 44100, 125, 225792 },   // 882 frames per tick, a line of 6 ticks is 5292 frames
		{ 48000, 120, 256000 },   // 1000 frames
		{ 44100, 16000, 1764 },
		{ 192000, 1, 122880000 },
		{ 44100, 0, 0 },
		{ 0, 125, 0 },
		{ 44100, -5, 0 },
	};
	for (const auto& c : cases) EXPECT_EQ(kalder_tick_size(c.freq, c.bpm), c.size) << c.freq << " " << c.bpm;
}

TEST(EngineRenderTest, PiecesOfTwentyMsAndTempoNotice)
{
	engine_fixture f;
	EXPECT_EQ(f.e.net->max_buf_size, 882);
	EXPECT_EQ(f.render(2048, 1000), 1);
	std::vector<int> expect = { 882, 882, 284 };
	EXPECT_EQ(g_probe_pieces, expect);

	// The first piece tells the tempo modules the tick size, once.
	std::vector<probe_event> tempo = f.events_of(TSYNTH_CMD_SPEED_CHANGED);
	ASSERT_EQ(tempo.size(), 1u);
	EXPECT_EQ(tempo[0].offset, 0);
	EXPECT_EQ(tempo[0].tick_size, 225792u);
	EXPECT_EQ(tempo[0].ticks_per_line, 6);
	f.e.bpm = 120;
	f.e.speed = 3;
	f.render(100, 2000);
	tempo = f.events_of(TSYNTH_CMD_SPEED_CHANGED);
	ASSERT_EQ(tempo.size(), 2u);
	EXPECT_EQ(tempo[1].tick_size, 235200u);
	EXPECT_EQ(tempo[1].ticks_per_line, 3);
}

// However the requests are cut, after F frames of playing the song has moved by
// floor(256 F / L) ticks and holds the rest of a tick in tick_pos.
TEST(EngineRenderTest, TicksFollowFramesWhateverTheRequestSizes)
{
	struct
	{
		int freq, bpm, speed;
	} cases[] = { { 44100, 125, 6 }, { 48000, 130, 3 }, { 44100, 16000, 1 }, { 96000, 77, 7 } };
	std::mt19937 rng(7);
	for (const auto& c : cases) {
		engine_fixture f(KALDER_ENGINE_FLAG_NO_MIDI, c.freq);
		f.long_song();
		f.e.bpm = (uint16_t)c.bpm;
		f.e.speed = (uint8_t)c.speed;
		f.e.line = -1;
		f.command(KALDER_CMD_PLAY, 0, 0);
		uint64_t tick_len = kalder_tick_size(c.freq, c.bpm);
		uint64_t total = 0;
		uint32_t time = 0;
		for (int r = 0; r < 60; r++) {
			int n = (int)(rng() % 3000) + 1;
			f.render(n, time);
			time += 500;
			total += (uint64_t)n;
			uint64_t ticks = total * 256 / tick_len;
			int64_t line = (int64_t)(ticks / (uint64_t)c.speed) % f.e.proj_lines;
			ASSERT_EQ(f.e.line, line) << c.freq << "/" << c.bpm << " after " << total;
			ASSERT_EQ(f.e.tick, (int)(ticks % (uint64_t)c.speed));
			ASSERT_EQ(f.e.tick_pos, (uint32_t)(total * 256 % tick_len));
		}
	}
}

// A command is applied at the first sub-piece whose time reaches its stamp, and
// sub-pieces end on tick boundaries: here the tick after frame 300 falls at frame
// 882 of the song, 582 into the second request.
TEST(EngineRenderTest, CommandAppliesAtTheTickBoundaryWhereItIsDue)
{
	engine_fixture f;
	f.long_song();
	f.render(300, 0);
	uint32_t t = 10000;
	uint32_t boundary = t + 582 * 50000 / 44100;   // 10659
	f.command(KALDER_CMD_PLAY, 0, t + 500);
	f.render(882, t);
	std::vector<probe_event> play = f.events_of(TSYNTH_CMD_PLAY);
	ASSERT_EQ(play.size(), 1u);
	EXPECT_EQ(play[0].offset, 582);
	EXPECT_EQ(f.e.playing, 1);
	EXPECT_EQ(f.e.tick_pos, 300u * 256);   // the play starts a tick at its own frame

	f.command(KALDER_CMD_STOP, 0, boundary);   // due at the first sub-piece of the next request
	f.render(882, boundary + 1000);
	std::vector<probe_event> stop = f.events_of(TSYNTH_CMD_STOP);
	ASSERT_EQ(stop.size(), 1u);
	EXPECT_EQ(stop[0].offset, 0);
	EXPECT_EQ(f.e.playing, 0);
}

TEST(EngineRenderTest, PlayCommandStampedZeroStartsWithinThePiece)
{
	engine_fixture f;
	f.long_song();
	f.e.line = 15;
	f.command(KALDER_CMD_PLAY, 0, 0);
	f.render(100, 1);
	EXPECT_EQ(f.e.playing, 1);
	EXPECT_EQ(f.e.line, 16);
	EXPECT_EQ(f.e.tick, 0);
	EXPECT_EQ(f.e.tick_pos, 100u * 256);
}

TEST(EngineRenderTest, SixteenBitConversionSaturates)
{
	engine_fixture f;
	const float inf = INFINITY;
	struct
	{
		float v;
		int16_t s;
	} cases[] = {
		{ -2.0f, -32768 }, { -1.0f, -32768 }, { -0.99999f, -32767 }, { -0.5f, -16384 }, { 0.0f, 0 },
		{ 0.25f, 8192 }, { 0.5f, 16384 }, { 0.99999f, 32767 }, { 1.0f, 32767 }, { 2.0f, 32767 },
		{ NAN, 0 }, { inf, 32767 }, { -inf, -32768 }, { 1e30f, 32767 }, { -1e30f, -32768 },
	};
	const int n = (int)(sizeof(cases) / sizeof(cases[0]));
	for (const auto& c : cases) g_probe_signal.push_back(c.v);
	int16_t out[2 * n];
	EXPECT_EQ(f.render(n, 0, out), 1);
	EXPECT_EQ(f.last_silent, 0);
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(out[2 * i], cases[i].s) << cases[i].v;
		EXPECT_EQ(out[2 * i + 1], cases[i].s) << cases[i].v;   // a mono source feeds both channels
	}

	float fout[n];
	f.render(n, 100, fout, KALDER_SAMPLE_FLOAT, 1);
	for (int i = 0; i < n; i++) {
		if (std::isnan(cases[i].v)) EXPECT_TRUE(std::isnan(fout[i]));
		else EXPECT_EQ(fout[i], cases[i].v);
	}

	uint8_t raw[64];
	memset(raw, 0x55, sizeof(raw));
	EXPECT_EQ(f.render(8, 200, raw, 3, 2), 1);   // an unknown sample type is left alone
	for (uint8_t b : raw) EXPECT_EQ(b, 0x55);
}

TEST(EngineRenderTest, ClipIndicator)
{
	struct
	{
		std::vector<float> signal;
		bool lit;
	} cases[] = {
		{ { 1.0f, 0, 0, 0 }, true },             // frame 0 is tested
		{ { 0, 1.0f, 0, 0 }, false },            // frames 1..3 are not
		{ { 0, 0, 0, 0, -1.0f, 0, 0, 0 }, true },
		{ { 0.999f, 0, 0, 0 }, false },
		{ { NAN, 0, 0, 0 }, true },
	};
	for (const auto& c : cases) {
		engine_fixture f;
		g_probe_signal = c.signal;
		int16_t out[2 * 64];
		f.render(64, 0, out);
		EXPECT_EQ(f.e.clip, c.lit ? 44100 : 0);
	}
	engine_fixture f;
	g_probe_signal = { 1.0f, 0, 0, 0 };
	int16_t out[2 * 882];
	f.render(8, 0, out);
	g_probe_signal.clear();
	f.render(882, 100, out);
	EXPECT_EQ(f.e.clip, 44100 - 882);   // stays lit for a second of frames
}

TEST(EngineRenderTest, SilenceIsWrittenAndReported)
{
	engine_fixture f;
	int16_t out[2 * 1000];
	memset(out, 0x5A, sizeof(out));
	EXPECT_EQ(f.render(1000, 0, out), 1);
	EXPECT_EQ(f.last_silent, 1);
	for (int16_t s : out) ASSERT_EQ(s, 0);

	// A muted Output writes nothing of its inputs, but still zeros.
	g_probe_signal = { 0.5f };
	f.e.net->mods[0].flags |= TSYNTH_FLAG_MUTE;
	memset(out, 0x5A, sizeof(out));
	f.render(1000, 1000, out);
	EXPECT_EQ(f.last_silent, 1);
	for (int16_t s : out) ASSERT_EQ(s, 0);
	f.e.net->mods[0].flags &= ~TSYNTH_FLAG_MUTE;
	f.render(1000, 2000, out);
	EXPECT_EQ(f.last_silent, 0);
	EXPECT_EQ(out[1998], 16384);
}

TEST(EngineRenderTest, DeadEngineWritesNothing)
{
	engine_fixture f;
	g_probe_signal = { 0.5f };
	int16_t out[64];
	memset(out, 0x5A, sizeof(out));
	f.e.alive = 0;
	EXPECT_EQ(f.render(32, 0, out), 0);
	EXPECT_EQ(f.last_silent, 1);
	for (int16_t s : out) EXPECT_EQ(s, 0x5A5A);
	kalder_render_req req;
	memset(&req, 0, sizeof(req));
	EXPECT_EQ(kalder_render_piece_of_sound(&req, nullptr), 0);
	EXPECT_EQ(req.silent, 1);
	f.e.alive = 1;
	EXPECT_EQ(f.render(0, 0, out), 1);   // nothing to do is not a failure
}

TEST(EngineRenderTest, NoTempoAndNoOutputDoNotStall)
{
	engine_fixture f;
	f.long_song();
	f.e.line = -1;
	f.command(KALDER_CMD_PLAY, 0, 0);
	f.render(10, 0);
	f.e.bpm = 0;
	uint32_t tick_pos = f.e.tick_pos;
	EXPECT_EQ(f.render(5000, 100), 1);   // no ticks without a tempo
	EXPECT_EQ(f.e.tick_pos, tick_pos);
	f.e.bpm = 125;
	f.e.speed = 0;
	EXPECT_EQ(f.render(5000, 200), 1);
	f.e.net->max_buf_size = 0;
	EXPECT_EQ(f.render(5000, 300), 1);
	f.e.net->max_buf_size = 882;
}

// A request without output buffer still advances the song and fills the
// history's positions; levels follow the output.
TEST(EngineRenderTest, HistoryFollowsWhatIsHeard)
{
	engine_fixture f;
	f.long_song();
	f.e.line = -1;
	f.command(KALDER_CMD_PLAY, 0, 0);
	uint32_t t0 = 1000000;
	f.render(44100, t0);   // one second, no output
	EXPECT_EQ(f.e.line, 44100 / 5292);
	EXPECT_EQ(f.e.hist_count[f.e.hist_slot], 64u);
	// Entry 0 was filled before the play command was read: the line before the start.
	EXPECT_EQ(kalder_get_history(2, t0, &f.e), -32);
	int prev = -32;
	for (int k = 1; k < 64; k++) {
		int pos = kalder_get_history(2, t0 + (uint32_t)k * 50000 / 64 + 1, &f.e);
		// Entry k holds the position of the sub-piece that reaches 1/64 s past it.
		double from = k * 44100.0 / 64, to = (k + 1) * 44100.0 / 64;
		int lo = (int)(from / 882), hi = (int)(to / 882);
		int lo_pos = lo / 6 * 32 + lo % 6 * 32 / 6, hi_pos = hi / 6 * 32 + hi % 6 * 32 / 6;
		EXPECT_GE(pos, lo_pos) << k;
		EXPECT_LE(pos, hi_pos) << k;
		EXPECT_GE(pos, prev);
		prev = pos;
	}

	g_probe_signal = { 0.5f, -0.25f };
	std::vector<int16_t> out(2 * 4410);
	f.render(4410, t0 + 50000, out.data());
	EXPECT_EQ(f.e.hist_count[f.e.hist_slot], 6u);   // 0.1 s
	// Each network piece reads its new entries 1/64 s apart from its first frame:
	// the fourth piece makes entries 3 and 4, from its frames 0 (0.5) and 689 (-0.25).
	EXPECT_EQ(kalder_get_history(0, t0 + 50000, &f.e), 128);
	EXPECT_EQ(kalder_get_history(0, t0 + 50000 + 2345, &f.e), 128);
	EXPECT_EQ(kalder_get_history(0, t0 + 50000 + 3126, &f.e), 64);
	EXPECT_EQ(kalder_get_history(1, t0 + 50000 + 3126, &f.e), 64);
	g_probe_signal.clear();
	f.render(4410, t0 + 60000, out.data());
	EXPECT_EQ(kalder_get_history(0, t0 + 60000, &f.e), 0);
	EXPECT_EQ(kalder_get_history(1, t0 + 60000 + 3000, &f.e), 0);
	EXPECT_EQ(kalder_get_history(0, t0 + 50000 + 3126, &f.e), 64);   // the older request is still there
}

// Line by line from the start, mono float output; `recording` switches the click on.
std::vector<float> render_lines(int lines, bool recording, bool* silent)
{
	engine_fixture f;
	f.e.metronome = 256;
	f.e.recording = recording ? 1 : 0;
	f.e.line = -1;
	f.command(KALDER_CMD_PLAY, 0, 0);
	std::vector<float> out((size_t)lines * 5292);
	*silent = true;
	for (int o = 0; o < (int)out.size(); o += 1000) {
		int n = std::min(1000, (int)out.size() - o);
		f.render(n, (uint32_t)o, out.data() + o, KALDER_SAMPLE_FLOAT, 1);
		if (!f.last_silent) *silent = false;
	}
	return out;
}

TEST(EngineRenderTest, MetronomeClicksOnBeatsWhileRecording)
{
	const int line_frames = 5292;
	bool silent = true;
	std::vector<float> out = render_lines(5, true, &silent);
	EXPECT_FALSE(silent);
	auto peak = [&](int from, int to) {
		float p = 0;
		for (int i = from; i < to; i++) p = std::max(p, std::fabs(out[i]));
		return p;
	};
	int len = 44100 / 600;
	float bar = peak(0, len), beat = peak(4 * line_frames, 4 * line_frames + len);
	EXPECT_GT(bar, 0.5f);            // full volume on the bar start
	EXPECT_GT(beat, 0.2f);
	EXPECT_LT(beat, bar * 0.6f);     // half volume on another beat
	EXPECT_EQ(peak(len, 4 * line_frames), 0.0f);   // lines 1..3 are not beats
	EXPECT_EQ(peak(4 * line_frames + len, (int)out.size()), 0.0f);
	for (float v : out) ASSERT_FALSE(std::isnan(v));

	out = render_lines(1, false, &silent);   // not recording: no click
	EXPECT_TRUE(silent);
	EXPECT_EQ(peak(0, (int)out.size()), 0.0f);
}

TEST(EngineRenderTest, MidiClockDrivesTheTicks)
{
	engine_fixture f;
	f.long_song();
	f.e.song_flags |= KALDER_SONG_FLAG_MIDI_CLOCK;
	f.e.clock_sync = 1;
	f.e.line = -1;
	f.command(KALDER_CMD_PLAY, 0, 0);
	f.e.clock_ticks = 3;
	f.render(5000, 0);   // only the received pulses count, not the frames
	EXPECT_EQ(f.e.line, 0);   // the first pulse enters line 0
	EXPECT_EQ(f.e.tick, 2);
	EXPECT_EQ(f.e.clock_ticks, 0);
	f.e.song_flags &= ~KALDER_SONG_FLAG_MIDI_CLOCK;
	f.render(100, 1000);
	EXPECT_EQ(f.e.clock_sync, 0);
}

std::vector<int16_t> render_sine(int note)
{
	engine_fixture f;
	int sine = tsynth_add_module(-1, harness_sine_handler, "Sine", 0, 0, 0, 0, 125, 6, f.e.net);
	tsynth_make_link(0, sine, f.e.net);
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_ON;
	ev.id = 1;
	ev.note = (int16_t)note;
	ev.velocity = 256;
	ev.pitch = (120 - note) * 256;
	kalder_add_tsynth_event_UNSAFE(sine, &ev, &f.e);
	std::vector<int16_t> out(2 * 44100);
	for (int o = 0; o < 44100; o += 1000) f.render(std::min(1000, 44100 - o), (uint32_t)o, out.data() + 2 * o);
	return out;
}

TEST(EngineRenderTest, RenderIsDeterministic)
{
	std::vector<int16_t> a = render_sine(69), b = render_sine(69);
	EXPECT_EQ(a, b);
	int peak = 0, crossings = 0;
	for (size_t i = 0; i < a.size(); i += 2) {
		peak = std::max(peak, std::abs((int)a[i]));
		if (i >= 2 && (a[i - 2] < 0) != (a[i] < 0)) crossings++;
	}
	EXPECT_NEAR(peak, 8192, 50);        // velocity 256 plays a quarter of full scale
	EXPECT_NEAR(crossings, 880, 4);     // 440 Hz for a second
}

}
