// The JACK device starting, playing and stopping against a private
// `jackd -d dummy` while its process thread renders a song, with a MIDI port
// opened and closed meanwhile: the device fields that the main thread sets up
// and the process thread reads must be handed over safely, or this reports a
// data race.
#include "base/midi.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "engine/render.h"
#include "engine/transport.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include "tsan_engine.h"
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct render_slot
{
	kalder_engine* e;
	std::atomic<int> calls { 0 };
};

int render_callback(ombrel_sound* ss, int slot)
{
	render_slot* r = (render_slot*)ss->slots[slot].user_data;
	ombrel_sound_slot& s = ss->slots[slot];
	kalder_render_req req;
	memset(&req, 0, sizeof(req));
	req.out_type = ss->out_type == OMBREL_SOUND_TYPE_FLOAT32 ? KALDER_SAMPLE_FLOAT : KALDER_SAMPLE_INT16;
	req.out_buf = s.buffer;
	req.out_channels = ss->out_channels;
	req.frames = s.frames;
	req.out_time = s.time;
	kalder_render_piece_of_sound(&req, r->e);
	r->calls++;
	return 1;
}

}

TEST(JackStartTsan, DeviceStartsAndMidiPortsWhileTheSongRenders)
{
	jack_server server;
	ASSERT_TRUE(server.start(48000, 256, false, 10000)) << read_file(tmp_path("jackd.log"));
	{
		framework_scope fw;
		oprofile_apply_overrides("audiodriver=jack", '|', nullptr);
		kalder_engine e;
		tsan_engine_init(&e);
		kalder_play(0, 1, -1, &e);
		for (int round = 0; round < 3; round++) {
			SCOPED_TRACE(round);
			render_slot r;
			r.e = &e;
			ombrel_sound ss {};
			ASSERT_EQ(ombrel_sound_init(&ss, nullptr, round % 2 ? OMBREL_SOUND_TYPE_FLOAT32 : 0, -1, -1, 0), 0);
			ASSERT_STREQ(ombrel_sound_get_driver_name(&ss), "jack");
			ombrel_sound_set_slot_callback(&ss, 0, render_callback, &r);
			ombrel_sound_play(&ss, 0);
			ombrel_midi_client midi {};
			ASSERT_EQ(ombrel_midi_client_open(&midi, nullptr, &ss, "Kalder", 0), 0);
			EXPECT_GE(ombrel_midi_client_open_port(&midi, "in", "", OMBREL_MIDI_PORT_FLAG_INPUT), 0);
			EXPECT_GE(ombrel_midi_client_open_port(&midi, "out", "", OMBREL_MIDI_PORT_FLAG_OUTPUT), 0);
			EXPECT_TRUE(wait_for([&] { return r.calls.load() >= 16; }, HANG_MS));
			ombrel_midi_client_close(&midi);
			ombrel_sound_deinit(&ss);
		}
		kalder_stop(&e);
		kalder_engine_close(&e);
	}
	server.stop();
}
