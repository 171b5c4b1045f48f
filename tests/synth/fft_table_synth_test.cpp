// SpectraVoice in an offline network: the default spectrum and its display,
// the pitch of the strongest partial, the attack-release envelope, the mono
// modes, determinism of the table, chunks from files, and the recalculation
// thread while harmonics change during the render.
#include "synth/modules/modules.h"
#include "synth/fft_table_synth.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "module_helpers.h"
#include <atomic>
#include <dirent.h>
#include <unistd.h>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Controller numbers in the order set_real uses them; C_HFREQ and C_HTYPE also serve as the global
// controller numbers sent with TSYNTH_CMD_SET_GLOBAL_CTL.
enum { C_VOLUME, C_PANNING, C_ATTACK, C_RELEASE, C_POLYPHONY, C_MODE, C_SUSTAIN, C_RESOLUTION, C_HARMONIC,
	C_HFREQ, C_HVOLUME, C_HWIDTH, C_HTYPE };
// The host value open() gives the network by default; the table test later sets a lower one to
// reach the older build of the table.
#define NEW_VERSION 0x02010002

// Each test gets a network with one SpectraVoice linked straight to Output (module 0) at full
// global volume, set up before the test body runs.
struct SpectraVoiceTest : testing::Test
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int mod = -1;

	// Closes any earlier network first, so a test can call it again for a fresh module that has
	// not yet been told its setup is finished; a failed ASSERT here leaves only open(), not the
	// test.
	void open(int version = NEW_VERSION)
	{
		if (net) tsynth_close(net);
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		ASSERT_NE(net, nullptr);
		net->global_volume = 256;
		net->host_value = version;
		mod = tsynth_add_module(-1, tsynth_spectravoice, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(mod, 0);
		tsynth_make_link(0, mod, net);
	}
	void SetUp() override
	{
		open();
		// Builds the table and display from the default chunks, which every test but the reopened
		// one relies on.
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	}
	void TearDown() override
	{
		// The network can already be null when a test closed it itself.
		if (net) tsynth_close(net);
	}
	spectravoice_data* data()
	{
		return (spectravoice_data*)net->mods[mod].data;
	}
	// Renders with the timed events and returns the left channel; the right is copied out only
	// when asked for.
	std::vector<float> render(long frames, std::vector<timed_event> ev, std::vector<float>* right = nullptr)
	{
		std::vector<float> l, r;
		render_with(net, frames, ev, &l, &r);
		if (right) *right = r;
		return l;
	}
	// A copy, so a later rebuild leaves it unchanged and two tables can be compared with ==.
	std::vector<int16_t> table()
	{
		spectravoice_data* d = data();
		return std::vector<int16_t>(d->table, d->table + d->table_size);
	}
};

}  // namespace

TEST_F(SpectraVoiceTest, DefaultSpectrumBaseAndDisplay)
{
	spectravoice_data* d = data();
	EXPECT_EQ(d->base, 2766);
	EXPECT_EQ(d->table_size, 8192);
	ASSERT_NE(d->table, nullptr);
	// Default chunks: the first harmonic's frequency, volume, width and type, each read as its
	// first element.
	EXPECT_EQ(((uint16_t*)tsynth_get_chunk(mod, 0, net))[0], 1098);
	EXPECT_EQ(((uint8_t*)tsynth_get_chunk(mod, 1, net))[0], 255);
	EXPECT_EQ(((uint8_t*)tsynth_get_chunk(mod, 2, net))[0], 3);
	EXPECT_EQ(((uint8_t*)tsynth_get_chunk(mod, 3, net))[0], 0);
	// Only column 12 of the display is lit, at full height.
	for (int i = 0; i < SV_DISPLAY; i++) EXPECT_EQ(d->display[i] != 0, i == 12) << "column " << i;
	EXPECT_EQ(d->display[12], 255);
	int16_t top = 0;
	for (int16_t v : table()) top = std::max<int16_t>(top, (int16_t)std::abs(v));
	EXPECT_EQ(top, 32767) << "normalised";
}

TEST_F(SpectraVoiceTest, StrongestPartialFollowsThePitch)
{
	// Note pitch 11064; the strongest level is searched from 900 to 1300 Hz in 2 Hz steps over
	// frames 10000 to 30000.
	std::vector<float> out = render(30000, { note_on_at(0, mod, 1, 11064) });
	ASSERT_TRUE(all_finite(out));
	double best = 0, best_f = 0;
	for (double f = 900; f <= 1300; f += 2) {
		double v = tone_level(out, 10000, 30000, f, 44100);
		if (v > best) best = v, best_f = f;
	}
	EXPECT_NEAR(best_f, 1098, 10);
	EXPECT_GT(best, 0.05);
}

TEST_F(SpectraVoiceTest, AttackReleaseAndSustain)
{
	set_real(net, mod, C_SUSTAIN, 0);
	set_real(net, mod, C_ATTACK, 1);
	set_real(net, mod, C_RELEASE, 1);
	set_real(net, mod, C_MODE, 2);   // LQ: one table value per frame
	std::vector<float> out = render(2000, { note_on_at(0, mod, 1, 11064) });
	// The level rises over 172 frames, then falls over as many.
	EXPECT_GT(peak(out, 140, 200), 0.15f);   // Volume 128: half scale
	// Frames 0 to 20 stay below a fifth of frames 150 to 175, so the level starts near silence.
	EXPECT_LT(peak(out, 0, 20), peak(out, 150, 175) * 0.2f) << "rises from silence";
	EXPECT_GT(peak(out, 150, 175), peak(out, 60, 80) * 2) << "still rising at frame 150";
	// With release over about 172 frames after the attack, nothing is left from frame 360 on.
	EXPECT_EQ(peak(out, 360, 2000), 0.0f) << "released without sustain";
	EXPECT_TRUE(all_finite(out));

	// Attack and Release 0 without Sustain: nothing sounds.
	set_real(net, mod, C_ATTACK, 0);
	set_real(net, mod, C_RELEASE, 0);
	// Clearing between runs keeps the previous note from sounding into the next render.
	tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	out = render(2000, { note_on_at(0, mod, 1, 11064) });
	EXPECT_EQ(peak(out, 0, 2000), 0.0f);
	// With Sustain the note holds until its note-off.
	set_real(net, mod, C_SUSTAIN, 1);
	tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
	// The note-off at 3000 with Release 0 leaves silence from 3200 on.
	out = render(6000, { note_on_at(0, mod, 1, 11064), note_off_at(3000, mod, 1) });
	EXPECT_GT(peak(out, 2000, 3000), 0.15f);
	EXPECT_EQ(peak(out, 3200, 6000), 0.0f);
}

TEST_F(SpectraVoiceTest, MonoModesHaveOneOutput)
{
	// Pairs of mode and expected output count: modes 1 and 3 are mono.
	const std::pair<int, int> modes[] = { { 0, 2 }, { 1, 1 }, { 2, 2 }, { 3, 1 }, { 4, 2 } };
	for (auto [mode, outs] : modes) {
		set_real(net, mod, C_MODE, mode);
		EXPECT_EQ(tsynth_get_number_of_outputs(mod, net), outs) << "mode " << mode;
		tsynth_do_command(mod, TSYNTH_CMD_CLEAN, net);
		std::vector<float> out = render(3000, { note_on_at(0, mod, 1, 11064) });
		EXPECT_GT(peak(out, 1000, 3000), 0.05f) << "mode " << mode;
		EXPECT_TRUE(all_finite(out));
	}
}

TEST_F(SpectraVoiceTest, SameSettingsGiveTheSameTable)
{
	// Every type, a few widths, on three harmonics; then a second module.
	uint16_t* f = (uint16_t*)tsynth_get_chunk(mod, 0, net);
	// Chunks 0 to 3 are written in place as arrays of per-harmonic frequency, volume, width and
	// type.
	uint8_t* v = (uint8_t*)tsynth_get_chunk(mod, 1, net);
	uint8_t* w = (uint8_t*)tsynth_get_chunk(mod, 2, net);
	uint8_t* t = (uint8_t*)tsynth_get_chunk(mod, 3, net);
	// Types 0 to 18 give a table with sound in it; type 19 gives an all-zero table.
	for (int type = 0; type <= 19; type++) {
		for (int h = 0; h < 3; h++) {
			f[h] = (uint16_t)(300 + 2000 * h + 50 * type);
			// The third harmonic is silent in every round.
			v[h] = (uint8_t)(h == 2 ? 0 : 200);
			w[h] = (uint8_t)(type * 3 + h);
			t[h] = (uint8_t)type;
		}
		// Two builds from the same settings must give equal tables.
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		std::vector<int16_t> a = table();
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		EXPECT_EQ(table(), a) << "type " << type;
		int nonzero = 0;
		for (int16_t x : a) nonzero += x != 0;
		EXPECT_EQ(nonzero > 0, type <= 18) << "type " << type;
	}
	// The hidden mirror switch changes the table, and back again.
	for (int h = 0; h < 3; h++) t[h] = 0;
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	std::vector<int16_t> plain = table();
	// The mirror switch is a global controller outside the listed ones; the command answers 0.
	EXPECT_EQ(send_ctl(net, mod, TSYNTH_CMD_SET_GLOBAL_CTL, 0, SV_MIRROR_CTL, 1), 0);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	EXPECT_NE(table(), plain);
	send_ctl(net, mod, TSYNTH_CMD_SET_GLOBAL_CTL, 0, SV_MIRROR_CTL, 0);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	EXPECT_EQ(table(), plain);
	// The older 32-bit product wraps for high frequencies at large sizes, the newer does not.
	f[0] = 20000;
	// With harmonics 1 and 2 at volume 0, only the 20000 Hz harmonic sounds.
	t[0] = 0;
	v[1] = 0;
	// Resolution 5 gives the 131072-entry table checked next.
	set_real(net, mod, C_RESOLUTION, 5);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	EXPECT_EQ(data()->table_size, 131072);
	std::vector<int16_t> wide = table();
	// A lower host value makes the rebuild use the older product.
	net->host_value = 0x01080000;
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	EXPECT_NE(table(), wide);
}

TEST_F(SpectraVoiceTest, ShortChunksFromAFileAreGrown)
{
	open();
	// Replaces all four chunks with short ones, as a file could give; the setup below grows them
	// to 32 and 16 bytes.
	for (int c = 0; c < 4; c++) tsynth_new_chunk(mod, c, 3, 0, 0, net);
	uint8_t* v = (uint8_t*)tsynth_get_chunk(mod, 1, net);
	v[0] = 255;
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	size_t size = 0;
	tsynth_get_chunk_info(mod, 0, net, &size, nullptr, nullptr);
	EXPECT_EQ(size, 32u);
	tsynth_get_chunk_info(mod, 3, net, &size, nullptr, nullptr);
	EXPECT_EQ(size, 16u);
	std::vector<float> out = render(2000, { note_on_at(0, mod, 1, 11064) });
	EXPECT_TRUE(all_finite(out));
}

TEST_F(SpectraVoiceTest, HarmonicChangesDuringTheRenderRebuildOnTheThread)
{
	// tables_built counts finished builds; acquire loads pair it with the thread's writes.
	const uint32_t built = __atomic_load_n(&data()->tables_built, __ATOMIC_ACQUIRE);
	std::vector<timed_event> ev = { note_on_at(0, mod, 1, 11064) };
	// Forty events 500 frames apart from frame 100: every third moves a harmonic's frequency to
	// 500 + 97 k, the rest set its type to k % 19, so 0 to 18.
	for (int k = 0; k < 40; k++) {
		timed_event c = command_at(100 + k * 500, mod, TSYNTH_CMD_SET_GLOBAL_CTL);
		c.ev.ctl_num = k % 3 == 0 ? C_HFREQ : C_HTYPE;
		c.ev.ctl_val = (uint16_t)(k % 3 == 0 ? 500 + 97 * k : k % 19);
		ev.push_back(c);
	}
	std::vector<float> all;
	// Ten renders with 30 ms pauses give the thread time to rebuild; the events go only with the
	// first.
	for (int round = 0; round < 10; round++) {
		std::vector<float> out = render(22050, round == 0 ? ev : std::vector<timed_event>{});
		all.insert(all.end(), out.begin(), out.end());
		std::this_thread::sleep_for(std::chrono::milliseconds(30));
	}
	EXPECT_TRUE(all_finite(all));
	// Waits up to HANG_MS for the counter to move before checking it.
	wait_for([&] { return __atomic_load_n(&data()->tables_built, __ATOMIC_ACQUIRE) != built; }, HANG_MS, 20);
	EXPECT_GT(__atomic_load_n(&data()->tables_built, __ATOMIC_ACQUIRE), built) << "the thread rebuilt the table";
}

namespace {

// Threads of this process.
int thread_count()
{
	// Counts the entries of /proc/self/task other than the dot entries; 0 when it cannot be
	// opened.
	int n = 0;
	if (DIR* dir = opendir("/proc/self/task")) {
		while (dirent* e = readdir(dir))
			if (e->d_name[0] != '.') n++;
		closedir(dir);
	}
	return n;
}

}  // namespace

// A harmonic changed outside the render is rebuilt off the audio thread, and
// the next piece tells the window (the module's draw counter) to show the new
// spectrum.
TEST_F(SpectraVoiceTest, RebuiltSpectrumIsRedrawn)
{
	const uint32_t built = __atomic_load_n(&data()->tables_built, __ATOMIC_ACQUIRE);
	render(441, {});
	// The draw count after a piece with no change pending.
	const uint16_t draws = net->mods[mod].draw_counter;
	send_ctl(net, mod, TSYNTH_CMD_SET_GLOBAL_CTL, 0, C_HFREQ, 5000);
	// A change sent outside any render still triggers a rebuild.
	wait_for([&] { return __atomic_load_n(&data()->tables_built, __ATOMIC_ACQUIRE) != built; }, HANG_MS, 1);
	ASSERT_GT(__atomic_load_n(&data()->tables_built, __ATOMIC_ACQUIRE), built) << "the spectrum was rebuilt";
	EXPECT_EQ(net->mods[mod].draw_counter, draws) << "nothing drawn before the render saw it";
	render(441, {});
	// The first piece after the rebuild raises the draw counter by one.
	EXPECT_EQ(net->mods[mod].draw_counter, (uint16_t)(draws + 1));
	render(441, {});
	EXPECT_EQ(net->mods[mod].draw_counter, (uint16_t)(draws + 1)) << "once per rebuild";
	// The display follows the moved harmonic: 5000 Hz is column 58.
	EXPECT_GT(data()->display[58], 0);
}

// Ten SpectraVoices rebuild on one shared worker, not a thread each, and the
// worker ends with the last of them.
TEST_F(SpectraVoiceTest, TenModulesShareOneWorkerThatEndsWithThem)
{
	// The fixture's network is closed first so its worker does not count in the baseline.
	tsynth_close(net);
	net = nullptr;
	const int before = thread_count();
	net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
	ASSERT_NE(net, nullptr);
	for (int i = 0; i < 10; i++) {
		const int m = tsynth_add_module(-1, tsynth_spectravoice, nullptr, 0, 0, 0, 0, 125, 6, net);
		ASSERT_GT(m, 0);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
	}
	// Ten modules add exactly one thread between them.
	EXPECT_EQ(thread_count(), before + 1);
	tsynth_close(net);
	net = nullptr;
	// Closing the network ends the shared worker, so the count returns to the baseline.
	EXPECT_EQ(thread_count(), before);
}
