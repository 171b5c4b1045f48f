// The sample file dialogs' preview, driven through its hook on a real main
// window: one temporary Sampler for all selections, linked to Output on the
// "midi_pc" channel, held voices restarting with each new file, and the
// current module and note target given back when the dialog closes.
#include "../ctl_panel_fixture.h"
#include "app/pattern/pat_editor.h"
#include "app/project/sample_preview.h"
#include "base/olog.h"
#include "base/oprofile.h"
#include "support/net_harness.h"
#include "support/test_env.h"
#include "synth/sampler.h"
#include "wm/dialogs/fdialog.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A mono 16-bit WAV of n frames of a saw, as a real path.
std::string wav(const char* name, long frames)
{
	// Each 100-frame run rises from -0.5 to 0.49, so every file is audible. The null second
	// channel makes it mono, and the 44100 Hz rate matches the harness.
	std::vector<float> v((size_t)frames);
	for (long i = 0; i < frames; i++) v[(size_t)i] = (float)(i % 100) / 100.0f - 0.5f;
	const std::string path = test_dir() + "/tmp/" + name;
	EXPECT_TRUE(harness_write_wav(path.c_str(), v.data(), nullptr, frames, 44100));
	return path;
}

struct sample_preview_test : panel_fixture
{
	// Value-initialised, so every hook_ints slot starts at 0 until the handler fills it.
	fdialog_preview pv = {};
	window* pane = nullptr;

	void SetUp() override
	{
		panel_fixture::SetUp();
		// The pane is added with zero height; opening must give it one and closing must set it
		// back to 0.
		pane = add("fdialog preview", null_handler, 0, 0, 300, 0);
		pv.pane = pane;
		// The handler takes its main window from user_data; other owners are refused, as the last
		// test shows.
		pv.user_data = main;
	}
	void TearDown() override
	{
		// A test may replace the lock function, and the first test sets the midi_pc profile key,
		// so both are put back here for the next test.
		sample_preview_lock = omutex_lock;
		oprofile_remove_key("midi_pc", nullptr);
		panel_fixture::TearDown();
	}
	// Sets the status and name for one call, then clears name so pv never keeps a pointer to the
	// caller's string after it.
	int hook(int status, const char* name = nullptr)
	{
		pv.status = status;
		pv.name = name;
		const int r = sample_preview_handler(&pv, &wm);
		pv.name = nullptr;
		return r;
	}
	// Counts live modules named "<psmp>", which is how the preview Sampler is told apart from the
	// project's own modules.
	std::vector<int> previews()
	{
		std::vector<int> r;
		for (uint32_t i = 0; i < net->mods_num; i++)
			if (tsynth_module_used((int)i, net) && strcmp(net->mods[i].name, "<psmp>") == 0) r.push_back((int)i);
		return r;
	}
	uint32_t frames(int m, int slot = 0)
	{
		// The header of sample slot n is chunk 2n+1, so slot 0 is chunk 1; a missing chunk reads
		// as 0 frames.
		const uint8_t* h = (const uint8_t*)tsynth_get_chunk(m, 2 * slot + 1, net);
		return h ? sampler_rd32(h + SAMPLER_S_LENGTH) : 0;
	}
};

TEST_F(sample_preview_test, ThreeSelectionsShareOneSamplerAndClosingRestores)
{
	const std::string a = wav("a.wav", 2000), b = wav("b.wav", 300), c = wav("c.wav", 777);
	// A channel of 3 must show up as 3 + 1 in the module's MIDI input flags below.
	ASSERT_EQ(oprofile_set_int_value("midi_pc", 3, nullptr), 0);
	const int amp = add_type("Amplifier");
	// These selections are the values the dialog must save on open and give back on close,
	// whatever happens in between.
	e->sel_module = amp;
	e->selected_module = 0;
	set_edit_state(main, 1);

	EXPECT_EQ(hook(FDIALOG_PREVIEW_OPEN), 0);
	EXPECT_EQ(md->edit_state, 0);
	// The pane height comes from the window metrics; the piano fills the full width and the height
	// minus one element gap.
	const int height = (int)(1.3 * wm.scrollbar_size + wm.interelement_space);
	EXPECT_EQ(pane->ysize, height);
	window* piano = find_window_by_name(pane, "ppiano", nullptr);
	ASSERT_NE(piano, nullptr);
	EXPECT_EQ(piano->ysize, height - wm.interelement_space);
	EXPECT_EQ(piano->xsize, pane->xsize);

	int m = -1;
	// Three lengths that differ, so each selection can be seen replacing the previous sample in
	// the same module.
	const std::pair<const std::string*, uint32_t> files[] = { { &a, 2000 }, { &b, 300 }, { &c, 777 } };
	for (const auto& [name, len] : files) {
		SCOPED_TRACE(*name);
		EXPECT_EQ(hook(FDIALOG_PREVIEW_FILE, name->c_str()), 0);
		auto pr = previews();
		ASSERT_EQ(pr.size(), 1u);
		// The first selection fixes the module index; every later one must reuse it rather than
		// add a second Sampler.
		if (m < 0) m = pr[0];
		EXPECT_EQ(pr[0], m);
		// hook_ints[0] holds the preview module, and slots 1 and 2 keep the saved selections that
		// are checked after the loop.
		EXPECT_EQ(pv.hook_ints[0], m);
		// Both bits of 0x10800 must be set on the preview module.
		EXPECT_EQ(net->mods[m].flags & 0x10800u, 0x10800u);
		EXPECT_EQ(net->mods[m].midi_in_flags & 0x3Eu, 8u);   // (3 + 1) in bits 1-5
		// Output (module 0) must be linked to the preview so it can be heard.
		EXPECT_EQ(tsynth_check_link(0, m, net), 1);
		EXPECT_EQ(e->sel_module, m);
		EXPECT_EQ(e->selected_module, m);
		EXPECT_EQ(frames(m), len);
		// The user moves on meanwhile: closing still restores the first values.
		e->sel_module = amp;
		e->selected_module = amp;
	}
	EXPECT_EQ(pv.hook_ints[1], amp);
	EXPECT_EQ(pv.hook_ints[2], 0);

	// Closing removes the Sampler, clears hook_ints[0], puts both selections back, drops the piano
	// and collapses the pane.
	EXPECT_EQ(hook(FDIALOG_PREVIEW_CLOSE), 0);
	EXPECT_TRUE(previews().empty());
	EXPECT_FALSE(tsynth_module_used(m, net));
	EXPECT_EQ(pv.hook_ints[0], 0);
	EXPECT_EQ(e->sel_module, amp);
	EXPECT_EQ(e->selected_module, 0);
	EXPECT_EQ(find_window_by_name(pane, "ppiano", nullptr), nullptr);
	EXPECT_EQ(pane->ysize, 0);
}

TEST_F(sample_preview_test, HeldVoicesRestartWithTheNewFileAndReleasedOnesStop)
{
	const std::string a = wav("a.wav", 4000), b = wav("b.wav", 1000);
	// Return values are not checked here; the first test covers them.
	hook(FDIALOG_PREVIEW_OPEN);
	hook(FDIALOG_PREVIEW_FILE, a.c_str());
	const int m = pv.hook_ints[0];
	// Must be above 0, because module 0 is Output.
	ASSERT_GT(m, 0);
	sampler_data* d = sampler_get_data(m, net);
	ASSERT_NE(d, nullptr);
	// Mid-way voices: 0 held and far into the sample, 1 released, 2 idle.
	sampler_voice& held = d->voices[0];
	// Voice 0 is set up as a key still held partway through, with loop and direction flags that a
	// restart must clear.
	held.flags = SAMPLER_V_PLAYING | SAMPLER_V_KEY | SAMPLER_V_LOOP_PASSED | SAMPLER_V_BACKWARD;
	held.position = 3000;
	held.fraction = 1234;
	held.tick_phase = 77;
	for (int k = 0; k < SAMPLER_ENVS; k++) {
		held.env_pos[k] = 9;
		held.env_value[k] = held.env_target[k] = 1000;
	}
	held.vibrato_phase = 12;
	held.vibrato_attack = 5;
	held.fade_level = 100;
	held.ramp_frames = 40;
	held.step_pitch = 5;
	d->voices[1].flags = SAMPLER_V_PLAYING;
	d->voices[1].position = 10;
	// A byte copy of the idle voice, so the check below can show the file switch left it
	// untouched.
	const sampler_voice idle = d->voices[2];

	// With the new file the held voice restarts from frame 0 with fresh envelopes and fade, and
	// the released voice 1 stops.
	hook(FDIALOG_PREVIEW_FILE, b.c_str());
	EXPECT_EQ(frames(m), 1000u);
	EXPECT_EQ(held.flags, (uint32_t)(SAMPLER_V_PLAYING | SAMPLER_V_KEY | SAMPLER_V_FIRST_TICK));
	EXPECT_EQ(held.position, 0);
	EXPECT_EQ(held.fraction, 0);
	EXPECT_EQ(held.tick_phase, 0xFFFFFFF);
	for (int k = 0; k < SAMPLER_ENVS; k++) {
		SCOPED_TRACE(k);
		EXPECT_EQ(held.env_pos[k], 0);
		// Start values: volume 1000, panning and pitch 16384, every other envelope 0.
		const int start = k == SAMPLER_ENV_VOLUME ? 1000 : k == SAMPLER_ENV_PANNING || k == SAMPLER_ENV_PITCH ? 16384 : 0;
		EXPECT_EQ(held.env_value[k], start);
		EXPECT_EQ(held.env_target[k], start);
	}
	EXPECT_EQ(held.vibrato_phase, 0);
	EXPECT_EQ(held.vibrato_attack, 0);
	EXPECT_EQ(held.fade_level, 65536);
	EXPECT_EQ(held.ramp_frames, 0);
	EXPECT_EQ(held.step_pitch, (int32_t)SAMPLER_STEP_PITCH_NONE);
	EXPECT_EQ(d->voices[1].flags & SAMPLER_V_PLAYING, 0u);
	EXPECT_EQ(memcmp(&d->voices[2], &idle, sizeof(idle)), 0);

	// A file no reader takes keeps the instrument and every voice as they were.
	held.position = 500;
	const std::string text = test_dir() + "/tmp/notes.txt";
	ASSERT_TRUE(write_file(text, "no sound in here, only words\n"));
	hook(FDIALOG_PREVIEW_FILE, text.c_str());
	EXPECT_EQ(previews().size(), 1u);
	EXPECT_EQ(frames(m), 1000u);
	EXPECT_EQ(held.position, 500);
	EXPECT_TRUE(held.flags & SAMPLER_V_PLAYING);

	// A mutex that cannot be locked: that file is not previewed.
	sample_preview_lock = [](omutex*) { return 35; };
	hook(FDIALOG_PREVIEW_FILE, a.c_str());
	char* log = olog_get_latest(100);
	ASSERT_NE(log, nullptr);
	EXPECT_NE(std::string(log).find("load sample: mutex lock error 35\n"), std::string::npos);
	omem_free(log);
	EXPECT_EQ(frames(m), 1000u);
	EXPECT_EQ(held.position, 500);
	// The real lock is restored before closing so that the close can lock and remove the module.
	sample_preview_lock = omutex_lock;
	hook(FDIALOG_PREVIEW_CLOSE);
	EXPECT_TRUE(previews().empty());
}

// Through the render: a key held on the first file keeps sounding from the
// start of the second, although it had played past that file's end.
TEST_F(sample_preview_test, AHeldNoteSoundsOnWithTheNextFile)
{
	const std::string a = wav("a.wav", 8000), b = wav("b.wav", 1000);
	// No OPEN comes first, yet a FILE selection alone creates the preview Sampler.
	hook(FDIALOG_PREVIEW_FILE, a.c_str());
	const int m = pv.hook_ints[0];
	ASSERT_GT(m, 0);
	sampler_data* d = sampler_get_data(m, net);
	ASSERT_NE(d, nullptr);
	// Static because the captureless lambda below cannot capture m.
	static int s_mod;
	s_mod = m;
	std::vector<float> left(4096), right(4096);
	// Note 60 with id 1 starts at frame 0, so after 2048 frames of an 8000-frame sample the voice
	// is past frame 1000, beyond the end of b.
	harness_render(net, 2048, left.data(), right.data(), 0, [](tsynth_net* n, long pos, int, void*) {
		if (pos == 0) harness_note_on(n, s_mod, 1, 60, 256, 0);
	});
	const sampler_voice* v = nullptr;
	for (int i = 0; i < SAMPLER_VOICES; i++)
		if (d->voices[i].id == 1 && (d->voices[i].flags & SAMPLER_V_PLAYING)) v = &d->voices[i];
	ASSERT_NE(v, nullptr);
	ASSERT_GT(v->position, 1000);
	// Scans only the left channel and also requires every sample to be finite.
	auto peak = [&](long n) {
		float p = 0;
		for (long i = 0; i < n; i++) {
			EXPECT_TRUE(std::isfinite(left[(size_t)i]));
			p = std::max(p, std::fabs(left[(size_t)i]));
		}
		return p;
	};
	EXPECT_GT(peak(2048), 0.05f);

	hook(FDIALOG_PREVIEW_FILE, b.c_str());
	// Cleared so the peak reflects only the 256 frames rendered after the switch.
	std::fill(left.begin(), left.end(), 0.0f);
	harness_render(net, 256, left.data(), right.data());
	EXPECT_TRUE(v->flags & SAMPLER_V_PLAYING);
	// A position strictly between 0 and b's 1000 frames shows the voice restarted on b instead of
	// stopping past its end.
	EXPECT_GT(v->position, 0);
	EXPECT_LT(v->position, 1000);
	EXPECT_GT(peak(256), 0.05f);
	hook(FDIALOG_PREVIEW_CLOSE);
}

TEST_F(sample_preview_test, OwnersThatAreNoMainWindowAreRefused)
{
	const std::string a = wav("a.wav", 100);
	// A plain window that is not a main window; every status must return 1 and log the refusal.
	window* other = add("other", null_handler, 0, 0, 10, 10);
	pv.user_data = other;
	// Counted first, so the check below shows the refused calls added no module.
	const int before = (int)previews().size();
	for (int status : { FDIALOG_PREVIEW_OPEN, FDIALOG_PREVIEW_FILE, FDIALOG_PREVIEW_CLOSE })
		EXPECT_EQ(hook(status, a.c_str()), 1) << status;
	char* log = olog_get_latest(300);
	ASSERT_NE(log, nullptr);
	EXPECT_NE(std::string(log).find("sample_preview_handler(): check_kalder_win: not Kalder window (other)"),
		std::string::npos);
	omem_free(log);
	EXPECT_EQ((int)previews().size(), before);
	EXPECT_EQ(find_window_by_name(pane, "ppiano", nullptr), nullptr);
	// A null owner is refused as well.
	pv.user_data = nullptr;
	EXPECT_EQ(hook(FDIALOG_PREVIEW_OPEN), 1);
	// Without a pane the dialog still plays the file on the keyboard and MIDI.
	pv.user_data = main;
	// With no pane there is no piano to add, but the Sampler is still created and removed.
	pv.pane = nullptr;
	EXPECT_EQ(hook(FDIALOG_PREVIEW_OPEN), 0);
	EXPECT_EQ(hook(FDIALOG_PREVIEW_FILE, a.c_str()), 0);
	EXPECT_EQ(previews().size(), 1u);
	EXPECT_EQ(hook(FDIALOG_PREVIEW_CLOSE), 0);
	EXPECT_TRUE(previews().empty());
	// The detached pane keeps the zero height it had from SetUp.
	EXPECT_EQ(pane->ysize, 0);
}

}  // namespace
