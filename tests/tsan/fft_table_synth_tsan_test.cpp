// SpectraVoice under ThreadSanitizer: the render and harmonic changes on this
// thread while the module's own thread rebuilds and swaps the wavetable. What
// the two threads share must be atomics or under the table mutex.
#include "synth/modules/modules.h"
#include "synth/fft_table_synth.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "../synth/module_helpers.h"
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

TEST(SpectraVoiceTsanTest, HarmonicChangesWhileRendering)
{
	framework_scope fw;
	tsynth_net* net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	ASSERT_NE(net, nullptr);
	net->host_value = 0x02010002;
	int mod = tsynth_add_module(-1, tsynth_spectravoice, nullptr, 0, 0, 0, 0, 125, 6, net);
	ASSERT_GT(mod, 0);
	tsynth_make_link(0, mod, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	spectravoice_data* d = (spectravoice_data*)net->mods[mod].data;
	const uint32_t built = __atomic_load_n(&d->tables_built, __ATOMIC_ACQUIRE);
	std::vector<float> l, r;
	for (int round = 0; round < 40; round++) {
		std::vector<timed_event> ev;
		if (round % 8 == 0) ev.push_back(note_on_at(0, mod, round, 11064 - round * 64));
		timed_event c = command_at(50, mod, TSYNTH_CMD_SET_GLOBAL_CTL);
		c.ev.ctl_num = 9;   // H.freq
		c.ev.ctl_val = (uint16_t)(300 + round * 150);
		ev.push_back(c);
		if (round == 20) {
			c.ev.ctl_num = 7;   // Spectrum resolution: the table changes size
			c.ev.ctl_val = 2;
			ev.push_back(c);
		}
		render_with(net, 4410, ev, &l, &r);
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	}
	wait_for([&] { return __atomic_load_n(&d->tables_built, __ATOMIC_ACQUIRE) >= built + 2; }, HANG_MS, 20);
	EXPECT_GE(__atomic_load_n(&d->tables_built, __ATOMIC_ACQUIRE), built + 2);
	render_with(net, 4410, {}, &l, &r);
	tsynth_close(net);
}
