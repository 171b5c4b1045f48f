// A window manager started window-less on fake clocks: the millisecond and tick
// clocks move only when a test advances them or the loop sleeps (the sleep seam
// records each sleep and moves both clocks by it).
#pragma once
#include "wm/wm.h"
#include "base/oprofile.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

struct loop_fixture : testing::Test
{
	static inline uint32_t s_ms;
	static inline uint32_t s_ticks;
	static inline std::vector<uint32_t> s_sleeps;
	static inline std::vector<wm_event> s_filtered;   // every event the global filter got
	static uint32_t clock_ms() { return s_ms; }
	static uint32_t clock_ticks() { return s_ticks; }
	static void advance(uint32_t ms)
	{
		s_ms += ms;
		s_ticks += ms * 50;
	}
	static void fake_sleep(uint32_t ms)
	{
		s_sleeps.push_back(ms);
		advance(ms);
	}
	static void filter_hook(const wm_event* evt, window_manager*) { s_filtered.push_back(*evt); }

	framework_scope fw;
	window_manager wm = {};
	std::vector<std::string> keys;   // profile keys set for this test

	// Starts with "nowin" and the given profile keys (key, value).
	void start(std::vector<std::pair<std::string, std::string>> profile = {}, uint32_t flags = 0)
	{
		s_ms = s_ticks = 0;
		s_sleeps.clear();
		s_filtered.clear();
		profile.insert(profile.begin(), { "nowin", "1" });
		for (auto& [k, v] : profile) {
			ASSERT_EQ(oprofile_set_str_value(k.c_str(), v.c_str(), nullptr), 0);
			keys.push_back(k);
		}
		wm.clock_ms = clock_ms;
		wm.clock_ticks = clock_ticks;
		wm.sleep_ms = fake_sleep;
		wm.event_hook = filter_hook;
		ASSERT_EQ(wm_init("test", 800, 600, flags, &wm), 0);
	}
	void TearDown() override
	{
		if (wm.ready) {
			if (wm.root) remove_window(wm.root, &wm);
			wm_deinit(&wm);
		}
		for (const std::string& k : keys) oprofile_remove_key(k.c_str(), nullptr);
	}

	// One frame tick.
	void frame()
	{
		wm.frame_ready = 1;
		wm_frame(&wm);
	}
	int frames_seen() const
	{
		int n = 0;
		for (const wm_event& e : s_filtered) n += e.type == EVT_FRAME;
		return n;
	}
	// Dispatches everything queued; the events the global filter got on the way.
	std::vector<wm_event> dispatch_all()
	{
		size_t from = s_filtered.size();
		wm_event e;
		while (wm.events_count > 0) process_next_event(&e, &wm);
		return std::vector<wm_event>(s_filtered.begin() + (long)from, s_filtered.end());
	}
};
