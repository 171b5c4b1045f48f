// Pitch Detector: sines at known pitches through each detector, the notes it
// sends (one note-on for a steady tone, a note-off when the tone stops or falls
// below the threshold, stop and all-notes-off), silence and noise, the status
// text, the record written while a take runs, and the warning at low rates.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "record_log.h"
#include "event_log.h"
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Controller numbers of the detector, in the order set_real addresses them; only the ones the
// tests set carry meaning here.
enum { C_ALGORITHM, C_THRESHOLD, C_GAIN, C_MICROTONES, C_FINETUNE, C_LP_FREQ, C_LP_ROLLOFF, C_RATE, C_BUFFER,
	C_OVERLAP, C_SENSITIVITY, C_RECORD };

// A source whose output follows g_signal(frame).
float (*g_signal)(long frame);
// Counts the frames the source has produced across renders, so each signal function sees one
// continuous time axis even when several renders follow each other.
long g_source_frame;
double g_freq;
float g_amp;
int g_rate;

// A sine of amplitude g_amp at g_freq Hz for frame f at rate g_rate; all four globals are set by
// pd_net and may be changed between renders to alter the tone.
float sine(long f)
{
	return g_amp * (float)sin(2.0 * M_PI * g_freq * (double)f / g_rate);
}

// Handler of a one-output generator that fills each render block from g_signal and answers 0 to
// every other command.
int64_t signal_source(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Signal";
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		// Writes at m->offset, so a block that starts partway into the buffer still gets the
		// samples for its own frames.
		for (int i = 0; i < m->frames; i++) m->channels_out[0][m->offset + i] = g_signal(g_source_frame + i);
		g_source_frame += m->frames;
		return 1;
	}
	default: return 0;
	}
}

// Builds source -> detector -> event log -> output, resets the globals to a sine, and sends
// SETUP_FINISHED to the detector after linking.
struct pd_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int src = -1, pd = -1, log = -1;

	explicit pd_net(int rate = 44100, double freq = 440.0, float amp = 1.0f)
	{
		// The log is global, so it is emptied before each network so one case cannot see another's
		// events.
		g_event_log.clear();
		g_signal = sine;
		g_freq = freq;
		g_amp = amp;
		g_rate = rate;
		g_source_frame = 0;
		net = harness_net_new(rate, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		src = tsynth_add_module(-1, signal_source, nullptr, 0, 0, 0, 0, 125, 6, net);
		pd = tsynth_add_module(-1, tsynth_pitch_detector, nullptr, 0, 0, 0, 0, 125, 6, net);
		log = tsynth_add_module(-1, event_log_handler, "log", 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(pd, src, net);
		tsynth_make_link(log, pd, net);
		tsynth_make_link(0, log, net);
		tsynth_do_command(pd, TSYNTH_CMD_SETUP_FINISHED, net);
	}
	~pd_net() { tsynth_close(net); }

	void render(long frames, std::vector<timed_event> events = {})
	{
		// Clears the log first: every check after a render sees only that render's events.
		g_event_log.clear();
		render_logged(net, frames, events);
	}
	const char* status() const { return net->mods[pd].status; }
};

// Pitch of the events for a frequency: higher notes have smaller values.
double event_pitch(double freq)
{
	// 3072 per octave gives 256 per semitone. For 440 Hz: log2(440 x 0.06122205) is about 4.7516,
	// x 3072 is about 14597, and 30720 - 14597 is about 16123, within a semitone of the 16128 the
	// detector sends.
	return 30720.0 - log2(freq * 0.06122205) * 3072.0;
}

// The pitch the receiver plays at the end: the last note-on or pitch change.
int last_pitch()
{
	// Stays INT32_MIN when nothing was played, which fails any EXPECT_NEAR against a real pitch.
	int p = INT32_MIN;
	for (const logged_event& e : g_event_log)
		if (e.ev.command == TSYNTH_CMD_NOTE_ON || e.ev.command == TSYNTH_CMD_SET_PITCH) p = e.ev.pitch;
	return p;
}

TEST(PitchDetectorTest, ZeroCrossingPlaysOneA4)
{
	pd_net s;
	set_real(s.net, s.pd, C_ALGORITHM, 0);
	set_real(s.net, s.pd, C_GAIN, 1);
	set_real(s.net, s.pd, C_MICROTONES, 0);
	s.render(44100);
	ASSERT_EQ(g_event_log.size(), 1u);
	const logged_event& e = g_event_log[0];
	EXPECT_EQ(e.ev.command, TSYNTH_CMD_NOTE_ON);
	EXPECT_EQ(e.ev.pitch, 16128) << "A4";
	EXPECT_EQ(e.ev.velocity, 256);
	EXPECT_EQ((uint32_t)e.ev.id, 0xFFFC0000u | (uint32_t)s.pd);
	// 44100 x 3 / 440 is 300 frames, about three periods of the tone.
	EXPECT_LT(e.frame, 44100 * 3 / 440) << "at the second upward crossing";
	ASSERT_NE(s.status(), nullptr);
	EXPECT_STREQ(s.status(), "A4 439.53");

	// The tone stops: the low-pass filter rings out quietly, then the note ends.
	g_signal = [](long) { return 0.0f; };
	s.render(4410);
	ASSERT_FALSE(g_event_log.empty());
	EXPECT_EQ(g_event_log.back().ev.command, TSYNTH_CMD_NOTE_OFF);
	// Exactly one note-off and no new note-on: the ringing filter output must not start another
	// note.
	EXPECT_EQ(logged_of(TSYNTH_CMD_NOTE_OFF).size(), 1u);
	EXPECT_TRUE(logged_of(TSYNTH_CMD_NOTE_ON).empty());
}

TEST(PitchDetectorTest, EachDetectorFindsSinesWithinASemitone)
{
	struct
	{
		int algorithm, rate_opt, buf_opt;
		double freq;
	} cases[] = {
		{ 0, 0, 2, 220.0 }, { 0, 0, 2, 880.0 },
		{ 1, 0, 2, 220.0 }, { 1, 0, 2, 440.0 }, { 1, 0, 2, 880.0 },
		{ 1, 1, 3, 220.0 }, { 1, 2, 2, 440.0 }, { 1, 2, 4, 110.0 },
		{ 2, 0, 2, 220.0 }, { 2, 0, 2, 440.0 }, { 2, 0, 2, 880.0 },
		{ 2, 1, 3, 220.0 }, { 2, 2, 3, 440.0 },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << " rate " << c.rate_opt << " buffer "
										<< c.buf_opt << " " << c.freq << " Hz");
		// Amplitude 0.7 keeps every case well above the threshold.
		pd_net s(44100, c.freq, 0.7f);
		set_real(s.net, s.pd, C_ALGORITHM, c.algorithm);
		set_real(s.net, s.pd, C_RATE, c.rate_opt);
		set_real(s.net, s.pd, C_BUFFER, c.buf_opt);
		// Half a second is enough for each detector, rate and buffer choice to settle on one note
		// with no note-off in between.
		s.render(22050);
		ASSERT_FALSE(logged_of(TSYNTH_CMD_NOTE_ON).empty());
		EXPECT_EQ(logged_of(TSYNTH_CMD_NOTE_ON).size(), 1u);
		EXPECT_TRUE(logged_of(TSYNTH_CMD_NOTE_OFF).empty());
		// A tolerance of 256 is one semitone in event-pitch units.
		EXPECT_NEAR(last_pitch(), event_pitch(c.freq), 256.0);
	}
}

TEST(PitchDetectorTest, SilenceQuietSignalAndNoise)
{
	for (int alg = 0; alg < 3; alg++) {
		SCOPED_TRACE(alg);
		{
			pd_net s;
			g_signal = [](long) { return 0.0f; };
			set_real(s.net, s.pd, C_ALGORITHM, alg);
			s.render(22050);
			EXPECT_TRUE(g_event_log.empty());
		}
		{
			pd_net s(44100, 440.0, 0.005f);   // below Threshold 80 (0.008)
			set_real(s.net, s.pd, C_ALGORITHM, alg);
			// Low-pass frequency 0 takes the filter out of the level check, so only the threshold
			// decides.
			set_real(s.net, s.pd, C_LP_FREQ, 0);
			s.render(22050);
			EXPECT_TRUE(g_event_log.empty());
		}
		{
			pd_net s;
			// A fixed seed makes the noise, and so the events it causes, the same on every run.
			srand(7);
			g_signal = [](long) { return (float)rand() / RAND_MAX * 2.0f - 1.0f; };
			set_real(s.net, s.pd, C_ALGORITHM, alg);
			s.render(44100);
			for (const logged_event& e : g_event_log) {
				EXPECT_GE(e.ev.velocity, 0);
				EXPECT_LE(e.ev.velocity, 256);
				if (e.ev.command != TSYNTH_CMD_NOTE_OFF) {
					EXPECT_GT(e.ev.pitch, -30000);
					EXPECT_LT(e.ev.pitch, 60000);
				}
			}
			// A tone after the noise is still found: no NaN stuck in the state.
			g_signal = sine;
			s.render(22050);
			EXPECT_NEAR(last_pitch(), event_pitch(440.0), 256.0);
		}
	}
}

TEST(PitchDetectorTest, NoteEndsBelowThresholdAndOnStop)
{
	for (int alg = 0; alg < 3; alg++) {
		SCOPED_TRACE(alg);
		pd_net s;
		set_real(s.net, s.pd, C_ALGORITHM, alg);
		s.render(22050);
		ASSERT_EQ(logged_of(TSYNTH_CMD_NOTE_ON).size(), 1u);
		// Changing g_amp takes effect on the next sample, because sine reads it on each call.
		g_amp = 0.005f;
		s.render(22050);
		EXPECT_EQ(logged_of(TSYNTH_CMD_NOTE_OFF).size(), 1u) << "below the threshold";
		g_amp = 1.0f;
		s.render(22050);
		EXPECT_EQ(logged_of(TSYNTH_CMD_NOTE_ON).size(), 1u);
		s.render(4410, { command_at(100, s.pd, TSYNTH_CMD_STOP) });
		auto off = logged_of(TSYNTH_CMD_NOTE_OFF);
		ASSERT_GE(off.size(), 1u);
		// The note-off must carry the frame of the stop command, not the start of the block.
		EXPECT_EQ(off[0].frame, 100);
	}
}

TEST(PitchDetectorTest, ZeroCrossingIgnoresTonesBelow25HzAndCleanSendsNothing)
{
	{
		pd_net s(44100, 20.0);   // a period of 2205 frames, above 44100 / 25
		set_real(s.net, s.pd, C_ALGORITHM, 0);
		set_real(s.net, s.pd, C_LP_FREQ, 0);
		s.render(44100);
		EXPECT_TRUE(g_event_log.empty());
	}
	pd_net s;
	s.render(22050);
	ASSERT_EQ(logged_of(TSYNTH_CMD_NOTE_ON).size(), 1u);
	ASSERT_NE(s.status(), nullptr);
	EXPECT_STRNE(s.status(), "");
	// Clean empties the status text and forgets the held note; the next render then sends a fresh
	// note-on without first sending a note-off.
	tsynth_do_command(s.pd, TSYNTH_CMD_CLEAN, s.net);
	EXPECT_STREQ(s.status(), "");
	s.render(22050);
	EXPECT_TRUE(logged_of(TSYNTH_CMD_NOTE_OFF).empty()) << "the detector starts over without a note-off";
	EXPECT_EQ(logged_of(TSYNTH_CMD_NOTE_ON).size(), 1u);
}

TEST(PitchDetectorTest, PitchChangesFollowTheTone)
{
	pd_net s(44100, 440.0);
	set_real(s.net, s.pd, C_ALGORITHM, 1);
	s.render(22050);
	g_freq = 660.0;
	s.render(22050);
	ASSERT_FALSE(logged_of(TSYNTH_CMD_SET_PITCH).empty());
	EXPECT_TRUE(logged_of(TSYNTH_CMD_NOTE_ON).empty());
	EXPECT_NEAR(last_pitch(), event_pitch(660.0), 256.0);
}

TEST(PitchDetectorTest, RecordsTheNotesItSends)
{
	// Runs once with Record notes off and once with it on; the hooks are installed in both runs,
	// so the only difference is the controller.
	for (int on = 0; on < 2; on++) {
		SCOPED_TRACE(on);
		pd_net s;
		set_real(s.net, s.pd, C_ALGORITHM, 0);
		set_real(s.net, s.pd, C_GAIN, 1);
		set_real(s.net, s.pd, C_MICROTONES, 0);
		set_real(s.net, s.pd, C_LP_FREQ, 0);
		set_real(s.net, s.pd, C_RECORD, on);
		g_rec.clear();
		// The hooks are global; they are cleared again after the renders so later tests write no
		// records.
		tsynth_set_record_hooks(&g_rec_hooks);
		s.render(4410);
		g_signal = [](long) { return 0.0f; };
		// Stop comes at frame 500 of the silent block, after the tone has already produced its
		// note.
		s.render(1000, { command_at(500, s.pd, TSYNTH_CMD_STOP) });
		tsynth_set_record_hooks(nullptr);
		if (on)
			EXPECT_EQ(g_rec, (std::vector<uint32_t>{ 1005, 42, 16128, 128, (uint32_t)s.log, 0, 1005, 41, 0 }));
		else
			EXPECT_TRUE(g_rec.empty()) << "Record notes is off";
	}
}

TEST(PitchDetectorTest, WarnsBelow44100AndStillRuns)
{
	// Only the first network runs at a low rate; the 48000 one is built but not rendered, which
	// shows the warning depends on the rate and not on rendering.
	testing::internal::CaptureStdout();
	{
		pd_net s(22050, 440.0);
		s.render(22050);
		EXPECT_NEAR(last_pitch(), event_pitch(440.0), 256.0);
	}
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Pitch Detector: WRONG SAMPLING RATE!\n"), std::string::npos);
	testing::internal::CaptureStdout();
	{
		pd_net s(48000, 440.0);
	}
	out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out.find("WRONG SAMPLING RATE"), std::string::npos);
}

}  // namespace

// Full overlap with the longest buffer: the analyses are bounded (a tone whose
// level moves changes the velocity at every analysis, so the events count
// them), and a steady tone is found at the same pitch as with half overlap.
TEST(PitchDetectorTest, FullOverlapBoundsTheAnalysesAndKeepsThePitch)
{
	struct row
	{
		int algorithm;
		double freq;
	};
	// Each row is run at half and at full overlap; the pitch and change counts of the two runs are
	// compared afterwards.
	for (const row& t : { row{ 1, 220.0 }, row{ 1, 440.0 }, row{ 2, 440.0 } }) {
		int pitch[2] = {};
		size_t changes[2] = {};
		for (int k = 0; k < 2; k++) {
			const int overlap = k ? 100 : 50;
			pd_net s(44100, t.freq, 0.7f);
			set_real(s.net, s.pd, C_ALGORITHM, t.algorithm);
			set_real(s.net, s.pd, C_RATE, 2);      // 44100
			set_real(s.net, s.pd, C_BUFFER, 4);    // 4096
			set_real(s.net, s.pd, C_OVERLAP, overlap);
			set_real(s.net, s.pd, C_MICROTONES, 0);   // whole semitones: the same note exactly
			s.render(44100);
			pitch[k] = last_pitch();
			// The level then rises steadily for a second.
			g_signal = [](long f) { return (float)(0.1 + 0.8 * (double)(f - 44100) / 44100) * sine(f); };
			s.render(44100);
			// Velocity and pitch changes both count, because either may be sent after an analysis.
			changes[k] = logged_of(TSYNTH_CMD_SET_VELOCITY).size() + logged_of(TSYNTH_CMD_SET_PITCH).size();
		}
		SCOPED_TRACE(testing::Message() << "algorithm " << t.algorithm << " " << t.freq << " Hz");
		EXPECT_NEAR(pitch[0], event_pitch(t.freq), 128.0);
		// With whole semitones the two overlaps must agree exactly, not only within a tolerance.
		EXPECT_EQ(pitch[1], pitch[0]);
		// Full overlap analyses more often than half overlap, so it must produce more changes.
		EXPECT_GT(changes[1], changes[0]);
		// At most 32 analyses per 4096-frame buffer: 345 a second.
		EXPECT_LE(changes[1], 350u);
	}
}
