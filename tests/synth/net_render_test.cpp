// The network render, judged by what reaches Output: levels, mixing, event
// timing, mute, solo, bypass, cycles, feedback pairs, busy modules, the MIDI-out
// echo, scopes and the analysis buffer.
#include "base/omem.h"
#include "support/net_harness.h"
#include "synth/net.h"
#include "synth/midi_io.h"
#include "synth/net_internal.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {
// One RENDER call as the test handlers record it: module, first frame and frame count.
struct range
{
	int mod, offset, frames;
	bool operator==(const range& o) const { return mod == o.mod && offset == o.offset && frames == o.frames; }
};
std::vector<range> g_renders;      // every TSYNTH_CMD_RENDER: module, offset, frames
std::vector<std::pair<int, int>> g_events;   // every note event: module, offset

// DC source: mono; from a note-on on it outputs velocity / 256 until a note-off.
struct dc_data
{
	// The output value, set from the note-on velocity divided by 256.
	float level;
	// Nonzero while a note is on. It stays set from one piece to the next, so a later piece with
	// no events still sounds.
	int32_t sounding;
};

// Name, flags, output count and data size are answered before the mod_num check, so they work for
// a negative module number too. Everything else needs a module. Render writes only frames
// offset..offset + frames - 1 and answers RENDER_NOTHING while silent, so the net can keep its
// silence counts.
int64_t dc_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "DC";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(dc_data);
	default: break;
	}
	if (mod_num < 0) return 0;
	tsynth_module* m = &net->mods[mod_num];
	dc_data* d = (dc_data*)m->data;
	switch (ev->command) {
	case TSYNTH_CMD_NOTE_ON:
		g_events.push_back({ mod_num, ev->offset });
		d->level = ev->velocity / 256.0f;
		d->sounding = 1;
		return 0;
	case TSYNTH_CMD_NOTE_OFF:
	case TSYNTH_CMD_ALL_NOTES_OFF:
		g_events.push_back({ mod_num, ev->offset });
		d->sounding = 0;
		return 0;
	case TSYNTH_CMD_RENDER:
		g_renders.push_back({ mod_num, m->offset, m->frames });
		if (!d->sounding) return TSYNTH_RENDER_NOTHING;
		for (int i = 0; i < m->frames; i++) m->channels_out[0][m->offset + i] = d->level;
		return TSYNTH_RENDER_WRITTEN;
	default: return 0;
	}
}

// Stereo gain: controller 0 sets the gain to value / 32768 (handled by itself).
int64_t gain_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Gain";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(float);
	default: break;
	}
	if (mod_num < 0) return 0;
	tsynth_module* m = &net->mods[mod_num];
	float* gain = (float*)m->data;
	switch (ev->command) {
	// INIT sets the gain to 0.5, which is why a signal through this effect reaches Output at half
	// its level in these tests.
	case TSYNTH_CMD_INIT: *gain = 0.5f; return 0;
	case TSYNTH_CMD_SET_GLOBAL_CTL: *gain = ev->ctl_val / 32768.0f; return 1;
	case TSYNTH_CMD_RENDER: {
		g_renders.push_back({ mod_num, m->offset, m->frames });
		int end = m->offset + m->frames;
		// in_empty[ch] counts frames from 0 that are known silent. When both inputs are silent
		// through the end of this range, the effect writes nothing and says so.
		if (m->in_empty[0] >= end && m->in_empty[1] >= end) return TSYNTH_RENDER_NOTHING;
		for (int ch = 0; ch < 2; ch++)
			for (int i = m->offset; i < end; i++) m->channels_out[ch][i] = m->channels_in[ch][i] * *gain;
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

// The gain effect with the FEEDBACK flag added, for the test of links between feedback modules.
int64_t feedback_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	if (ev->command == TSYNTH_CMD_GET_FLAGS) return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_FEEDBACK;
	return gain_handler(mod_num, ev, net);
}

// The harness sine with the MUTEX flag, so the net keeps a module mutex a test can hold to make
// the module busy.
int64_t locked_sine_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	if (ev->command == TSYNTH_CMD_GET_FLAGS) return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_MUTEX;
	return harness_sine_handler(mod_num, ev, net);
}

// The DC source marked NO_RENDER: it takes events but is never asked to render.
int64_t event_only_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	if (ev->command == TSYNTH_CMD_GET_FLAGS) return TSYNTH_FLAG_NO_RENDER;
	return dc_handler(mod_num, ev, net);
}

std::vector<std::vector<uint8_t>> g_midi;
std::vector<uint32_t> g_midi_time;
int fake_client;
// Any non-null client pointer makes the net treat MIDI as open. The fake client is never read
// through.
int midi_open(tsynth_net* net, const char*)
{
	net->midi_client = (ombrel_midi_client*)&fake_client;
	return 0;
}
void midi_close(tsynth_net* net)
{
	net->midi_client = nullptr;
}
// Records the bytes and the time stamp of every message the net sends out.
int midi_send(tsynth_net*, int, uint32_t time, const uint8_t* data, int size)
{
	g_midi.emplace_back(data, data + size);
	g_midi_time.push_back(time);
	return 0;
}
tsynth_midi_hooks recording_midi_hooks()
{
	tsynth_midi_hooks h;
	// Zeroing first leaves every hook not set here null.
	memset(&h, 0, sizeof(h));
	h.client_open = midi_open;
	h.client_close = midi_close;
	h.send = midi_send;
	return h;
}
const tsynth_midi_hooks g_recording_midi = recording_midi_hooks();

// Each test starts from a fresh net at 44100 Hz. TearDown requires the memory in use to be back to
// its level before SetUp, so every net a test makes must be closed.
struct RenderTest : testing::Test
{
	tsynth_net* net = nullptr;
	uint64_t mem_start = 0;
	int n = 0;
	void SetUp() override
	{
		omem_global_init();
		mem_start = omem_get_in_use();
		g_renders.clear();
		g_events.clear();
		net = harness_net_new(44100);
		ASSERT_NE(net, nullptr);
		// A global volume of 256 is unity: sources of 0.25 and 0.5 reach Output as exactly 0.75.
		net->global_volume = 256;
		// n is the net's largest buffer, and each piece renders exactly n frames; at 44100 Hz this
		// is 882.
		n = net->max_buf_size;
	}
	void TearDown() override
	{
		if (net) tsynth_close(net);
		tsynth_set_midi_hooks(nullptr);
		EXPECT_EQ(omem_get_in_use(), mem_start);
		omem_global_deinit();
	}
	int add(tsynth_handler h, uint32_t flags = 0)
	{
		return tsynth_add_module(-1, h, nullptr, flags, 0, 0, 0, 125, 6, net);
	}
	// One piece: clears the queue, lets the caller queue events, then renders n frames at time 0.
	void piece(const std::function<void()>& events = {})
	{
		tsynth_clear_events(net);
		if (events) events();
		tsynth_set_render_piece(n, 0, nullptr, 0, 0, net);
		tsynth_render_all(net);
	}
	// What reached Output is read from Output's own input buffers, since Output is module 0.
	const float* out(int ch) const { return net->mods[0].channels_in[ch]; }
	void expect_output(float left, float right, int from = 0)
	{
		for (int i = from; i < n; i++) {
			ASSERT_EQ(out(0)[i], left) << "frame " << i;
			ASSERT_EQ(out(1)[i], right) << "frame " << i;
		}
	}
	std::vector<range> renders_of(int mod)
	{
		std::vector<range> r;
		for (auto& x : g_renders)
			if (x.mod == mod) r.push_back(x);
		return r;
	}
};

void dc_on(tsynth_net* net, int mod, float level, int offset = 0)
{
	harness_note_on(net, mod, mod, 60, (int)(level * 256), offset);
}
}

TEST_F(RenderTest, EventsSplitTheRenderInTimeOrder)
{
	int g = add(dc_handler);
	tsynth_make_link(0, g, net);
	piece([&] {
		// Queued out of order, 300 before 100. The render is still cut in time order, at 100 and
		// then at 300.
		dc_on(net, g, 0.5f, 300);
		dc_on(net, g, 0.25f, 100);
	});
	std::vector<range> want = { { g, 0, 100 }, { g, 100, 200 }, { g, 300, n - 300 } };
	EXPECT_EQ(renders_of(g), want);
	EXPECT_EQ(g_events, (std::vector<std::pair<int, int>>{ { g, 100 }, { g, 300 } }));
	for (int i = 0; i < n; i++) {
		float want_level = i < 100 ? 0.0f : i < 300 ? 0.25f : 0.5f;
		ASSERT_EQ(out(0)[i], want_level) << i;
		ASSERT_EQ(out(1)[i], want_level) << "mono feeds both channels, frame " << i;
	}
	// The first 100 frames had no sound at Output, and its silence count says so.
	EXPECT_EQ(net->mods[0].in_empty[0], 100);

	// Equal offsets keep their queuing order; offsets outside the piece reach the
	// handler clamped to its start and end.
	g_events.clear();
	g_renders.clear();
	piece([&] {
		harness_note_off(net, g, 1, 50);
		dc_on(net, g, 0.75f, 50);
		harness_note_off(net, g, 2, 5000);
		harness_note_off(net, g, 3, -20);
	});
	// The note-off at 50 was queued before the note-on at 50 and keeps that place. The offset -20
	// arrives as 0 and 5000 arrives as n. Events at the very start or end of the piece do not cut
	// the render.
	EXPECT_EQ(g_events, (std::vector<std::pair<int, int>>{ { g, 0 }, { g, 50 }, { g, 50 }, { g, n } }));
	std::vector<range> want2 = { { g, 0, 50 }, { g, 50, n - 50 } };
	EXPECT_EQ(renders_of(g), want2);
	for (int i = 0; i < n; i++) ASSERT_EQ(out(0)[i], i < 50 ? 0.0f : 0.75f) << i;
}

TEST_F(RenderTest, ManyEventsSortStablyAndRenderInOrder)
{
	int g = add(event_only_handler);
	std::mt19937 rng(7);
	std::vector<std::pair<int, int>> queued;
	piece([&] {
		for (int i = 0; i < 600; i++) {
			// Offsets are multiples of 20 from 0 to 780. The fixed seed 7 makes the same 600
			// events on every run.
			int off = (int)(rng() % 40) * 20;
			harness_note_off(net, g, i, off);
			queued.push_back({ off, i });
		}
	});
	// A stable sort by offset gives the order the handler must see: by offset, and by queuing
	// order within one offset.
	std::stable_sort(queued.begin(), queued.end(), [](auto& a, auto& b) { return a.first < b.first; });
	ASSERT_EQ(g_events.size(), 600u);
	for (size_t i = 0; i < 600; i++) EXPECT_EQ(g_events[i].second, queued[i].first) << i;
	EXPECT_TRUE(renders_of(g).empty()) << "a module without render takes events only";
	// The stable order: ids ascending within one offset.
	const tsynth_module& m = net->mods[g];
	// The ids were queued in ascending order, so a stable sort leaves them ascending within each
	// offset.
	for (int i = 1; i < m.events_num; i++) {
		const tsynth_event& a = net->events[m.events[i - 1]];
		const tsynth_event& b = net->events[m.events[i]];
		ASSERT_TRUE(a.offset < b.offset || (a.offset == b.offset && a.id < b.id)) << i;
	}
}

TEST_F(RenderTest, SourcesMixIntoOutputScaledByTheGlobalVolume)
{
	int a = add(dc_handler), b = add(dc_handler), s = add(harness_silent_handler);
	tsynth_make_link(0, s, net);
	tsynth_make_link(0, a, net);
	tsynth_make_link(0, b, net);
	struct
	{
		int volume;
		float level;
	} cases[] = { { 256, 0.75f }, { 128, 0.375f }, { 80, 0.75f * (80.0f / 256.0f) }, { 0, 0.0f } };
	for (auto& c : cases) {
		net->global_volume = c.volume;
		piece([&] {
			dc_on(net, a, 0.25f);
			dc_on(net, b, 0.5f);
		});
		expect_output(c.level, c.level);
	}
	// Silence: no source writes; the counts say so and the buffers are zero.
	piece([&] {
		harness_note_off(net, a, a, 0);
		harness_note_off(net, b, b, 0);
	});
	expect_output(0, 0);
	EXPECT_EQ(net->mods[0].in_empty[0], n);
	EXPECT_EQ(net->mods[a].out_empty[0], n);
	g_renders.clear();
	// A piece with no events: the sources stay off, and Output's second channel is known silent
	// too.
	piece();
	EXPECT_EQ(net->mods[0].in_empty[1], n);
}

TEST_F(RenderTest, EffectsClearUnwrittenInputsAndCopyThenAdd)
{
	int a = add(dc_handler), b = add(dc_handler), fx = add(gain_handler);
	tsynth_make_link(fx, a, net);
	tsynth_make_link(fx, b, net);
	tsynth_make_link(0, fx, net);
	piece([&] {
		dc_on(net, a, 0.25f, 200);
		dc_on(net, b, 0.5f, 400);
	});
	for (int i = 0; i < n; i++) {
		float in = i < 200 ? 0.0f : i < 400 ? 0.25f : 0.75f;
		ASSERT_EQ(net->mods[fx].channels_in[0][i], in) << i;
		ASSERT_EQ(out(0)[i], in * 0.5f) << i;
	}
	// Input is the sum of both sources: 0.25 from frame 200 and 0.75 from frame 400. Output is
	// half of that through the 0.5 gain. The first 200 frames count as silent.
	EXPECT_EQ(net->mods[fx].in_empty[0], 200);

	// A silent source: the effect's inputs are cleared once and stay known silent.
	piece([&] {
		harness_note_off(net, a, a, 0);
		harness_note_off(net, b, b, 0);
	});
	for (int i = 0; i < n; i++) ASSERT_EQ(net->mods[fx].channels_in[1][i], 0.0f);
	EXPECT_EQ(net->mods[fx].in_empty[0], n);
	// The frame lies inside the known-silent count. Because the render leaves it as it is, the 9.0
	// shows the inputs are not cleared again.
	net->mods[fx].channels_in[0][0] = 9.0f;   // below the count: the render must not touch it again
	piece();
	EXPECT_EQ(net->mods[fx].channels_in[0][0], 9.0f);
	EXPECT_EQ(net->mods[fx].out_empty[0], n);
}

TEST_F(RenderTest, MuteSilencesAndShows)
{
	int g = add(dc_handler), fx = add(gain_handler);
	tsynth_make_link(fx, g, net);
	tsynth_make_link(0, fx, net);
	tsynth_change_module_flags(g, TSYNTH_FLAG_MUTE, 0, net);
	// A muted module still renders, but its output is zeroed and counted silent across the whole
	// piece.
	piece([&] { dc_on(net, g, 1.0f); });
	expect_output(0, 0);
	EXPECT_TRUE(net->mods[g].shown_state & TSYNTH_SHOWN_SILENCED);
	EXPECT_EQ(net->mods[g].out_empty[0], n);

	// Unmute mid-piece by event: sound from that frame on.
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_CLEAR_FLAGS;
	ev.msb = TSYNTH_MSB_MUTE;
	ev.offset = 441;
	piece([&] { tsynth_add_event(g, &ev, net); });
	// The DC note from the previous piece is still on. Through the 0.5 gain it gives 0.5 from
	// frame 441, where the CLEAR_FLAGS event takes the mute off.
	for (int i = 0; i < n; i++) ASSERT_EQ(out(0)[i], i < 441 ? 0.0f : 0.5f) << i;
	EXPECT_FALSE(net->mods[g].flags & TSYNTH_FLAG_MUTE);

	// An ignoring module plays whatever its flags say.
	tsynth_change_module_flags(g, TSYNTH_FLAG_MUTE | TSYNTH_FLAG_IGNORE_MSB, 0, net);
	piece();
	expect_output(0.5f, 0.5f);
}

TEST_F(RenderTest, SoloPropagatesDownstreamAndSilencesTheRest)
{
	int g1 = add(dc_handler), g2 = add(dc_handler), fx = add(gain_handler);
	tsynth_make_link(fx, g1, net);
	tsynth_make_link(0, fx, net);
	tsynth_make_link(0, g2, net);
	auto notes = [&] {
		dc_on(net, g1, 0.5f);
		dc_on(net, g2, 0.125f);
	};
	piece(notes);
	// g1 reaches Output through the gain as 0.25, and g2 reaches it directly as 0.125.
	expect_output(0.25f + 0.125f, 0.25f + 0.125f);

	tsynth_change_module_flags(g1, TSYNTH_FLAG_SOLO, 0, net);
	piece(notes);
	expect_output(0.25f, 0.25f);
	EXPECT_EQ(net->solo_active, 1);
	// Solo on g1 marks every module downstream of it as on the solo path, and everything else is
	// silenced.
	EXPECT_TRUE(net->mods[fx].render_state & TSYNTH_RS_SOLO_PATH);
	EXPECT_TRUE(net->mods[g2].shown_state & TSYNTH_SHOWN_SILENCED);
	EXPECT_FALSE(net->mods[fx].shown_state & TSYNTH_SHOWN_SILENCED);

	// Solo on the effect: its source is not on a solo path, so it hears nothing.
	tsynth_change_module_flags(g1, 0, TSYNTH_FLAG_SOLO, net);
	tsynth_change_module_flags(fx, TSYNTH_FLAG_SOLO, 0, net);
	piece(notes);
	expect_output(0, 0);
	EXPECT_TRUE(net->mods[g1].shown_state & TSYNTH_SHOWN_SILENCED);
}

TEST_F(RenderTest, BypassPassesInputThroughBitExact)
{
	int g = add(harness_sine_handler), fx = add(gain_handler);
	tsynth_make_link(fx, g, net);
	tsynth_make_link(0, fx, net);
	tsynth_change_module_flags(fx, TSYNTH_FLAG_BYPASS, 0, net);
	piece([&] { harness_note_on(net, g, 1, 69, 256, 0); });
	// The sine is mono. With the effect bypassed, both Output channels hold its samples unchanged,
	// bit for bit.
	const float* src = net->mods[g].channels_out[0];
	for (int i = 0; i < n; i++) {
		ASSERT_EQ(memcmp(&out(0)[i], &src[i], sizeof(float)), 0) << i;
		ASSERT_EQ(memcmp(&out(1)[i], &src[i], sizeof(float)), 0) << i;
	}
	EXPECT_TRUE(net->mods[fx].shown_state & TSYNTH_SHOWN_BYPASSED);
	EXPECT_TRUE(renders_of(fx).empty()) << "the effect's own render is not called";

	tsynth_change_module_flags(fx, 0, TSYNTH_FLAG_BYPASS, net);
	piece();
	for (int i = 0; i < n; i++) ASSERT_EQ(out(0)[i], src[i] * 0.5f) << i;

	// Bypass switched on by an event in the middle of the piece.
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SET_FLAGS;
	ev.msb = TSYNTH_MSB_BYPASS;
	ev.offset = 600;
	piece([&] { tsynth_add_event(fx, &ev, net); });
	// The SET_FLAGS event at frame 600 splits the piece: the gain applies before 600 and the raw
	// sine after.
	for (int i = 0; i < n; i++) ASSERT_EQ(out(0)[i], i < 600 ? src[i] * 0.5f : src[i]) << i;
}

TEST_F(RenderTest, CyclesAreCutAndFeedbackLinksNotFollowed)
{
	int a = add(gain_handler), b = add(gain_handler), g = add(dc_handler);
	tsynth_make_link(a, g, net);
	tsynth_make_link(b, a, net);
	// make_link toggles a link in either direction; a loaded file can hold both.
	auto link_back = [&](int dst, int src) {
		tsynth_add_link(1, dst, src, -1, net);
		tsynth_add_link(0, src, dst, -1, net);
	};
	link_back(a, b);
	// Both directions now report 2: the loaded-file case with a link each way, forming a cycle
	// between a and b.
	EXPECT_EQ(tsynth_check_link(b, a, net), 2);
	EXPECT_EQ(tsynth_check_link(a, b, net), 2);
	tsynth_make_link(0, b, net);
	// Four pieces in a row: the cut in the cycle falls in the same place each time, and each
	// effect renders once per piece.
	for (int p = 0; p < 4; p++) {
		g_renders.clear();
		piece([&] { dc_on(net, g, 1.0f); });
		// Output asks B, B asks A, A finds B being rendered: A = g * 0.5, B = A * 0.5.
		expect_output(0.25f, 0.25f);
		EXPECT_EQ(renders_of(a).size(), 1u);
		EXPECT_EQ(renders_of(b).size(), 1u);
	}

	int f1 = add(feedback_handler), f2 = add(feedback_handler);
	tsynth_make_link(f1, f2, net);
	link_back(f2, f1);
	tsynth_make_link(f1, g, net);
	tsynth_make_link(0, f2, net);
	g_renders.clear();
	piece([&] { dc_on(net, g, 1.0f); });
	EXPECT_EQ(renders_of(f1).size(), 1u);
	EXPECT_EQ(renders_of(f2).size(), 1u);
	// f2's only source is across the feedback link: nothing of g reaches it.
	for (int i = 0; i < n; i++) ASSERT_EQ(net->mods[f2].channels_in[0][i], 0.0f);
	// The 0.25 still comes from b, which remains linked to Output. f2 adds nothing.
	expect_output(0.25f, 0.25f);
}

TEST_F(RenderTest, UnreachedModulesStillRenderAndConsumeEvents)
{
	int g = add(dc_handler);
	piece([&] { dc_on(net, g, 1.0f, 10); });
	// Module g is linked nowhere, yet it is still rendered, in two parts split by the note at
	// frame 10. Its first 10 frames count as silent.
	EXPECT_EQ(renders_of(g).size(), 2u);
	EXPECT_EQ(net->mods[g].out_empty[0], 10);
	expect_output(0, 0);
}

TEST_F(RenderTest, UpdateOutputSilenceKeepsTheCounts)
{
	int g = add(harness_silent_handler);
	tsynth_module* m = &net->mods[g];
	struct
	{
		int64_t answer;
		int empty_before, offset, frames;
		int empty_after;
		int cleared_from, cleared_to;   // frames that must be zero afterwards
	} cases[] = {
		{ TSYNTH_RENDER_NOTHING, 300, 100, 400, 500, 300, 500 },
		{ TSYNTH_RENDER_NOTHING, 50, 100, 400, 50, 100, 500 },
		{ TSYNTH_RENDER_NOTHING, -1, 0, 882, -1, 0, 882 },
		{ TSYNTH_RENDER_NOTHING, 882, 0, 882, 882, 0, 0 },
		{ TSYNTH_RENDER_SILENCE, 300, 100, 400, 500, 0, 0 },
		{ TSYNTH_RENDER_WRITTEN, 300, 100, 400, 100, 0, 0 },
		{ TSYNTH_RENDER_WRITTEN, 50, 100, 400, 50, 0, 0 },
		{ 77, 882, 0, 882, 0, 0, 0 },
	};
	for (auto& c : cases) {
		for (int i = 0; i < n; i++) m->channels_out[0][i] = 1.0f;
		m->out_empty[0] = c.empty_before;
		m->output_num = 1;
		tsynth_update_output_silence(c.offset, c.frames, c.answer, m);
		EXPECT_EQ(m->out_empty[0], c.empty_after) << c.answer << " " << c.empty_before;
		for (int i = 0; i < n; i++) {
			bool zero = i >= c.cleared_from && i < c.cleared_to;
			ASSERT_EQ(m->channels_out[0][i], zero ? 0.0f : 1.0f) << c.answer << " " << c.empty_before << " frame " << i;
		}
	}
	// Answer 3: scanned against 2^-20.
	struct
	{
		float peak;
		int empty_after;
	} checks[] = { { 0.0f, 882 }, { 4.76837158e-07f, 882 }, { 1.9073486e-06f, 0 } };
	for (auto& c : checks) {
		memset(m->channels_out[0], 0, (size_t)n * sizeof(float));
		m->channels_out[0][500] = -c.peak;
		m->out_empty[0] = 0;
		tsynth_update_output_silence(0, n, TSYNTH_RENDER_CHECK, m);
		EXPECT_EQ(m->out_empty[0], c.empty_after) << c.peak;
	}
	// A silenced module loses what it wrote.
	for (int i = 0; i < n; i++) m->channels_out[0][i] = 1.0f;
	m->out_empty[0] = 0;
	m->render_state |= TSYNTH_RS_SILENCED;
	tsynth_update_output_silence(0, n, TSYNTH_RENDER_WRITTEN, m);
	EXPECT_EQ(m->out_empty[0], n);
	for (int i = 0; i < n; i++) ASSERT_EQ(m->channels_out[0][i], 0.0f);
}

TEST_F(RenderTest, BusyModuleGetsItsNoteOffOnceFree)
{
	int g = add(locked_sine_handler);
	tsynth_make_link(0, g, net);
	piece([&] { harness_note_on(net, g, 5, 69, 256, 0); });
	EXPECT_LT(net->mods[0].in_empty[0], n);

	omutex* mx = tsynth_get_module_mutex(g, net);
	std::atomic<int> state{ 0 };
	// The helper thread holds the module mutex until state becomes 2. Every piece in between finds
	// the module busy.
	std::thread holder([&] {
		omutex_lock(mx);
		state = 1;
		while (state != 2) std::this_thread::yield();
		omutex_unlock(mx);
	});
	while (state != 1) std::this_thread::yield();
	piece([&] { harness_note_off(net, g, 5, 100); });
	expect_output(0, 0);   // busy: silent
	for (int p = 0; p < 3; p++) {
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
		ev.ctl_num = 3;
		ev.ctl_val = (uint16_t)(100 * p);
		piece([&] { tsynth_add_event(g, &ev, net); });
		expect_output(0, 0);
	}
	ASSERT_NE(net->mods[g].pending, nullptr);
	// The note-off is kept, and the three controller events for controller 3 keep only the last
	// value.
	EXPECT_EQ(net->mods[g].pending->num, 2) << "the note-off and the latest controller value";
	state = 2;
	holder.join();
	// The first piece after the lock is released delivers the kept events. Every voice then ends
	// up with id -1, meaning free.
	piece();
	expect_output(0, 0);   // the voice got its note-off
	EXPECT_EQ(net->mods[g].pending->num, 0);
	const harness_sine_data* d = (const harness_sine_data*)net->mods[g].data;
	for (auto& v : d->voice) EXPECT_EQ(v.id, -1);
}

TEST_F(RenderTest, PendingStoreIsBoundedAndKeepsNotesFirst)
{
	int g = add(locked_sine_handler);
	tsynth_module* m = &net->mods[g];
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	// One hundred distinct controllers overflow the store, and it stops at TSYNTH_PENDING_MAX.
	for (int c = 0; c < 100; c++) {
		ev.ctl_num = (uint16_t)c;
		net_pending_keep(m, &ev);
	}
	EXPECT_EQ(m->pending->num, TSYNTH_PENDING_MAX);
	ev.command = TSYNTH_CMD_NOTE_OFF;
	// Twice the limit of note-offs cannot all fit. Once they overflow, the store replaces them
	// with a single all-notes-off.
	for (int id = 0; id < 2 * TSYNTH_PENDING_MAX; id++) {
		ev.id = id;
		net_pending_keep(m, &ev);
	}
	EXPECT_EQ(m->pending->num, TSYNTH_PENDING_MAX);
	int note_offs = 0, all_off = 0;
	for (int i = 0; i < m->pending->num; i++) {
		note_offs += m->pending->ev[i].command == TSYNTH_CMD_NOTE_OFF;
		all_off += m->pending->ev[i].command == TSYNTH_CMD_ALL_NOTES_OFF;
	}
	EXPECT_EQ(all_off, 1) << "overflowing note-offs collapse into one all-notes-off";
	EXPECT_LE(note_offs + all_off, TSYNTH_PENDING_MAX);
}

TEST_F(RenderTest, MidiOutEchoSendsTheNoteAndControllerBytes)
{
	tsynth_close(net);
	tsynth_set_midi_hooks(&g_recording_midi);
	net = harness_net_new(44100);
	ASSERT_NE(net->midi_client, nullptr);
	net->global_volume = 256;
	int g = add(dc_handler);
	net->mods[g].midi_out = 0;
	// Channel 2 makes the status bytes 0xB2, 0x92 and 0x82.
	net->mods[g].midi_out_ch = 2;
	tsynth_event on;
	memset(&on, 0, sizeof(on));
	on.command = TSYNTH_CMD_NOTE_ON;
	on.id = 7;
	// Pitch 7680 is note 120 - 7680 / 256 = 90, sent as 0x5A.
	on.pitch = 7680;
	on.velocity = 256;
	on.offset = 441;
	tsynth_event ctl;
	memset(&ctl, 0, sizeof(ctl));
	ctl.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	// Controllers above 127 are MIDI controllers: 127 + 7 is CC 7. Below 32, a value goes out as a
	// coarse byte on CC 7 and a fine byte on CC 39. 32768 gives 0x7F for both.
	ctl.ctl_num = 127 + 7;
	ctl.ctl_val = 32768;
	tsynth_event ctl_high = ctl;
	// CC 74 is 32 or above, so it goes out as one byte: 16384 / 256 = 64.
	ctl_high.ctl_num = 127 + 74;
	ctl_high.ctl_val = 16384;
	tsynth_event off;
	memset(&off, 0, sizeof(off));
	off.command = TSYNTH_CMD_NOTE_OFF;
	off.id = 7;
	off.offset = 800;
	tsynth_clear_events(net);
	tsynth_add_event(g, &on, net);
	tsynth_add_event(g, &ctl, net);
	tsynth_add_event(g, &ctl_high, net);
	// A second note-on with the same id 7 at frame 600, while the first is still on. The net sends
	// a note-off before it.
	on.offset = 600;
	tsynth_add_event(g, &on, net);
	tsynth_add_event(g, &off, net);
	// The piece starts at time 1000.
	tsynth_set_render_piece(n, 1000, nullptr, 0, 0, net);
	tsynth_render_all(net);
	std::vector<std::vector<uint8_t>> want = {
		{ 0xB2, 7, 0x7F },   // one message per event: MSB, then LSB
		{ 0xB2, 39, 0x7F },
		{ 0xB2, 74, 64 },
		{ 0x92, 0x5A, 0x7F },
		{ 0x82, 0x5A, 0x7F },
		{ 0x92, 0x5A, 0x7F },
		{ 0x82, 0x5A, 0x7F },
	};
	EXPECT_EQ(g_midi, want);
	// Frame offsets become time at 50000 ticks per 44100 frames. 441 frames gives 1000 + 500 =
	// 1500, 600 gives 1680, and 800 gives 1907. The controllers at offset 0 keep 1000.
	std::vector<uint32_t> times = { 1000, 1000, 1000, 1500, 1000 + 600 * 50000u / 44100, 1000 + 600 * 50000u / 44100,
		1000 + 800 * 50000u / 44100 };
	EXPECT_EQ(g_midi_time, times);
}

TEST_F(RenderTest, ScopesAndAnalysisBufferFollowTheSound)
{
	int g = add(dc_handler), s = add(harness_silent_handler);
	tsynth_make_link(0, g, net);
	net->fft_mod = g;
	tsynth_cpu_meter_begin(0, net);
	piece([&] { dc_on(net, g, 0.5f, 100); });
	const float* scope = net->mods[g].scope[0];
	ASSERT_NE(scope, nullptr);
	// The scope ring receives the DC output frame by frame, silence before 100 included.
	for (int i = 0; i < n; i++) ASSERT_EQ(scope[i], i < 100 ? 0.0f : 0.5f) << i;
	EXPECT_EQ(net->scope_pos, n);
	int pos = -1, size = 0;
	EXPECT_EQ(tsynth_get_scope(0, &pos, &size, g, 50000, net), scope);
	EXPECT_EQ(size, TSYNTH_SCOPE_SIZE);
	EXPECT_EQ(pos, 44100 % TSYNTH_SCOPE_SIZE);   // from the entry at time 0, position 0: one second later
	EXPECT_EQ(tsynth_get_scope(1, &pos, &size, g, 0, net), nullptr) << "mono module";
	EXPECT_NE(tsynth_get_scope(1, &pos, &size, 0, 0, net), nullptr) << "Output shows its inputs";

	// A silent module's ring is all zero from the start and never written.
	float* silent_scope = net->mods[s].scope[0];
	silent_scope[3] = 123.0f;
	// 25 more pieces bring the total to 26.
	for (int p = 0; p < 25; p++) piece();
	EXPECT_EQ(silent_scope[3], 123.0f);
	EXPECT_EQ(net->scope_pos, 26 * n % TSYNTH_SCOPE_SIZE);

	// 26 pieces of 882 frames filled the 1024-frame analysis buffer once.
	EXPECT_TRUE(tsynth_fft_ready(net));
	// The analysis buffer holds the first piece of fft_mod's output: zero before frame 100 and 0.5
	// after.
	for (int i = 0; i < 100; i++) EXPECT_EQ(net->fft_buf[i], 0.0f);
	for (int i = 100; i < 882; i++) EXPECT_EQ(net->fft_buf[i], 0.5f);
	int pos_before = net->fft_pos;
	piece();
	EXPECT_EQ(net->fft_pos, pos_before) << "not refilled before the reader released it";
	tsynth_fft_release(net);
	piece();
	// Once released, the next piece writes from the start of the buffer again, so the position
	// equals n.
	EXPECT_EQ(net->fft_pos, n);
}

TEST_F(RenderTest, SineNetworkIsDeterministicAndFinite)
{
	// Builds the same net twice and renders 48000 frames in 256-frame calls. The events come from
	// a generator seeded with 99, so both runs queue identical events.
	auto build_and_render = [](std::vector<float>& left, std::vector<float>& right) {
		tsynth_net* net = harness_net_new(48000);
		int g1 = tsynth_add_module(-1, harness_sine_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		int g2 = tsynth_add_module(-1, harness_sine_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		int fx = tsynth_add_module(-1, harness_copy_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(fx, g1, net);
		tsynth_make_link(fx, g2, net);
		tsynth_make_link(0, fx, net);
		long frames = 48000;
		left.assign(frames, 0);
		right.assign(frames, 0);
		struct ctx
		{
			int g1, g2;
			std::mt19937 rng;
		} c{ g1, g2, std::mt19937(99) };
		harness_render(net, frames, left.data(), right.data(), 256,
			[](tsynth_net* net, long pos, int frames, void* user) {
				ctx* c = (ctx*)user;
				for (int k = 0; k < 3; k++) {
					int mod = c->rng() % 2 ? c->g1 : c->g2;
					int id = (int)(c->rng() % 8);
					if (c->rng() % 3) harness_note_on(net, mod, id, 40 + (int)(c->rng() % 50), 200, (int)(c->rng() % frames));
					else harness_note_off(net, mod, id, (int)(c->rng() % frames));
				}
				(void)pos;
			},
			&c);
		tsynth_close(net);
	};
	std::vector<float> l1, r1, l2, r2;
	build_and_render(l1, r1);
	build_and_render(l2, r2);
	EXPECT_EQ(memcmp(l1.data(), l2.data(), l1.size() * sizeof(float)), 0);
	EXPECT_EQ(memcmp(r1.data(), r2.data(), r1.size() * sizeof(float)), 0);
	float peak = 0;
	for (size_t i = 0; i < l1.size(); i++) {
		ASSERT_TRUE(std::isfinite(l1[i]) && std::isfinite(r1[i])) << i;
		peak = std::max(peak, std::fabs(l1[i]));
	}
	EXPECT_GT(peak, 0.05f);
	EXPECT_LT(peak, 3.0f);
	std::string path = "net_render_test.wav";
	EXPECT_TRUE(harness_write_wav(path.c_str(), l1.data(), r1.data(), (long)l1.size(), 48000));
	FILE* f = fopen(path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	fseek(f, 0, SEEK_END);
	// The file is a 44-byte header followed by 4 bytes per stereo frame.
	EXPECT_EQ(ftell(f), 44 + (long)l1.size() * 4);
	fclose(f);
}

namespace {
// Forwards every note it gets to its outputs: linked to itself, each note comes
// back within the same piece.
int64_t forward_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	if (ev->command == TSYNTH_CMD_NOTE_ON && mod_num >= 0) {
		tsynth_event copy = *ev;
		tsynth_add_event_to_outputs(&net->mods[mod_num], &copy, net);
		return 0;
	}
	// Two inputs let the self-link carry both channels.
	if (ev->command == TSYNTH_CMD_GET_INPUTS) return 2;
	return harness_copy_handler(mod_num, ev, net);
}

bool finite(const float* buf, int n)
{
	for (int i = 0; i < n; i++)
		if (!std::isfinite(buf[i])) return false;
	return true;
}
}

TEST_F(RenderTest, CleanSilencesOnlyFromItsOffsetOn)
{
	// A DC source straight into Output, and the same through an effect that is
	// cleaned: neither loses frames before the clean, nor the effect its input.
	int g = add(dc_handler), fx_src = add(dc_handler), fx = add(harness_copy_handler);
	tsynth_make_link(0, g, net);
	tsynth_make_link(fx, fx_src, net);
	tsynth_event clean;
	memset(&clean, 0, sizeof(clean));
	clean.command = TSYNTH_CMD_CLEAN;
	clean.offset = 500;
	piece([&] {
		dc_on(net, g, 0.5f);
		dc_on(net, fx_src, 0.25f);
		// The CLEAN events at frame 500 go to g and to fx. No frame of either module's output,
		// before or after 500, is lost here.
		tsynth_add_event(g, &clean, net);
		tsynth_add_event(fx, &clean, net);
	});
	const float* dc = net->mods[g].channels_out[0];
	for (int i = 0; i < n; i++) ASSERT_EQ(dc[i], 0.5f) << "frame " << i;
	for (int i = 0; i < n; i++) ASSERT_EQ(net->mods[fx].channels_out[0][i], 0.25f) << "frame " << i;
	for (int i = 0; i < n; i++) ASSERT_EQ(out(0)[i], 0.5f) << "frame " << i;
}

TEST_F(RenderTest, SelfLinkedForwardingModuleIsBounded)
{
	int f = add(forward_handler);
	tsynth_make_link(0, f, net);
	// Linked to itself, each forwarded note comes back within the same piece. Without a cap the
	// event count would keep growing.
	tsynth_make_link(f, f, net);
	for (int k = 0; k < 3; k++) {
		piece([&] { harness_note_on(net, f, 1, 60, 256, 10); });
		EXPECT_LE(net->events_num, TSYNTH_EVENTS_PER_PIECE);
		EXPECT_TRUE(finite(out(0), n));
	}
	// The cap was reached in these pieces, and the net records this in events_capped.
	EXPECT_EQ(net->events_capped, 1);
}

TEST_F(RenderTest, LongChainRendersOnASmallStackAndCyclesAreCut)
{
	// 5000 effects in a chain behind a DC source, rendered on a thread whose stack
	// a recursion as deep as the chain would overflow. No scopes: 5000 of them
	// would be most of a gigabyte.
	tsynth_close(net);
	net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_VISUAL);
	ASSERT_NE(net, nullptr);
	net->global_volume = 256;
	const int chain = 5000;
	// The chain fills slots 1 to 5000, source first, and each link points to the slot below. The
	// cycle's two effects take slots 5001 and 5002.
	const int src = 1, a = chain + 1, b = chain + 2;
	// The highest slot first: the slot array grows once.
	ASSERT_EQ(tsynth_add_module(b, harness_copy_handler, nullptr, 0, 0, 0, 0, 125, 6, net), b);
	ASSERT_EQ(tsynth_add_module(a, harness_copy_handler, nullptr, 0, 0, 0, 0, 125, 6, net), a);
	ASSERT_EQ(tsynth_add_module(src, dc_handler, nullptr, 0, 0, 0, 0, 125, 6, net), src);
	for (int m = src + 1; m <= chain; m++) {
		ASSERT_EQ(tsynth_add_module(m, harness_copy_handler, nullptr, 0, 0, 0, 0, 125, 6, net), m);
		tsynth_make_link(m, m - 1, net);
	}
	tsynth_make_link(0, chain, net);
	// A cycle beside it: two effects feeding each other, one of them heard.
	tsynth_make_link(a, b, net);
	tsynth_make_link(b, a, net);
	tsynth_make_link(a, src, net);
	tsynth_make_link(0, a, net);

	struct job
	{
		RenderTest* t;
		int src;
	} j = { this, src };
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	// A 256 KiB stack is too small for a recursion 5000 levels deep, so a render that recursed per
	// link would crash here.
	pthread_attr_setstacksize(&attr, 256 * 1024);
	pthread_t th;
	auto run = [](void* arg) -> void* {
		job* j = (job*)arg;
		j->t->piece([j] { dc_on(j->t->net, j->src, 0.25f); });
		return nullptr;
	};
	ASSERT_EQ(pthread_create(&th, &attr, run, &j), 0);
	pthread_join(th, nullptr);
	pthread_attr_destroy(&attr);
	// The depth counter is back to 0 once the piece is done.
	EXPECT_EQ(net->render_depth, 0);
	// The chain and the cycle's way in both bring the DC: 0.25 + 0.25.
	for (int i = 0; i < n; i++) ASSERT_EQ(out(0)[i], 0.5f) << "frame " << i;
	EXPECT_EQ(net->mods[chain].channels_out[0][n - 1], 0.25f);
}

TEST_F(RenderTest, ChannelCountsStayWithinTheBuffers)
{
	int g = add(dc_handler);   // one output, so one buffer of each kind
	// One output means a second input buffer was never allocated.
	ASSERT_EQ(net->mods[g].channels_in[1], nullptr);
	tsynth_set_number_of_inputs(2, g, net);
	tsynth_set_number_of_outputs(2, g, net);
	// Asking for two inputs and two outputs is ignored, because only one buffer of each kind
	// exists.
	EXPECT_EQ(net->mods[g].input_num, 1);
	EXPECT_EQ(net->mods[g].output_num, 1);
	int fx = add(harness_copy_handler);
	tsynth_make_link(fx, g, net);
	tsynth_make_link(0, fx, net);
	piece([&] { dc_on(net, g, 0.5f); });
	expect_output(0.5f, 0.5f);
}

TEST_F(RenderTest, MidiOutNeverLeavesANoteWithoutId)
{
	tsynth_close(net);
	tsynth_set_midi_hooks(&g_recording_midi);
	net = harness_net_new(44100);
	ASSERT_NE(net->midi_client, nullptr);
	int g = add(dc_handler);
	net->mods[g].midi_out = 0;
	g_midi.clear();
	piece([&] {
		// Id -1 marks a note with no id. Neither its note-on nor its note-off is sent out.
		harness_note_on(net, g, -1, 60, 256, 0);
		harness_note_off(net, g, -1, 10);
	});
	EXPECT_TRUE(g_midi.empty());
	piece([&] { harness_note_on(net, g, 5, 60, 256, 0); });
	ASSERT_EQ(g_midi.size(), 1u);
	EXPECT_EQ(g_midi[0][0], 0x90);
	// Every event is one message: a controller below 32 goes as two events.
	g_midi.clear();
	tsynth_event ctl;
	memset(&ctl, 0, sizeof(ctl));
	ctl.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	ctl.ctl_num = 127 + 7;
	ctl.ctl_val = 1000;
	piece([&] { tsynth_add_event(g, &ctl, net); });
	// 1000 is halved to 500 on the 14-bit scale, and 500 = 3 * 128 + 116. The default channel is
	// 0, so the status byte is 0xB0.
	std::vector<std::vector<uint8_t>> want = { { 0xB0, 7, 3 }, { 0xB0, 39, 116 } };
	EXPECT_EQ(g_midi, want);
}

TEST_F(RenderTest, RemovedModuleLeavesTheMidiInList)
{
	tsynth_close(net);
	tsynth_set_midi_hooks(&g_recording_midi);
	net = harness_net_new(44100);
	int g = add(dc_handler);
	net->mods[g].midi_in_flags = TSYNTH_MIDI_IN_ALWAYS;
	// The MIDI-in flag puts the module on the net's MIDI-in list.
	ASSERT_EQ(tsynth_handle_midi_in_flags(g, net), 0);
	ASSERT_EQ(net->midi_in_mods_num, 1);
	tsynth_remove_module(g, net);
	EXPECT_EQ(net->midi_in_mods_num, 0);
	int again = add(dc_handler);
	ASSERT_EQ(again, g);
	// The new module reuses slot g, and the MIDI-in list must not still hold the old entry for
	// that slot.
	for (int j = 0; j < net->midi_in_mods_num; j++) EXPECT_NE((int)net->midi_in_mods[j], again);
}
