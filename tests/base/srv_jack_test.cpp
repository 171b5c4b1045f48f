// The JACK sound driver against a real server: each test starts its own
// `jackd -d dummy` under a server name of its own and stops it again.
#include "base/jack_api.h"
#include "base/ombrel.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// Records what the driver hands a slot; writes a 440 Hz sine at half scale for
// `sine` frames. Runs on JACK's thread: preallocated memory only.
struct probe_slot
{
	int sine = 0;
	std::atomic<int> written { 0 };
	std::atomic<int> calls { 0 };
	std::atomic<int> max_frames { 0 };
	// Output time minus the clock at the call, ticks: how far ahead it is heard.
	std::atomic<int> min_ahead { INT32_MAX }, max_ahead { INT32_MIN };
	std::atomic<float> in_left { 0 }, in_right { 0 };   // first input frame, as -1..1 or raw 16-bit
};

int probe_callback(ombrel_sound* ss, int slot)
{
	probe_slot* p = (probe_slot*)ss->slots[slot].user_data;
	ombrel_sound_slot& s = ss->slots[slot];
	p->calls++;
	if (s.frames > p->max_frames) p->max_frames = s.frames;
	int ahead = (int32_t)(s.time - otime_ticks());
	if (ahead < p->min_ahead) p->min_ahead = ahead;
	if (ahead > p->max_ahead) p->max_ahead = ahead;
	bool is_float = ss->out_type == OMBREL_SOUND_TYPE_FLOAT32;
	if (s.in_buffer) {
		p->in_left = is_float ? ((float*)s.in_buffer)[0] : ((int16_t*)s.in_buffer)[0];
		p->in_right = is_float ? ((float*)s.in_buffer)[1] : ((int16_t*)s.in_buffer)[1];
	}
	int w = p->written;
	for (int i = 0; i < s.frames; i++, w++) {
		double v = w < p->sine ? 0.5 * sin(2 * M_PI * 440.0 * w / ss->freq) : 0;
		for (int c = 0; c < ss->out_channels; c++) {
			if (is_float) ((float*)s.buffer)[i * ss->out_channels + c] = (float)v;
			else ((int16_t*)s.buffer)[i * ss->out_channels + c] = (int16_t)lrint(v * 32767);
		}
	}
	p->written = w;
	return 1;
}

// Two more clients in this process: one feeds fixed values into the stream's
// inputs, the other records the stream's left output. Kept apart so the graph
// has no loop and runs in one order.
struct probe_client
{
	jack_client_t* feeder = nullptr;
	jack_client_t* recorder = nullptr;
	jack_port_t* out[2] = {};
	jack_port_t* in = nullptr;
	float feed[2] = { 1.5f, -2.0f };
	std::vector<float> rec;
	std::atomic<size_t> rec_n { 0 };
	std::atomic<int> recording { 0 };

	void close()
	{
		if (recorder) ojack_client_close(recorder);
		if (feeder) ojack_client_close(feeder);
		recorder = feeder = nullptr;
	}
};

int feeder_process(jack_nframes_t n, void* arg)
{
	probe_client* p = (probe_client*)arg;
	for (int c = 0; c < 2; c++) {
		float* o = (float*)ojack_port_get_buffer(p->out[c], n);
		for (jack_nframes_t i = 0; i < n; i++) o[i] = p->feed[c];
	}
	return 0;
}

int recorder_process(jack_nframes_t n, void* arg)
{
	probe_client* p = (probe_client*)arg;
	const float* l = (const float*)ojack_port_get_buffer(p->in, n);
	if (p->recording) {
		size_t k = p->rec_n;
		for (jack_nframes_t i = 0; i < n && k < p->rec.size(); i++) p->rec[k++] = l[i];
		p->rec_n = k;
	}
	return 0;
}

bool open_probe(probe_client* p)
{
	jack_status_t status;
	p->rec.assign(48000 * 4, 0);
	p->feeder = ojack_client_open("feeder", JackNoStartServer, &status);
	p->recorder = ojack_client_open("recorder", JackNoStartServer, &status);
	if (!p->feeder || !p->recorder) return false;
	ojack_set_process_callback(p->feeder, feeder_process, p);
	ojack_set_process_callback(p->recorder, recorder_process, p);
	p->out[0] = ojack_port_register(p->feeder, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
	p->out[1] = ojack_port_register(p->feeder, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
	p->in = ojack_port_register(p->recorder, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
	if (ojack_activate(p->feeder) != 0 || ojack_activate(p->recorder) != 0) return false;
	return ojack_connect(p->feeder, "feeder:left", "Kalder:Left In") == 0 &&
		ojack_connect(p->feeder, "feeder:right", "Kalder:Right In") == 0 &&
		ojack_connect(p->recorder, "Kalder:Left Out", "recorder:left") == 0;
}

class JackSoundTest : public ::testing::Test
{
protected:
	jack_server server;
	framework_scope* fw = nullptr;
	ombrel_sound ss {};
	probe_slot p;           // outlives the stream, which may still call it
	probe_client probe;

	void start(int rate = 48000)
	{
		ASSERT_TRUE(server.start(rate, 256, true, 10000)) << read_file(tmp_path("jackd.log"));
		fw = new framework_scope;
		oprofile_apply_overrides("audiodriver=jack", '|', nullptr);
	}
	void TearDown() override
	{
		probe.close();
		ombrel_sound_deinit(&ss);
		delete fw;
		server.stop();
	}
	sound_device* dev() { return sound_get_device(&ss); }
};

// Checks a recorded 440 Hz sine at half scale of `frames` frames at 48000 Hz.
// A loaded server may repeat or drop a period now and then, so the pitch comes
// from the median distance between rising zero crossings and the length may be
// off by a period or two.
void expect_sine(const std::vector<float>& x, int frames)
{
	size_t first = 0, last = x.size();
	while (first < last && x[first] == 0) first++;
	while (last > first && x[last - 1] == 0) last--;
	EXPECT_NEAR((double)(last - first), frames, 512);
	std::vector<double> periods;
	double prev = -1;
	float peak = 0;
	for (size_t i = first + 1; i < last; i++) {
		peak = std::max(peak, std::fabs(x[i]));
		if (x[i - 1] < 0 && x[i] >= 0) {
			double at = i - 1 + x[i - 1] / (x[i - 1] - x[i]);
			if (prev >= 0) periods.push_back(at - prev);
			prev = at;
		}
	}
	ASSERT_GT(periods.size(), 10u);
	std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
	EXPECT_NEAR(48000 / periods[periods.size() / 2], 440, 440 * 0.02);
	EXPECT_NEAR(peak, 0.5, 0.01);
}

// The left channel of a 16-bit stereo WAV file, as -1..1.
std::vector<float> wav_left(const std::string& path)
{
	std::string w = read_file(path);
	std::vector<float> x;
	size_t pos = 12;
	while (pos + 8 <= w.size()) {
		uint32_t size;
		memcpy(&size, w.data() + pos + 4, 4);
		if (w.compare(pos, 4, "data") == 0) {
			const int16_t* s = (const int16_t*)(w.data() + pos + 8);
			size_t frames = std::min<size_t>(size, w.size() - pos - 8) / 4;
			for (size_t i = 0; i < frames; i++) x.push_back(s[i * 2] / 32768.0f);
			break;
		}
		pos += 8 + size + (size & 1);
	}
	return x;
}

std::string lsp_connections()
{
	std::string out;
	run_shell("jack_lsp -c", &out);
	return out;
}

TEST_F(JackSoundTest, OpensWithPortsConnectionsAndPeriods)
{
	start();
	ASSERT_EQ(ombrel_sound_init(&ss, nullptr, 0, -1, -1, 0), 0);
	EXPECT_STREQ(ombrel_sound_get_driver_name(&ss), "jack");
	EXPECT_STREQ(ombrel_sound_get_driver_info(&ss), "JACK");
	EXPECT_EQ(ss.freq, 48000);
	EXPECT_EQ(dev()->jack_buffer_frames, 256u);
	// One period of 16-bit stereo in each direction.
	EXPECT_EQ(omem_get_size(dev()->jack_in_buffer), 256u * 2 * 2);
	EXPECT_EQ(omem_get_size(dev()->jack_out_buffer), 256u * 2 * 2);
	ombrel_sound_set_slot_callback(&ss, 0, probe_callback, &p);
	ombrel_sound_play(&ss, 0);
	ASSERT_TRUE(wait_for([&] { return p.calls >= 8; }));
	EXPECT_EQ(p.max_frames, 256);
	// Heard soon after the call; how late a loaded machine runs the callback is
	// bounded only by the server's client time-out (10 s here).
	EXPECT_GE(p.min_ahead, -10 * 50000);
	EXPECT_LE(p.max_ahead, 25000);   // 500 ms
	EXPECT_EQ(ss.out_latency, ss.out_latency2);
	EXPECT_GE(ss.out_latency, 0);
	EXPECT_EQ(dev()->jack_period_frames, 0u);
	std::string lsp = lsp_connections();
	for (const char* link : { "Kalder:Left Out\n   system:playback_1\n", "Kalder:Right Out\n   system:playback_2\n",
			 "Kalder:Left In\n   system:capture_1\n", "Kalder:Right In\n   system:capture_2\n" })
		EXPECT_NE(lsp.find(link), std::string::npos) << link << "\n" << lsp;
}

class JackStreamTypeTest : public JackSoundTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(JackStreamTypeTest, PlaysASineAndTakesClampedInput)
{
	int type = GetParam();
	start();
	ASSERT_EQ(ombrel_sound_init(&ss, nullptr, type, -1, -1, 0), 0);
	ASSERT_STREQ(ombrel_sound_get_driver_name(&ss), "jack");
	ASSERT_TRUE(open_probe(&probe));
	// JACK input always runs; the slots see it once input is asked for.
	ombrel_sound_input(&ss, 1);
	ombrel_sound_input_apply(&ss);
	p.sine = 24000;
	probe.recording = 1;
	ombrel_sound_set_slot_callback(&ss, 0, probe_callback, &p);
	ombrel_sound_play(&ss, 0);
	ASSERT_TRUE(wait_for([&] { return p.written >= 24000 + 256 * 8; }));
	probe.recording = 0;
	ombrel_sound_stream_lock(&ss);
	ombrel_sound_remove_slot_callback(&ss, 0);
	ombrel_sound_stream_unlock(&ss);
	probe.close();

	if (type == OMBREL_SOUND_TYPE_FLOAT32) {
		EXPECT_FLOAT_EQ(p.in_left.load(), 1.5f);
		EXPECT_FLOAT_EQ(p.in_right.load(), -2.0f);
	} else {
		EXPECT_EQ(p.in_left.load(), 32767);
		EXPECT_EQ(p.in_right.load(), -32768);
	}
	std::vector<float> rec(probe.rec.begin(), probe.rec.begin() + probe.rec_n);
	expect_sine(rec, 24000);
}

INSTANTIATE_TEST_SUITE_P(Types, JackStreamTypeTest,
	::testing::Values(OMBREL_SOUND_TYPE_INT16, OMBREL_SOUND_TYPE_FLOAT32));

TEST_F(JackSoundTest, RefusesALowRateServerAndFallsBack)
{
	start(32000);
	setenv("SDL_AUDIODRIVER", "disk", 1);
	setenv("SDL_DISKAUDIOFILE", tmp_path("sdl.raw").c_str(), 1);
	ASSERT_EQ(ombrel_sound_init(&ss, nullptr, 0, -1, -1, 0), 0);
	EXPECT_STREQ(ombrel_sound_get_driver_name(&ss), "sdl");
	EXPECT_EQ(ss.freq, 44100);
	std::string log = log_text();
	size_t pos = find_from(log, "JACK: Can't set sample rate 32000. Minimum 44100 supported.\n");
	pos = find_from(log, "Switching to alsa\n", pos);
	pos = find_from(log, "Switching to sdl\n", pos);
	EXPECT_NE(pos, std::string::npos) << log;
	EXPECT_EQ(lsp_connections().find("Kalder:"), std::string::npos);
}

TEST_F(JackSoundTest, ServerShutdownIsReported)
{
	start();
	ASSERT_EQ(ombrel_sound_init(&ss, nullptr, 0, -1, -1, 0), 0);
	ASSERT_STREQ(ombrel_sound_get_driver_name(&ss), "jack");
	server.stop();
	ASSERT_TRUE(wait_for([&] { return std::atomic_ref<int32_t>(dev()->jack_shutdown).load() != 0; }));
	ombrel_sound_input_apply(&ss);
	ombrel_sound_input_apply(&ss);
	std::string log = log_text();
	size_t pos = log.find("JACK: server shut down");
	ASSERT_NE(pos, std::string::npos) << log;
	EXPECT_EQ(log.find("JACK: server shut down", pos + 1), std::string::npos);   // once
	EXPECT_EQ(ombrel_sound_deinit(&ss), 0);
}

TEST_F(JackSoundTest, ToolPlaysIntoJackRec)
{
	start();
	std::string bin = KALDER_BIN;
	std::string tool = bin.substr(0, bin.rfind('/')) + "/soundtest";
	// The tool plays far longer than the one second recorded, so that a
	// recorder that starts late on a busy machine still records only sine.
	pid_t pid = spawn({ tool, "6", "-cfg", "audiodriver=jack" }, tmp_path("tool.txt"));
	ASSERT_GT(pid, 0);
	bool up = wait_for([] { return lsp_connections().find("Kalder:Left Out") != std::string::npos; });
	std::string out;
	int rec_status = -1;
	if (up)
		rec_status = run_shell("jack_rec -f '" + tmp_path("rec.wav") + "' -d 1 -b 16 -B 262144 'Kalder:Left Out' 'Kalder:Right Out'",
			&out);
	int status = 0;
	waitpid(pid, &status, 0);
	std::string tool_out = read_file(tmp_path("tool.txt"));
	ASSERT_TRUE(up) << tool_out;
	ASSERT_EQ(rec_status, 0) << out;
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool_out;
	EXPECT_NE(tool_out.find("driver=jack rate=48000 buffer=2048 callbacks="), std::string::npos) << tool_out;
	EXPECT_NE(tool_out.find(" frames=288000\n"), std::string::npos) << tool_out;
	std::vector<float> rec = wav_left(tmp_path("rec.wav"));
	EXPECT_NEAR((double)rec.size(), 48000, 256);
	// The tool's ports are up before its sine starts, so on a busy machine the
	// recorder may catch a few silent periods first; from the first sound on,
	// the sine must run unbroken to the end of the recording.
	size_t lead = 0;
	while (lead < rec.size() && rec[lead] == 0) lead++;
	ASSERT_LT(lead, rec.size() / 2) << "the recording is silent for " << lead << " frames";
	rec.erase(rec.begin(), rec.begin() + (ptrdiff_t)lead);
	expect_sine(rec, (int)rec.size());
}

TEST_F(JackSoundTest, ToolEndsWithAnErrorWhenTheServerDies)
{
	start();
	std::string bin = KALDER_BIN;
	std::string tool = bin.substr(0, bin.rfind('/')) + "/soundtest";
	pid_t pid = spawn({ tool, "30", "-cfg", "audiodriver=jack" }, tmp_path("tool.txt"));
	ASSERT_GT(pid, 0);
	bool up = wait_for([] { return lsp_connections().find("Kalder:Left Out") != std::string::npos; });
	ASSERT_TRUE(up) << read_file(tmp_path("tool.txt"));
	kill(server.pid, SIGTERM);
	int status = 0;
	bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, HANG_MS, 20);
	if (!ended) end_process(&pid, SIGKILL);
	server.stop();
	std::string tool_out = read_file(tmp_path("tool.txt"));
	ASSERT_TRUE(ended) << "the tool did not end after the server died\n" << tool_out;
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << tool_out;
	EXPECT_NE(tool_out.find("the sound device failed"), std::string::npos) << tool_out;
}
}
