// A Delay whose length only fits the range of its unit (3000 ms, times 3) is
// heard at that length when the program renders the saved project from the
// command line: the load gives the value back whole.
#include "engine/export_fixture.h"
#include "engine/project.h"
#include "synth/modules/modules.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

enum { DRY, WET, DELAY_L, DELAY_R, VOLUME_L, VOLUME_R, CHANNELS, INVERSE, UNIT, MULTIPLIER, FEEDBACK };
constexpr int UNIT_MS = 1;

// First frame of a 16-bit stereo file where either channel reaches `level`; -1 when none.
long onset(const std::string& f, int level)
{
	for (size_t o = 44; o + 3 < f.size(); o += 4) {
		int l = (int16_t)le16(f, o), r = (int16_t)le16(f, o + 2);
		if (std::abs(l) >= level || std::abs(r) >= level) return (long)((o - 44) / 4);
	}
	return -1;
}

}  // namespace

TEST(DelayReloadRenderTest, EchoOfALongDelayComesAtItsFullLengthAfterALoad)
{
	const int rate = 44100;
	{
		export_song s(rate);
		tsynth_net* net = s.e.net;
		int d = tsynth_add_module(-1, tsynth_delay, "Delay", 0, 0, 0, 0, s.e.bpm, s.e.speed, net);
		ASSERT_GE(d, 0);
		tsynth_do_command(d, TSYNTH_CMD_SETUP_FINISHED, net);
		tsynth_make_link(0, d, net);
		int g = s.generator("Generator", d);
		ASSERT_GE(g, 0);
		tsynth_set_ctl(d, UNIT, UNIT_MS, net);
		tsynth_set_ctl(d, MULTIPLIER, 3, net);
		ASSERT_EQ(net->mods[d].ctls[DELAY_L].max, 4000);
		*net->mods[d].ctls[DRY].val = 0;
		*net->mods[d].ctls[DELAY_L].val = 3000;
		*net->mods[d].ctls[DELAY_R].val = 3000;
		tsynth_do_command(d, TSYNTH_CMD_SETUP_FINISHED, net);
		int slot = s.pattern(96);   // 11.5 s at 125 BPM, speed 6
		s.note(slot, 0, 0, 58, g);
		s.note(slot, 0, 1, 128, g);
		ASSERT_EQ(kalder_save_proj("delay.kalder", 0, &s.e), 0);
	}
	std::string out;
	ASSERT_EQ(run_kalder({ "delay.kalder", "-cfg", "frequency=44100", "-o", "out.wav" }, &out, true,
				  { "JACK_NO_START_SERVER=1" }),
		0)
		<< out;
	std::string f = read_file("out.wav");
	wav_header h;
	ASSERT_TRUE(parse_wav(f, &h));
	ASSERT_EQ(h.bits, 16);
	ASSERT_EQ(h.channels, 2);
	ASSERT_GT(h.data_size / 4, (uint32_t)rate * 10);
	// Dry 0: the echo is the first sound, 9 s after the note.
	long first = onset(f, 300);
	EXPECT_GE(first, (long)rate * 9) << "the echo came after " << first << " frames";
	EXPECT_LT(first, (long)rate * 9 + rate / 50);
}
