// Play, rewind and stop from the test's thread while a second thread renders
// slot 0 under the host lock, as the sound driver does: the notices must come
// back complete and in order, and the song must have played notes meanwhile.
// Shared by the engine tests and the ThreadSanitizer build, where it is the
// race test of the transport.
#pragma once
#include "render_fixture.h"
#include "engine/transport.h"
#include "base/othread.h"
#include "support/wait.h"
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

// Runs at least `min_rounds` rounds and goes on until `min_ms` milliseconds have
// passed (0: the rounds alone).
inline void transport_race(int min_rounds, uint32_t min_ms = 0)
{
	engine_fixture f;
	f.long_song(256);
	for (int line = 0; line < 256; line++) {   // a note on every line keeps the playback busy
		kalder_pattern_event* c = kalder_get_pattern_cell(0, 0, line, &f.e);
		c->note = (uint8_t)(40 + line % 30);
		c->module = (uint16_t)(f.probe + 1);
	}
	int loop = kalder_new_pattern(8, 1, 64, 32, 3, &f.e);
	kalder_sort_patterns(&f.e);
	std::atomic<bool> quit(false);
	std::atomic<int> renders(0);
	std::thread audio([&] {
		int16_t buf[2 * 256];
		uint32_t time = 0;
		while (!quit.load()) {
			f.host.lock.lock();
			if (f.host.slot_running) {
				kalder_render_req req;
				memset(&req, 0, sizeof(req));
				req.out_type = KALDER_SAMPLE_INT16;
				req.out_buf = buf;
				req.out_channels = 2;
				req.frames = 256;
				req.out_time = time;
				kalder_render_piece_of_sound(&req, &f.e);
				renders++;
			}
			f.host.lock.unlock();
			time = otime_ticks();
			std::this_thread::yield();
		}
	});

	std::vector<int> expect, got;
	// The transport waits for the render a moment only (a late audio thread on a
	// loaded machine applies the command later): each step is waited for by its
	// notices, read while the render writes, as the user interface does.
	auto settled = [&](std::initializer_list<int> notices) {
		expect.insert(expect.end(), notices);
		EXPECT_TRUE(wait_for([&] {
			std::vector<int> n = f.notices();
			got.insert(got.end(), n.begin(), n.end());
			return got.size() >= expect.size();
		})) << "the render did not apply the command";
	};
	uint32_t start = otime_ms();
	for (int i = 0; i < min_rounds || otime_ms() - start < min_ms; i++) {
		kalder_play(i % 200, 1, -1, &f.e);
		settled({ KALDER_NOTICE_PLAY });
		EXPECT_EQ(kalder_shared(f.e.playing).load(), 1);
		kalder_rewind(i * 3 % 200, i % 4 == 0 ? loop : -1, &f.e);
		settled({ KALDER_NOTICE_STOP, KALDER_NOTICE_PLAY });
		EXPECT_EQ(kalder_shared(f.e.playing).load(), 1);
		EXPECT_EQ(kalder_stop(&f.e), 0);
		settled({ KALDER_NOTICE_STOP });
		EXPECT_EQ(kalder_shared(f.e.playing).load(), 0);
	}
	EXPECT_EQ(kalder_stop(&f.e), 1);
	expect.push_back(KALDER_NOTICE_CLEAN);
	quit = true;
	audio.join();
	EXPECT_GT(renders.load(), 0);
	std::vector<int> n = f.notices();
	got.insert(got.end(), n.begin(), n.end());
	EXPECT_EQ(got, expect);
	EXPECT_FALSE(f.events_of(TSYNTH_CMD_NOTE_ON).empty());
}

// A stopped song whose position the render moves (MIDI song position and
// continue, commands 136 and 137) while the test's thread rewinds it: both sort
// the timeline and rebuild the playing list, so both must do it under the host
// lock. The song stays stopped and the position stays in the song.
inline void stopped_position_race(int rounds)
{
	engine_fixture f;
	f.long_song(256);
	kalder_new_pattern(8, 1, 64, 32, 3, &f.e);
	kalder_sort_patterns(&f.e);
	std::atomic<bool> quit(false);
	std::atomic<int> renders(0);
	std::thread audio([&] {
		int16_t buf[2 * 256];
		for (int i = 0; !quit.load(); i++) {
			f.host.lock.lock();
			f.command(i % 2 ? 136 : 137, (uint16_t)(i * 5 % 200), otime_ticks() - 100000);
			kalder_render_req req;
			memset(&req, 0, sizeof(req));
			req.out_type = KALDER_SAMPLE_INT16;
			req.out_buf = buf;
			req.out_channels = 2;
			req.frames = 256;
			req.out_time = otime_ticks();
			kalder_render_piece_of_sound(&req, &f.e);
			renders++;
			f.host.lock.unlock();
			std::this_thread::yield();
		}
	});
	for (int i = 0; i < rounds || renders.load() < 2; i++) {
		kalder_rewind(i * 7 % 200, -1, &f.e);
		std::this_thread::yield();
	}
	quit = true;
	audio.join();
	EXPECT_EQ(kalder_shared(f.e.playing).load(), 0);
	int line = kalder_shared(f.e.line).load();
	EXPECT_GE(line, -1);
	EXPECT_LT(line, 256);
}
