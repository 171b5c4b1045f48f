// The envelope editor's cores on one Sampler: points added, removed and
// stepped with their sustain and loop indices, the switch and its summary
// flags, the menu, the view's zoom, fit and pinch, the hit test and the panel
// bytes; every change rebuilds the per-tick table and releases the mutex.
#include "sampler_fixture.h"
#include "base/othread.h"
#include "synth/envelope_edit.h"
#include <thread>
#include <utility>

namespace {

using points = std::vector<std::pair<int, int>>;

// Each test starts from a fresh Sampler instrument in chunk 0, with its envelope tables built and
// an editor state bound to the module; the helpers below write and read envelope chunks as raw
// bytes so every editor call can be checked against them.
struct EnvelopeEdit : SamplerFixture
{
	envelope_edit_state st;
	void SetUp() override
	{
		SamplerFixture::SetUp();
		// The ASSERT stops SetUp if the instrument chunk cannot be made, so no later step runs on
		// a missing chunk.
		ASSERT_NE(tsynth_new_chunk(mod, 0, SAMPLER_INSTR_SIZE, 0, 0, net), nullptr);
		sampler_init_instrument("i", mod, net);
		sampler_rebuild_env_tables(d, 255);
		envelope_edit_init(&st, mod, net);
	}
	uint8_t* env(int e) { return chunk(SAMPLER_CHUNK_ENV + e); }
	// Writes the five 16-bit header fields, then each point as tick and value in 4 bytes; three
	// points need SAMPLER_ENV_HDR + 12 bytes. The defaults give an enabled envelope with sustain
	// and loop indices all 0.
	void set_env(int e, const points& p, int flags = SAMPLER_ENV_ON, int sustain = 0, int ls = 0, int le = 0)
	{
		uint8_t* c = (uint8_t*)tsynth_get_or_new_chunk(mod, SAMPLER_CHUNK_ENV + e, SAMPLER_ENV_HDR + 4 * p.size(),
			nullptr, 1, net);
		ASSERT_NE(c, nullptr);
		sampler_wr16(c + SAMPLER_E_FLAGS, (uint32_t)flags);
		sampler_wr16(c + SAMPLER_E_COUNT, (uint32_t)p.size());
		sampler_wr16(c + SAMPLER_E_SUSTAIN, (uint32_t)sustain);
		sampler_wr16(c + SAMPLER_E_LOOP_START, (uint32_t)ls);
		sampler_wr16(c + SAMPLER_E_LOOP_END, (uint32_t)le);
		for (size_t i = 0; i < p.size(); i++) {
			sampler_wr16(c + SAMPLER_ENV_HDR + 4 * i, (uint32_t)p[i].first);
			sampler_wr16(c + SAMPLER_ENV_HDR + 4 * i + 2, (uint32_t)p[i].second);
		}
		// The chunk may have been resized, so the refresh comes before the table rebuild; AddPoint
		// later checks that d->env points at the chunk's current bytes.
		sampler_refresh_envelopes(mod, d, net);
		sampler_rebuild_env_tables(d, 255);
	}
	points get_env(int e)
	{
		const uint8_t* c = env(e);
		points p;
		// The point count comes from the chunk through sampler_env_points, so a header change
		// shows in what get_env returns.
		for (int i = 0; i < sampler_env_points(c); i++)
			p.push_back({ sampler_rd16(c + SAMPLER_ENV_HDR + 4 * i), sampler_rd16(c + SAMPLER_ENV_HDR + 4 * i + 2) });
		return p;
	}
	int field(int e, int at) { return sampler_rd16(env(e) + at); }
	// The mutex is free for another thread.
	bool mutex_free()
	{
		omutex* m = tsynth_get_module_mutex(mod, net);
		int r = -1;
		std::thread t([&] {
			r = omutex_trylock(m);
			if (r == 0) omutex_unlock(m);
		});
		t.join();
		return r == 0;
	}
};

TEST_F(EnvelopeEdit, Names)
{
	EXPECT_STREQ(envelope_name(0), "Volume");
	EXPECT_STREQ(envelope_name(6), "Eff.ctl4");
	// Indices 0 to 6 have names; anything outside, on either side, gives null.
	EXPECT_EQ(envelope_name(7), nullptr);
	EXPECT_EQ(envelope_name(-1), nullptr);
}

struct add_case
{
	const char* what;
	points before;
	int selected, zoom;
	points after;
	int new_selected;
	int sustain, loop_start, loop_end;   // before: 0, 1, 1
	int sustain_after, loop_start_after, loop_end_after;
};

TEST_F(EnvelopeEdit, AddPoint)
{
	// The new point follows the selected one. After the last point it lands 64 / zoom ticks later
	// with the same value (zoom 4: 10 + 16 = 26; zoom 30: 0 + 2; zoom 0 acts as 1). Between two
	// points it takes the integer means, (0+11)/2 = 5 and (100+201)/2 = 150. Sustain and loop
	// indices at or after the insertion move up one: loop 1..2 becomes 2..3.
	const add_case cases[] = {
		{ "empty envelope", {}, -1, 1, { { 0, 16384 } }, 0, 0, 0, 0, 0, 0, 0 },
		{ "after the last at zoom 4", { { 0, 100 }, { 10, 200 } }, 1, 4, { { 0, 100 }, { 10, 200 }, { 26, 200 } }, 2, 0,
			1, 1, 0, 1, 1 },
		{ "after the last at zoom 0", { { 0, 100 } }, 0, 0, { { 0, 100 }, { 64, 100 } }, 1, 0, 0, 0, 0, 0, 0 },
		{ "after the last at zoom 30", { { 0, 100 } }, 0, 30, { { 0, 100 }, { 2, 100 } }, 1, 0, 0, 0, 0, 0, 0 },
		{ "between: the means", { { 0, 100 }, { 11, 201 }, { 20, 0 } }, 0, 1,
			{ { 0, 100 }, { 5, 150 }, { 11, 201 }, { 20, 0 } }, 1, 0, 1, 2, 0, 2, 3 },
		{ "no selection counts as the first", { { 0, 0 }, { 10, 10 } }, -1, 1, { { 0, 0 }, { 5, 5 }, { 10, 10 } }, 1, 1,
			1, 1, 2, 2, 2 },
		{ "selection past the end counts as the last", { { 0, 0 }, { 10, 10 } }, 9, 2,
			{ { 0, 0 }, { 10, 10 }, { 42, 10 } }, 2, 1, 1, 1, 1, 1, 1 },
	};
	for (const add_case& c : cases) {
		set_env(2, c.before, SAMPLER_ENV_ON, c.sustain, c.loop_start, c.loop_end);
		st.current = 2;
		st.selected[2] = c.selected;
		st.zoom = c.zoom;
		const uint32_t before = net->change_counter;
		EXPECT_EQ(sample_editor_new_point_handler(&st), 0) << c.what;
		EXPECT_EQ(get_env(2), c.after) << c.what;
		EXPECT_EQ(chunk_bytes(SAMPLER_CHUNK_ENV + 2), SAMPLER_ENV_HDR + 4 * c.after.size()) << c.what;
		EXPECT_EQ(st.selected[2], c.new_selected) << c.what;
		EXPECT_EQ(field(2, SAMPLER_E_SUSTAIN), c.sustain_after) << c.what;
		EXPECT_EQ(field(2, SAMPLER_E_LOOP_START), c.loop_start_after) << c.what;
		EXPECT_EQ(field(2, SAMPLER_E_LOOP_END), c.loop_end_after) << c.what;
		// Every successful edit raises change_counter by exactly one.
		EXPECT_EQ(net->change_counter, before + 1) << c.what;
		EXPECT_EQ(d->env[2], env(2)) << c.what;
		// The table follows the new points.
		ASSERT_NE(d->env_table[2], nullptr);
		// The per-tick table holds each point's value at that point's tick.
		for (auto& p : c.after) EXPECT_EQ(d->env_table[2][p.first], p.second) << c.what;
		EXPECT_TRUE(mutex_free()) << c.what;
	}
}

TEST_F(EnvelopeEdit, AddPointNeedsRoomAndAnInstrument)
{
	// With the last point at tick 65530 there is no room after it, so the add is refused and both
	// points stay.
	set_env(0, { { 0, 0 }, { 65530, 5 } });
	st.selected[0] = 1;
	EXPECT_EQ(sample_editor_new_point_handler(&st), -1);
	EXPECT_EQ(get_env(0).size(), 2u);
	EXPECT_TRUE(mutex_free());
	// Without the instrument chunk, every entry below returns -1 and leaves the envelope chunk as
	// it was.
	tsynth_remove_chunk(mod, 0, net);
	st.selected[0] = 0;
	EXPECT_EQ(sample_editor_new_point_handler(&st), -1);
	EXPECT_EQ(sample_editor_remove_point_handler(&st), -1);
	EXPECT_EQ(sample_editor_enable_handler(&st), -1);
	EXPECT_EQ(envelope_point_step(&st, 1, 1), -1);
	EXPECT_EQ(get_env(0).size(), 2u);
	EXPECT_TRUE(mutex_free());
}

struct remove_case
{
	const char* what;
	int count, selected;
	int sustain, loop_start, loop_end;
	// The handler's return: 0 when a point was removed, -1 when nothing changed.
	int changed;
	int new_selected, sustain_after, loop_start_after, loop_end_after;
};

TEST_F(EnvelopeEdit, RemovePoint)
{
	// Indices above the removed point move down one (sustain 2 to 1, loop end 3 to 2). An index
	// equal to it keeps its value. Removing the last of three moves both the selection and the
	// indices that pointed at 2 to the new last, 1. A single point is never removed.
	const remove_case cases[] = {
		{ "the only point stays", 1, 0, 0, 0, 0, -1, 0, 0, 0, 0 },
		{ "no selection", 3, -1, 0, 0, 0, -1, -1, 0, 0, 0 },
		{ "selection past the end", 3, 3, 0, 0, 0, -1, 3, 0, 0, 0 },
		{ "indices above move down", 4, 1, 2, 3, 0, 0, 1, 1, 2, 0 },
		{ "the sustain point itself keeps its index", 4, 1, 1, 1, 1, 0, 1, 1, 1, 1 },
		{ "the last point: selection and indices to the new last", 3, 2, 2, 1, 2, 0, 1, 1, 1, 1 },
	};
	for (const remove_case& c : cases) {
		points p;
		// Distinct ticks and values make any reordering show up in the comparison.
		for (int i = 0; i < c.count; i++) p.push_back({ 10 * i, 1000 * i });
		set_env(1, p, SAMPLER_ENV_ON, c.sustain, c.loop_start, c.loop_end);
		st.current = 1;
		st.selected[1] = c.selected;
		const uint32_t before = net->change_counter;
		EXPECT_EQ(sample_editor_remove_point_handler(&st), c.changed) << c.what;
		const int n = c.changed == 0 ? c.count - 1 : c.count;
		EXPECT_EQ((int)get_env(1).size(), n) << c.what;
		EXPECT_EQ(st.selected[1], c.new_selected) << c.what;
		EXPECT_EQ(field(1, SAMPLER_E_SUSTAIN), c.sustain_after) << c.what;
		EXPECT_EQ(field(1, SAMPLER_E_LOOP_START), c.loop_start_after) << c.what;
		EXPECT_EQ(field(1, SAMPLER_E_LOOP_END), c.loop_end_after) << c.what;
		EXPECT_EQ(net->change_counter, before + (c.changed == 0 ? 1 : 0)) << c.what;
		EXPECT_TRUE(mutex_free()) << c.what;
	}
	// The later points moved down over the removed one.
	set_env(1, { { 0, 1 }, { 5, 2 }, { 9, 3 } });
	st.selected[1] = 1;
	sample_editor_remove_point_handler(&st);
	EXPECT_EQ(get_env(1), (points{ { 0, 1 }, { 9, 3 } }));
	// At tick 5 the table now interpolates between (0,1) and (9,3): 1 + 2*5/9 = 2 in integer
	// arithmetic.
	EXPECT_EQ(d->env_table[1][5], 1 + (3 - 1) * 5 / 9);
}

TEST_F(EnvelopeEdit, SwitchRefreshesTheSummaryFlags)
{
	// Each call flips the ON bit of the current envelope. Turning on the pitch envelope sets
	// sub_tick_shift to 3 and envelope 5 sets effect_envs_on; switching both off again returns the
	// two flags to 0.
	EXPECT_EQ(d->sub_tick_shift, 0);
	st.current = SAMPLER_ENV_PITCH;
	EXPECT_EQ(sample_editor_enable_handler(&st), 0);
	EXPECT_EQ(field(SAMPLER_ENV_PITCH, SAMPLER_E_FLAGS) & SAMPLER_ENV_ON, SAMPLER_ENV_ON);
	EXPECT_EQ(d->sub_tick_shift, 3);
	EXPECT_EQ(d->effect_envs_on, 0);
	st.current = 5;
	sample_editor_enable_handler(&st);
	EXPECT_EQ(d->effect_envs_on, 1);
	sample_editor_enable_handler(&st);
	st.current = SAMPLER_ENV_PITCH;
	sample_editor_enable_handler(&st);
	EXPECT_EQ(d->effect_envs_on, 0);
	EXPECT_EQ(d->sub_tick_shift, 0);
	EXPECT_TRUE(mutex_free());
}

struct menu_case
{
	const char* what;
	int selected, item;
	int flags, sustain, loop_start, loop_end;   // before
	int flags_after, sustain_after, loop_start_after, loop_end_after;
};

TEST_F(EnvelopeEdit, Menu)
{
	const int on = SAMPLER_ENV_ON, sus = SAMPLER_ENV_SUSTAIN, loop = SAMPLER_ENV_LOOP;
	// With a point selected, items 0 to 4 are set sustain, set loop start, set loop end, loop
	// switch and sustain switch; without one only the two switches exist, as items 0 and 1. A loop
	// end below the start, or a start above the end, swaps so start stays at or below end: end 0
	// with start 2 gives 0..2.
	const menu_case cases[] = {
		{ "sustain point", 2, 0, on, 0, 0, 0, on, 2, 0, 0 },
		{ "loop start", 1, 1, on, 0, 0, 3, on, 0, 1, 3 },
		{ "loop end", 3, 2, on, 0, 1, 1, on, 0, 1, 3 },
		{ "loop end below the start is exchanged", 0, 2, on, 0, 2, 3, on, 0, 0, 2 },
		{ "loop start above the end is exchanged", 3, 1, on, 0, 0, 1, on, 0, 1, 3 },
		{ "loop switch", 1, 3, on, 0, 0, 0, on | loop, 0, 0, 0 },
		{ "sustain switch off", 1, 4, on | sus, 0, 0, 0, on, 0, 0, 0 },
		{ "without a point: loop", -1, 0, on, 0, 0, 0, on | loop, 0, 0, 0 },
		{ "without a point: sustain", -1, 1, on, 0, 0, 0, on | sus, 0, 0, 0 },
		{ "without a point: no third item", -1, 2, on, 1, 1, 1, on, 1, 1, 1 },
		{ "cancelled", 1, -1, on, 1, 1, 1, on, 1, 1, 1 },
	};
	for (const menu_case& c : cases) {
		set_env(0, { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 } }, c.flags, c.sustain, c.loop_start, c.loop_end);
		st.selected[0] = c.selected;
		EXPECT_EQ(envelope_menu_has_point_items(&st), c.selected >= 0 ? 1 : 0) << c.what;
		const uint32_t before = net->change_counter;
		envelope_editor_menu(&st, c.item);
		EXPECT_EQ(field(0, SAMPLER_E_FLAGS), c.flags_after) << c.what;
		EXPECT_EQ(field(0, SAMPLER_E_SUSTAIN), c.sustain_after) << c.what;
		EXPECT_EQ(field(0, SAMPLER_E_LOOP_START), c.loop_start_after) << c.what;
		EXPECT_EQ(field(0, SAMPLER_E_LOOP_END), c.loop_end_after) << c.what;
		// Every case expects change_counter to rise by one, the cancelled one and the missing
		// third item included.
		EXPECT_EQ(net->change_counter, before + 1) << c.what;
		EXPECT_TRUE(mutex_free()) << c.what;
	}
}

struct step_case
{
	const char* what;
	points before;
	int selected, ticks, value;
	points after;
};

TEST_F(EnvelopeEdit, PointStep)
{
	// A point moves by `ticks` but stops one tick short of its neighbours (left far from 50 stops
	// at 11), and the first point keeps its tick. Values clamp to 0..32768, and tick 65535 is the
	// last a point can reach.
	const step_case cases[] = {
		{ "right on the last point", { { 0, 0 }, { 40, 0 }, { 41, 0 } }, 2, 1, 0, { { 0, 0 }, { 40, 0 }, { 42, 0 } } },
		{ "left onto the previous point", { { 40, 0 }, { 41, 0 } }, 1, -1, 0, { { 40, 0 }, { 41, 0 } } },
		{ "right onto the next point", { { 0, 0 }, { 41, 0 }, { 42, 0 } }, 1, 1, 0, { { 0, 0 }, { 41, 0 }, { 42, 0 } } },
		{ "left far: just after the previous", { { 0, 0 }, { 10, 0 }, { 50, 0 } }, 2, -100, 0,
			{ { 0, 0 }, { 10, 0 }, { 11, 0 } } },
		{ "the first point never moves sideways", { { 5, 100 }, { 10, 0 } }, 0, -1, 512, { { 5, 612 }, { 10, 0 } } },
		{ "up to the top", { { 0, 32700 } }, 0, 0, 128, { { 0, 32768 } } },
		{ "down to the bottom", { { 0, 50 } }, 0, 0, -128, { { 0, 0 } } },
		{ "the last tick", { { 0, 0 }, { 65535, 0 } }, 1, 1, 0, { { 0, 0 }, { 65535, 0 } } },
	};
	for (const step_case& c : cases) {
		set_env(3, c.before);
		st.current = 3;
		st.selected[3] = c.selected;
		const uint32_t before = net->change_counter;
		EXPECT_EQ(envelope_point_step(&st, c.ticks, c.value), 0) << c.what;
		EXPECT_EQ(get_env(3), c.after) << c.what;
		// The table follows the moved point at its new tick.
		EXPECT_EQ(d->env_table[3][c.after[c.selected].first], c.after[c.selected].second) << c.what;
		EXPECT_EQ(net->change_counter, before + 1) << c.what;
		EXPECT_TRUE(mutex_free()) << c.what;
	}
	// No selection, or one past the points, returns -1.
	st.selected[3] = -1;
	EXPECT_EQ(envelope_point_step(&st, 1, 1), -1);
	st.selected[3] = 5;
	EXPECT_EQ(envelope_point_step(&st, 1, 1), -1);
}

TEST_F(EnvelopeEdit, SelectNextAndPrevious)
{
	set_env(0, { { 0, 0 }, { 1, 0 }, { 2, 0 } });
	// Stepping back from the start stays on point 0, and stepping forward stops on the last point.
	envelope_select_prev_point(&st);
	EXPECT_EQ(st.selected[0], 0);
	for (int want : { 1, 2, 2 }) {
		envelope_select_next_point(&st);
		EXPECT_EQ(st.selected[0], want);
	}
	envelope_select_prev_point(&st);
	EXPECT_EQ(st.selected[0], 1);
}

TEST_F(EnvelopeEdit, ZoomButtonsAndWheel)
{
	const struct
	{
		int zoom, direction;
		int new_zoom;
	} buttons[] = { { 1, 1, 2 }, { 8, 1, 16 }, { 16, 1, 16 }, { 15, 1, 30 }, { 30, 1, 30 }, { 30, -1, 15 },
		{ 3, -1, 1 }, { 1, -1, 1 } };
	for (const auto& c : buttons) {
		st.zoom = c.zoom;
		st.scroll = 1000;
		if (c.direction > 0) envelope_zoom_in(&st);
		else envelope_zoom_out(&st);
		EXPECT_EQ(st.zoom, c.new_zoom) << c.zoom << " " << c.direction;
		EXPECT_EQ(st.scroll, c.zoom == 1 && c.direction < 0 ? ENVELOPE_SCROLL_HOME : 1000);
	}
	st.zoom = 1;
	for (int i = 0; i < 10; i++) envelope_zoom_in(&st);
	// Ten steps in from 1 pass 2, 4 and 8, then stop at 16.
	EXPECT_EQ(st.zoom, 16);

	// The wheel keeps the tick under the pointer: 100 px right of the middle of a
	// 512 px view is 100 ticks at zoom 1, 50 at zoom 2.
	st.zoom = 1;
	st.scroll = 300;
	envelope_wheel_zoom(&st, 1, 100, 512);
	EXPECT_EQ(st.zoom, 2);
	// 350 = 300 + 100 - 50: the pointer's tick offset at zoom 1 minus its offset at zoom 2.
	EXPECT_EQ(st.scroll, 350);
	st.zoom = 15;
	envelope_wheel_zoom(&st, 1, 0, 512);
	EXPECT_EQ(st.zoom, 30);
	envelope_wheel_zoom(&st, 1, 0, 512);
	EXPECT_EQ(st.zoom, 30);
	st.zoom = 1;
	envelope_wheel_zoom(&st, -1, 0, 512);
	EXPECT_EQ(st.scroll, ENVELOPE_SCROLL_HOME);
}

TEST_F(EnvelopeEdit, PinchStaysWithinTheZoomRange)
{
	st.zoom = 4;
	st.scroll = 100;
	envelope_view_drag(&st, 0, ENVELOPE_PTR_DOWN, 100, 0, 512);
	envelope_view_drag(&st, 0, ENVELOPE_PTR_MOVE, 164, 0, 512);   // 64 px = 16 ticks at zoom 4
	// Dragging right by 16 ticks moves the scroll left by 16; the next, far drag clamps it at 0.
	EXPECT_EQ(st.scroll, 84);
	envelope_view_drag(&st, 0, ENVELOPE_PTR_MOVE, 10000, 0, 512);
	EXPECT_EQ(st.scroll, 0);
	envelope_view_drag(&st, 0, ENVELOPE_PTR_MOVE, 100, 0, 512);
	envelope_view_drag(&st, 1, ENVELOPE_PTR_DOWN, 200, 0, 512);
	envelope_view_drag(&st, 1, ENVELOPE_PTR_MOVE, 100000, 0, 512);
	// With two pointers, the zoom stays within 1..ENVELOPE_ZOOM_MAX at both the widest and the
	// narrowest distance between them, and the scroll never goes negative.
	EXPECT_EQ(st.zoom, 1);
	envelope_view_drag(&st, 1, ENVELOPE_PTR_UP, 100000, 0, 512);
	envelope_view_drag(&st, 1, ENVELOPE_PTR_DOWN, 200, 0, 512);
	envelope_view_drag(&st, 1, ENVELOPE_PTR_MOVE, 101, 0, 512);
	EXPECT_EQ(st.zoom, ENVELOPE_ZOOM_MAX);
	EXPECT_GE(st.scroll, 0);
}

TEST_F(EnvelopeEdit, FirstDrawingFitsTheLongestEnabledEnvelope)
{
	const struct
	{
		int last_tick;   // of the Volume envelope, the only one on; -1: none on
		int zoom, scroll;
	} cases[] = { { 100, 5, 50 }, { 32, 16, 16 }, { 300, 1, 256 }, { -1, 2, 128 } };
	for (const auto& c : cases) {
		// The state is reinitialised each round so the fit acts as a first drawing again.
		envelope_edit_init(&st, mod, net);
		if (c.last_tick < 0) set_env(0, { { 0, 0 }, { 5, 0 } }, 0);
		else set_env(0, { { 0, 0 }, { c.last_tick, 0 } });
		envelope_view_fit(&st);
		EXPECT_EQ(st.zoom, c.zoom) << c.last_tick;
		EXPECT_EQ(st.scroll, c.scroll) << c.last_tick;
	}
}

TEST_F(EnvelopeEdit, PointUnderThePointer)
{
	// View 512 px wide at zoom 1 and scroll 256: tick t lies at x = t; the graph is 0..100 high.
	set_env(0, { { 0, 32768 }, { 100, 16384 }, { 104, 16384 }, { 300, 0 } });
	const struct
	{
		int x, y, half, want;
	} cases[] = {
		{ 0, 0, 4, 0 }, { 101, 50, 4, 1 }, { 103, 50, 4, 2 }, { 300, 99, 4, 3 }, { 300, 92, 4, -1 },
		{ 200, 50, 4, -1 }, { 300, 95, 4, 3 },
	};
	for (const auto& c : cases)
		EXPECT_EQ(envelope_point_at(&st, c.x, c.y, 0, 100, 512, c.half), c.want) << c.x << " " << c.y;
}

TEST_F(EnvelopeEdit, PanelBytes)
{
	const struct
	{
		int control, value;
		int at;   // instrument offset, or -1 - envelope offset
		int want;
	} cases[] = {
		{ 0, 2, SAMPLER_I_VIB_TYPE, 2 }, { 0, 9, SAMPLER_I_VIB_TYPE, 2 }, { 1, 200, SAMPLER_I_VIB_TYPE + 1, 200 },
		{ 2, 300, SAMPLER_I_VIB_TYPE + 2, 255 }, { 3, 70, SAMPLER_I_VIB_TYPE + 3, 63 },
		{ 4, 8000, SAMPLER_I_FADEOUT, 8000 }, { 4, 9000, SAMPLER_I_FADEOUT, 8192 },
		{ ENVELOPE_PANEL_CTL, 7, -1 - SAMPLER_E_CTL, 7 }, { ENVELOPE_PANEL_GAIN, 150, -1 - SAMPLER_E_GAIN, 150 },
		{ ENVELOPE_PANEL_VELOCITY, 40, -1 - SAMPLER_E_VELOCITY, 40 },
	};
	envelope_panel_select(&st, 4);
	EXPECT_EQ(st.current, 4);
	// Selecting 7 is ignored because only envelopes 0 to 6 exist, so the panel controls below
	// write into envelope 4.
	envelope_panel_select(&st, 7);
	EXPECT_EQ(st.current, 4);
	for (const auto& c : cases) {
		const uint32_t before = net->change_counter;
		EXPECT_EQ(envelope_panel_set(&st, c.control, c.value), 0);
		int got = 0;
		if (c.at >= 0)
			got = c.at == SAMPLER_I_FADEOUT ? sampler_rd16(chunk(0) + c.at) : chunk(0)[c.at];
		else
			got = env(4)[-1 - c.at];
		EXPECT_EQ(got, c.want) << c.control << " " << c.value;
		EXPECT_EQ(net->change_counter, before + 1);
	}
	// Control 8 is outside the panel and is refused.
	EXPECT_EQ(envelope_panel_set(&st, 8, 1), -1);
}

}  // namespace
