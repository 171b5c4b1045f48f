// The sound stream: slots, mixing and sync start on offline streams; the ALSA,
// OSS and SDL drivers through ALSA's user-space plugins (a private .asoundrc in the
// test's HOME), a FIFO and SDL's disk and dummy drivers; the sound test tool.
#include "base/ombrel.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include <alsa/asoundlib.h>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// No sound server or device may be found by accident: JACK must not start a
// server, and SDL must not pick a real device.
void isolate_drivers(const char* sdl_driver)
{
	jack_use_server("kalder_none_" + std::to_string(getpid()));
	setenv("SDL_AUDIODRIVER", sdl_driver, 1);
}

// PCMs the tests play into and capture from: raw files over the null PCM.
void write_asoundrc(const std::string& extra = "")
{
	std::string out = tmp_path("out.raw"), in = tmp_path("in.raw");
	std::string rc = "pcm.ktest_out { type file slave.pcm \"null\" file \"" + out + "\" format \"raw\" }\n"
		"pcm.ktest_float { type lfloat slave { pcm \"ktest_out\" format S16_LE } }\n"
		"pcm.ktest_in { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + in + "\" format \"raw\" }\n"
		"pcm.ktest_mono_null { type multi slaves.a { pcm \"null\" channels 1 } bindings.0 { slave a channel 0 } }\n"
		"pcm.ktest_mono_in { type file slave.pcm \"ktest_mono_null\" file \"/dev/null\" infile \"" + in +
		"\" format \"raw\" }\n" +
		extra;
	ASSERT_TRUE(write_file(test_dir() + "/home/.asoundrc", rc));
	// ALSA keeps the configuration it read and rereads it only when the file's
	// time stamp moves: a file rewritten within the same second by an earlier
	// test of this process would go unseen.
	snd_config_update_free_global();
}

// A stereo sine whose period (64 frames) divides every ring size, so any window
// of the capture ring is a clean piece of it even after the writer laps.
// Left is a sine, right the matching cosine.
//
// A file capture is not paced: the capture thread may read the whole file
// before the first block is taken (the more likely the busier the machine),
// and then stands where the file ends. The file ends half-way through a lap of
// every ring (ring sizes are powers of two from 4096 frames on), so that a
// whole block is still there to read.
const int CAPTURE_FRAMES = 4096 * 43 + 2048;   // some 4 s

void write_capture_sine(int frames, int channels = 2)
{
	std::vector<int16_t> s(frames * channels);
	for (int i = 0; i < frames; i++) {
		s[i * channels] = (int16_t)lrint(10000 * sin(2 * M_PI * i / 64));
		if (channels == 2) s[i * 2 + 1] = (int16_t)lrint(10000 * cos(2 * M_PI * i / 64));
	}
	ASSERT_TRUE(write_file(tmp_path("in.raw"), std::string((const char*)s.data(), s.size() * 2)));
}

struct call_rec
{
	void* buffer;
	void* input;
	int frames;
	int offset;
	uint32_t time;
};

// A slot that fills its piece with one value (16-bit or float by the stream's
// type), records every call, and can ask for a sync from its first call.
struct const_slot
{
	double value = 0;
	int result = 1;
	int sync_at = -1;
	std::vector<call_rec> calls;
};

int const_callback(ombrel_sound* ss, int slot)
{
	const_slot* c = (const_slot*)ss->slots[slot].user_data;
	ombrel_sound_slot& s = ss->slots[slot];
	c->calls.push_back({ s.buffer, s.in_buffer, s.frames, s.offset, s.time });
	int n = s.frames * ss->out_channels;
	if (c->result != 0) {
		for (int i = 0; i < n; i++) {
			if (ss->out_type == OMBREL_SOUND_TYPE_FLOAT32) ((float*)s.buffer)[i] = (float)c->value;
			else ((int16_t*)s.buffer)[i] = (int16_t)c->value;
		}
	}
	if (c->sync_at >= 0) {
		ombrel_sound_sync(ss, slot, c->sync_at);
		c->sync_at = -1;
	}
	return c->result;
}

class SoundOfflineTest : public ::testing::Test
{
protected:
	framework_scope fw;
	ombrel_sound ss {};
	std::vector<uint8_t> out;

	void open(int type, int freq = 48000)
	{
		ASSERT_EQ(ombrel_sound_init(&ss, nullptr, type, freq, 2, OMBREL_SOUND_FLAG_OFFLINE), 0);
	}
	void TearDown() override { ombrel_sound_deinit(&ss); }
	void add(int slot, const_slot* c, bool play = true)
	{
		ombrel_sound_set_slot_callback(&ss, slot, const_callback, c);
		if (play) ombrel_sound_play(&ss, slot);
	}
	// Renders one device buffer pre-filled with a byte pattern.
	void render(int frames, uint32_t time = 1000)
	{
		out.assign((size_t)frames * 2 * ombrel_sound_get_sample_size(ss.out_type), 0xAB);
		ss.out_buffer = out.data();
		ss.out_frames = frames;
		ss.out_time = time;
		ombrel_sound_render(&ss, 0);
	}
	int16_t s16(int frame, int ch = 0) { return ((int16_t*)out.data())[frame * 2 + ch]; }
	float f32(int frame, int ch = 0) { return ((float*)out.data())[frame * 2 + ch]; }
};

TEST_F(SoundOfflineTest, DefaultsNamesAndBadArguments)
{
	EXPECT_EQ(ombrel_sound_init(nullptr, nullptr, 0, -1, -1, OMBREL_SOUND_FLAG_OFFLINE), -1);
	EXPECT_EQ(ombrel_sound_deinit(&ss), -1);
	EXPECT_STREQ(ombrel_sound_get_driver_name(&ss), "");
	EXPECT_STREQ(ombrel_sound_get_driver_info(nullptr), "");
	ASSERT_EQ(ombrel_sound_init(&ss, nullptr, 0, -1, -1, OMBREL_SOUND_FLAG_OFFLINE), 0);
	EXPECT_EQ(ss.out_type, OMBREL_SOUND_TYPE_INT16);
	EXPECT_EQ(ss.in_type, OMBREL_SOUND_TYPE_INT16);
	EXPECT_EQ(ss.freq, 44100);
	EXPECT_EQ(ss.out_channels, 2);
	EXPECT_EQ(ss.in_channels, 2);
	EXPECT_EQ(ss.mix_buffer_frames, 8192);
	EXPECT_EQ(omem_get_size(ss.mix_buffer), 8192u * 2 * 2);
	EXPECT_STREQ(ombrel_sound_get_driver_name(&ss), "unknown");
	EXPECT_STREQ(ombrel_sound_get_driver_info(&ss), "Unknown (user-defined)");
	EXPECT_STREQ(ombrel_sound_get_default_driver(), "alsa");
	for (int i = 0; i < OMBREL_SOUND_SLOTS; i++) EXPECT_EQ(ss.slots[i].stopped, 1);
	// A second init leaves the stream alone.
	EXPECT_EQ(ombrel_sound_init(&ss, nullptr, 2, 96000, 4, OMBREL_SOUND_FLAG_OFFLINE), 0);
	EXPECT_EQ(ss.freq, 44100);
	// Slots outside 0..15 are ignored.
	const_slot c;
	ombrel_sound_set_slot_callback(&ss, 16, const_callback, &c);
	ombrel_sound_play(&ss, -1);
	EXPECT_EQ(ombrel_sound_is_stopped(&ss, 16), 0);
	EXPECT_EQ(ss.slot_cnt, 0);
}

TEST_F(SoundOfflineTest, LowFrequencyIsRaisedWithAWarning)
{
	oprofile_set_str_value("frequency", "22050", nullptr);
	ASSERT_EQ(ombrel_sound_init(&ss, nullptr, 0, -1, -1, OMBREL_SOUND_FLAG_OFFLINE), 0);
	EXPECT_EQ(ss.freq, 44100);
	EXPECT_NE(log_text().find("WARNING. Wrong sample rate 22050 (must be >= 44100). Using 44100.\n"), std::string::npos);
}

TEST_F(SoundOfflineTest, DriverFromProfile)
{
	struct
	{
		const char* value;
		int driver;
	} cases[] = { { "alsa", 0 }, { "jack", 1 }, { "sdl", 2 }, { "oss", 3 }, { "pulse", 0 }, { "SDL", 0 } };
	for (auto& c : cases) {
		oprofile_set_str_value("audiodriver", c.value, nullptr);
		ombrel_sound s {};
		ASSERT_EQ(ombrel_sound_init(&s, nullptr, 0, -1, -1, OMBREL_SOUND_FLAG_OFFLINE), 0);
		EXPECT_EQ(s.driver, c.driver) << c.value;
		ombrel_sound_deinit(&s);
	}
}

TEST_F(SoundOfflineTest, DriverListIsCopied)
{
	char** names = nullptr;
	char** infos = nullptr;
	ASSERT_EQ(ombrel_sound_get_drivers(&names, &infos), 4);
	const char* n[] = { "alsa", "jack", "sdl", "oss" };
	const char* i[] = { "ALSA", "JACK", "SDL", "OSS" };
	for (int d = 0; d < 4; d++) {
		EXPECT_STREQ(names[d], n[d]);
		EXPECT_STREQ(infos[d], i[d]);
		omem_free(names[d]);
		omem_free(infos[d]);
	}
	omem_free(names);
	omem_free(infos);
}

TEST_F(SoundOfflineTest, SilentSlotsGiveZeros)
{
	open(OMBREL_SOUND_TYPE_INT16);
	render(512);   // no slot at all
	for (int f = 0; f < 512; f++) ASSERT_EQ(s16(f), 0);
	const_slot c;
	c.value = 1234;
	c.result = 0;   // writes nothing
	add(0, &c);
	render(512);
	ASSERT_EQ(c.calls.size(), 1u);
	for (int f = 0; f < 512; f++) ASSERT_EQ(s16(f, 1), 0);
	ombrel_sound_stop(&ss, 0);
	render(512);
	EXPECT_EQ(c.calls.size(), 1u);
	EXPECT_EQ(ombrel_sound_is_stopped(&ss, 0), 1);
}

TEST_F(SoundOfflineTest, SecondSlotIsAddedWithSaturation)
{
	struct
	{
		double a, b, expect;
	} cases[] = { { 30000, 30000, 32767 }, { -30000, -30000, -32768 }, { 1000, -300, 700 } };
	open(OMBREL_SOUND_TYPE_INT16);
	for (auto& k : cases) {
		const_slot a, b;
		a.value = k.a;
		b.value = k.b;
		add(0, &a);
		add(5, &b);
		render(300);
		ASSERT_EQ(a.calls.size(), 1u);
		ASSERT_EQ(b.calls.size(), 1u);
		EXPECT_EQ(a.calls[0].buffer, out.data());   // the first slot writes in place
		EXPECT_EQ(b.calls[0].buffer, ss.mix_buffer);
		for (int f = 0; f < 300; f++) ASSERT_EQ(s16(f, f & 1), (int16_t)k.expect);
		ombrel_sound_remove_slot_callback(&ss, 0);
		ombrel_sound_remove_slot_callback(&ss, 5);
	}
	// A slot that wrote nothing leaves the device buffer to the next one.
	const_slot quiet, loud;
	quiet.result = 0;
	loud.value = 77;
	add(0, &quiet);
	add(1, &loud);
	render(100);
	EXPECT_EQ(loud.calls[0].buffer, out.data());
	EXPECT_EQ(s16(99), 77);
}

TEST_F(SoundOfflineTest, FloatSlotsAddWithoutClamping)
{
	open(OMBREL_SOUND_TYPE_FLOAT32);
	const_slot a, b;
	a.value = 0.75;
	b.value = 0.75;
	add(0, &a);
	add(1, &b);
	render(64);
	for (int f = 0; f < 64; f++) ASSERT_FLOAT_EQ(f32(f), 1.5f);
}

TEST_F(SoundOfflineTest, LongBufferGoesThroughTheMixBufferInPieces)
{
	open(OMBREL_SOUND_TYPE_INT16, 48000);
	std::vector<int16_t> input(10000 * 2, 5);
	ss.in_buffer = input.data();
	ombrel_sound_input(&ss, 1);
	ombrel_sound_input_apply(&ss);
	const_slot a, b;
	a.value = 1;
	b.value = 2;
	add(0, &a);
	add(1, &b);
	render(10000, 7000);
	ASSERT_EQ(b.calls.size(), 2u);
	EXPECT_EQ(b.calls[0].frames, 8192);
	EXPECT_EQ(b.calls[1].frames, 1808);
	EXPECT_EQ(b.calls[0].offset, 0);
	EXPECT_EQ(b.calls[1].offset, 8192);
	EXPECT_EQ(b.calls[0].time, 7000u);
	EXPECT_EQ(b.calls[1].time, 7000u + 8192u * 50000 / 48000);
	EXPECT_EQ(a.calls[0].input, input.data());
	EXPECT_EQ(b.calls[0].input, input.data());
	EXPECT_EQ(b.calls[1].input, input.data() + 8192 * 2);
	EXPECT_EQ(s16(0), 3);
	EXPECT_EQ(s16(9999, 1), 3);
}

TEST_F(SoundOfflineTest, SyncStartsAWaitingSlotAtTheAnnouncedFrame)
{
	open(OMBREL_SOUND_TYPE_INT16, 48000);
	const_slot lead, waiting;
	lead.value = 1000;
	lead.sync_at = 100;
	waiting.value = 7;
	add(0, &lead);
	add(3, &waiting, false);
	ombrel_sound_stop(&ss, 3);
	ombrel_sound_set_sync_flag(&ss, 3, 1);
	EXPECT_EQ(ombrel_sound_is_stopped(&ss, 3), 0);
	render(2048, 500);
	EXPECT_EQ(ombrel_sound_is_stopped(&ss, 3), 0);
	EXPECT_EQ(ss.slots[3].stopped, 0);
	EXPECT_EQ(ss.slots[3].sync_pending, 0);
	ASSERT_EQ(waiting.calls.size(), 1u);
	EXPECT_EQ(waiting.calls[0].offset, 100);
	EXPECT_EQ(waiting.calls[0].frames, 1948);
	EXPECT_EQ(waiting.calls[0].time, 500u + 100u * 50000 / 48000);
	EXPECT_EQ(s16(99), 1000);
	EXPECT_EQ(s16(100), 1007);
	EXPECT_EQ(s16(2047, 1), 1007);
	EXPECT_EQ(ss.sync_offset, 0);
}

TEST_F(SoundOfflineTest, SyncBeyondTheBufferCarriesOver)
{
	open(OMBREL_SOUND_TYPE_INT16);
	const_slot lead, waiting;
	lead.value = 10;
	lead.sync_at = 3000;
	waiting.value = 1;
	add(0, &lead);
	add(3, &waiting, false);
	ombrel_sound_set_sync_flag(&ss, 3, 1);
	render(2048);
	EXPECT_TRUE(waiting.calls.empty());
	EXPECT_EQ(s16(2047), 10);
	render(2048);
	ASSERT_EQ(waiting.calls.size(), 1u);
	EXPECT_EQ(waiting.calls[0].offset, 952);
	EXPECT_EQ(s16(951), 10);
	EXPECT_EQ(s16(952), 11);
	render(2048);
	EXPECT_EQ(waiting.calls.size(), 2u);
	EXPECT_EQ(waiting.calls[1].offset, 0);
	EXPECT_EQ(s16(0), 11);
}

// Slot control from inside a callback runs on the render's own (recursive) lock.
int self_stopping_callback(ombrel_sound* ss, int slot)
{
	const_callback(ss, slot);
	ombrel_sound_stop(ss, slot);
	ombrel_sound_play(ss, 2);
	return 1;
}

TEST_F(SoundOfflineTest, CallbacksMayControlSlots)
{
	open(OMBREL_SOUND_TYPE_INT16);
	const_slot first, second;
	first.value = 5;
	second.value = 6;
	ombrel_sound_set_slot_callback(&ss, 0, self_stopping_callback, &first);
	ombrel_sound_play(&ss, 0);
	add(2, &second, false);
	render(128);
	EXPECT_EQ(ombrel_sound_is_stopped(&ss, 0), 1);
	EXPECT_EQ(ombrel_sound_is_stopped(&ss, 2), 0);
	EXPECT_EQ(ss.slot_cnt, 3);
	EXPECT_EQ(second.calls.size(), 1u);   // started during the pass, after slot 0
	EXPECT_EQ(s16(127), 11);
	render(128);
	EXPECT_EQ(first.calls.size(), 1u);
	EXPECT_EQ(s16(0), 6);
	// Replacing a running slot's callback stops it.
	ombrel_sound_set_slot_callback(&ss, 2, const_callback, &first);
	EXPECT_EQ(ombrel_sound_is_stopped(&ss, 2), 1);
}

TEST_F(SoundOfflineTest, InputFollowsTheRequestCount)
{
	open(OMBREL_SOUND_TYPE_INT16);
	std::vector<int16_t> input(256 * 2, 9);
	ss.in_buffer = input.data();
	const_slot c;
	add(0, &c);
	render(256);
	EXPECT_EQ(c.calls.back().input, nullptr);
	ombrel_sound_input(&ss, 1);
	ombrel_sound_input(&ss, 1);
	ombrel_sound_input(&ss, 0);
	ombrel_sound_input_apply(&ss);
	EXPECT_EQ(ss.input_users, 1);
	render(256);
	EXPECT_EQ(c.calls.back().input, input.data());
	ombrel_sound_input(&ss, 0);
	ombrel_sound_input_apply(&ss);
	EXPECT_EQ(ss.input_users, 0);
	render(256);
	EXPECT_EQ(c.calls.back().input, nullptr);
}

TEST(SoundConvertTest, DeviceFormats)
{
	{
		float v[] = { 0.5f, -1.0f, 1.0f, 3.0f, -3.0f };
		sound_convert_float_to_s16(v, 5);
		int16_t* s = (int16_t*)v;
		int16_t expect[] = { 16384, -32768, 32767, 32767, -32768 };
		for (int i = 0; i < 5; i++) EXPECT_EQ(s[i], expect[i]) << i;
	}
	{
		float v[] = { 0.5f, -1.0f, 1.0f, 2.0f };
		sound_convert_float_to_s32(v, 4);
		int32_t* s = (int32_t*)v;
		int32_t expect[] = { 1073741824, INT32_MIN, INT32_MAX, INT32_MAX };
		for (int i = 0; i < 4; i++) EXPECT_EQ(s[i], expect[i]) << i;
	}
	{
		// The wider result overwrites the source in place.
		int32_t buf[4];
		int16_t* s = (int16_t*)buf;
		int16_t src[] = { 1, -1, 32767, -32768 };
		memcpy(s, src, sizeof(src));
		sound_convert_s16_to_s32(buf, 4);
		int32_t expect[] = { 65536, -65536, 32767 * 65536, INT32_MIN };
		for (int i = 0; i < 4; i++) EXPECT_EQ(buf[i], expect[i]) << i;
		memcpy(s, src, sizeof(src));
		sound_convert_s16_to_float(buf, 4);
		float* f = (float*)buf;
		float fexpect[] = { 1 / 32768.0f, -1 / 32768.0f, 32767 / 32768.0f, -1.0f };
		for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(f[i], fexpect[i]) << i;
	}
}

// A slot for the driver tests: writes a numbered ramp for `ramp` frames, then
// silence; keeps the latest input it was given. Runs on the audio thread, so it
// only touches preallocated memory.
struct ramp_slot
{
	int ramp = 0;
	std::atomic<int> written { 0 };
	std::atomic<int> calls { 0 };
	std::atomic<int> max_frames { 0 };
	std::atomic<int> input_blocks { 0 };   // calls that brought non-silent input
	std::vector<int16_t> input;            // copy of the first non-silent input block
};

int ramp_callback(ombrel_sound* ss, int slot)
{
	ramp_slot* r = (ramp_slot*)ss->slots[slot].user_data;
	ombrel_sound_slot& s = ss->slots[slot];
	r->calls++;
	if (s.frames > r->max_frames) r->max_frames = s.frames;
	if (s.in_buffer && ss->in_type == OMBREL_SOUND_TYPE_INT16) {
		const int16_t* in = (const int16_t*)s.in_buffer;
		int n = s.frames * ss->in_channels;
		bool any = false;
		for (int i = 0; i < n && !any; i++) any = in[i] != 0;
		if (any) {
			if (r->input_blocks == 0 && (size_t)n <= r->input.size()) {
				memcpy(r->input.data(), in, n * 2);
				r->input.resize(n);
			}
			r->input_blocks++;
		}
	}
	int ch = ss->out_channels;
	int w = r->written;
	for (int i = 0; i < s.frames; i++, w++) {
		int v = w < r->ramp ? w % 30000 + 1 : 0;
		for (int c = 0; c < ch; c++) {
			int sv = c & 1 ? -v : v;
			if (ss->out_type == OMBREL_SOUND_TYPE_FLOAT32) ((float*)s.buffer)[i * ch + c] = sv / 32768.0f;
			else ((int16_t*)s.buffer)[i * ch + c] = (int16_t)sv;
		}
	}
	r->written = w;
	return 1;
}

class SoundDriverTest : public ::testing::Test
{
protected:
	framework_scope fw;
	ombrel_sound ss {};
	ramp_slot slot;

	void SetUp() override
	{
		isolate_drivers("dummy");
		// The folders start empty; ALSA must forget a configuration an earlier
		// test of this process wrote.
		snd_config_update_free_global();
	}
	void TearDown() override { ombrel_sound_deinit(&ss); }
	void set(const char* cfg) { oprofile_apply_overrides(cfg, '|', nullptr); }
	int open(int type = 0, int channels = -1) { return ombrel_sound_init(&ss, nullptr, type, -1, channels, 0); }
	void play()
	{
		slot.input.assign(65536, 0);
		ombrel_sound_set_slot_callback(&ss, 0, ramp_callback, &slot);
		ombrel_sound_play(&ss, 0);
	}
	sound_device* dev() { return sound_get_device(&ss); }
	// Waits for the first block of captured sound. A file capture is not
	// paced: on a busy machine the capture thread may run through the whole
	// file before the output takes a block, and only silence follows. A
	// restart of the capture reads the file from its start again.
	bool wait_for_input_block()
	{
		const int tries = 30;
		for (int i = 0; i < tries; i++) {
			if (wait_for([&] { return slot.input_blocks >= 1; }, HANG_MS / tries)) return true;
			ombrel_sound_input(&ss, 0);
			ombrel_sound_input_apply(&ss);
			ombrel_sound_input(&ss, 1);
			ombrel_sound_input_apply(&ss);
		}
		return false;
	}
};

// The raw file from the first frame of the ramp on, as 16-bit samples.
std::vector<int16_t> played_ramp_s16(const std::string& path)
{
	std::string raw = read_file(path);
	std::vector<int16_t> s(raw.size() / 2);
	if (!s.empty()) memcpy(s.data(), raw.data(), s.size() * 2);
	size_t first = 0;
	while (first < s.size() && s[first] == 0) first++;
	first &= ~(size_t)1;
	return std::vector<int16_t>(s.begin() + first, s.end());
}

void expect_ramp(const std::vector<int16_t>& s, int frames, int tolerance = 0)
{
	ASSERT_GE(s.size(), (size_t)frames * 2);
	for (int i = 0; i < frames; i++) {
		int v = i % 30000 + 1;
		ASSERT_NEAR(s[i * 2], v, tolerance) << "frame " << i;
		ASSERT_NEAR(s[i * 2 + 1], -v, tolerance) << "frame " << i;
	}
}

TEST_F(SoundDriverTest, AlsaPlaysIntoAFilePlugin)
{
	write_asoundrc();
	set("audiodriver=alsa|audiodevice=ktest_out|buffer=1024");
	ASSERT_EQ(open(), 0);
	EXPECT_STREQ(ombrel_sound_get_driver_name(&ss), "alsa");
	EXPECT_STREQ(ombrel_sound_get_driver_info(&ss), "ALSA");
	EXPECT_EQ(ss.freq, 44100);
	EXPECT_EQ(ss.out_latency, 1024);
	EXPECT_EQ(ss.out_latency2, 1024);
	EXPECT_EQ(ombrel_sound_get_buffer_size(&ss), 1024);
	EXPECT_EQ(dev()->alsa_format, SOUND_ALSA_S16_LE);
	slot.ramp = 20000;
	play();
	ASSERT_TRUE(wait_for([&] { return slot.written >= 20000; }));
	EXPECT_EQ(ombrel_sound_deinit(&ss), 0);
	expect_ramp(played_ramp_s16(tmp_path("out.raw")), 20000);
	std::string log = log_text();
	size_t p = find_from(log, "Desired audio buffer size: 1024 frames\n");
	p = find_from(log, "ALSA: ktest_out\n", p);
	p = find_from(log, "ALSA HW Default rate: 44100\n", p);
	p = find_from(log, "ALSA HW Rate: 44100 frames\n", p);
	p = find_from(log, "ALSA HW Buffer size: 2048 frames\n", p);
	p = find_from(log, "ALSA SW Stop threshold: ", p);
	EXPECT_NE(p, std::string::npos) << log;
}

TEST_F(SoundDriverTest, AlsaConvertsToTheOnlyFormatTheDeviceTakes)
{
	// The device takes float only: a 16-bit stream tries 2 and 10 first, and the
	// plugin turns the floats back into the 16-bit file.
	write_asoundrc();
	set("audiodriver=alsa|audiodevice=ktest_float");
	ASSERT_EQ(open(), 0);
	EXPECT_EQ(dev()->alsa_format, SOUND_ALSA_FLOAT_LE);
	EXPECT_EQ(dev()->alsa_bytes, 4);
	slot.ramp = 5000;
	play();
	ASSERT_TRUE(wait_for([&] { return slot.written >= 5000; }));
	ombrel_sound_deinit(&ss);
	expect_ramp(played_ramp_s16(tmp_path("out.raw")), 5000, 1);
	std::string log = log_text();
	size_t p = find_from(log, "ALSA ERROR: Can't set sample format 2: ");
	p = find_from(log, "ALSA ERROR: Can't set sample format 10: ", p);
	EXPECT_NE(p, std::string::npos) << log;
	EXPECT_EQ(log.find("Can't set sample format 14"), std::string::npos);
}

TEST_F(SoundDriverTest, AlsaFloatStreamPlaysFloats)
{
	write_asoundrc();
	set("audiodriver=alsa|audiodevice=ktest_out");
	ASSERT_EQ(open(OMBREL_SOUND_TYPE_FLOAT32), 0);
	EXPECT_EQ(dev()->alsa_format, SOUND_ALSA_FLOAT_LE);
	slot.ramp = 3000;
	play();
	ASSERT_TRUE(wait_for([&] { return slot.written >= 3000; }));
	ombrel_sound_deinit(&ss);
	std::string raw = read_file(tmp_path("out.raw"));
	std::vector<float> f(raw.size() / 4);
	memcpy(f.data(), raw.data(), f.size() * 4);
	size_t first = 0;
	while (first < f.size() && f[first] == 0) first++;
	ASSERT_GE(f.size() - first, 6000u);
	for (int i = 0; i < 3000; i++) {
		ASSERT_FLOAT_EQ(f[first + i * 2], (i % 30000 + 1) / 32768.0f);
		ASSERT_FLOAT_EQ(f[first + i * 2 + 1], -(i % 30000 + 1) / 32768.0f);
	}
}

TEST_F(SoundDriverTest, AlsaTriesPulseThenDefault)
{
	write_asoundrc("pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n");
	set("audiodriver=alsa|audiodevice=ktest_missing|frequency=22050");
	ASSERT_EQ(open(), 0);
	EXPECT_EQ(ss.freq, 44100);
	std::string log = log_text();
	size_t p = find_from(log, "WARNING. Wrong sample rate 22050 (must be >= 44100). Using 44100.\n");
	p = find_from(log, "ALSA ERROR: Can't open audio device ktest_missing: ", p);
	p = find_from(log, "ALSA ERROR: Can't open audio device pulse: ", p);
	p = find_from(log, "ALSA: default\n", p);
	p = find_from(log, "ALSA HW Default rate: 44100\n", p);
	EXPECT_NE(p, std::string::npos) << log;
}

TEST_F(SoundDriverTest, BufferSizeIsKeptInRange)
{
	struct
	{
		const char* value;
		int frames;
	} cases[] = { { "buffer=5", 64 }, { "buffer=4096", 4096 }, { "buffer=1000000", 32768 } };
	for (auto& c : cases) {
		set("audiodriver=alsa|audiodevice=null");
		set(c.value);
		ombrel_sound s {};
		ASSERT_EQ(ombrel_sound_init(&s, nullptr, 0, -1, -1, 0), 0) << c.value;
		EXPECT_EQ(ombrel_sound_get_buffer_size(&s), c.frames) << c.value;
		EXPECT_EQ(s.out_latency, c.frames) << c.value;
		ombrel_sound_deinit(&s);
	}
}

TEST_F(SoundDriverTest, AllDriversFailingInOrder)
{
	isolate_drivers("kalder_bogus");
	set("audiodriver=alsa|audiodevice=ktest_missing");
	EXPECT_EQ(open(), 1);
	EXPECT_EQ(ss.initialized, 0);
	EXPECT_EQ(ss.device_specific, nullptr);
	std::string log = log_text();
	size_t p = find_from(log, "ALSA ERROR: Can't open audio device ktest_missing: ");
	p = find_from(log, "ALSA ERROR: Can't open audio device pulse: ", p);
	p = find_from(log, "ALSA ERROR: Can't open audio device default: ", p);
	p = find_from(log, "Switching to jack\n", p);
	p = find_from(log, "JACK: Server app seems not to be running!\n", p);
	p = find_from(log, "Switching to sdl\n", p);
	p = find_from(log, "SDL AUDIO ERROR: Couldn't open audio: ", p);
	p = find_from(log, "Switching to oss\n", p);
	p = find_from(log, "OSS ERROR: Can't open sound device\n", p);
	EXPECT_NE(p, std::string::npos) << log;
}

TEST_F(SoundDriverTest, JackWithoutServerFallsBackToAlsaThenSdl)
{
	isolate_drivers("disk");
	setenv("SDL_DISKAUDIOFILE", tmp_path("sdl.raw").c_str(), 1);
	set("audiodriver=jack");
	ASSERT_EQ(open(), 0);
	EXPECT_STREQ(ombrel_sound_get_driver_name(&ss), "sdl");
	std::string log = log_text();
	size_t p = find_from(log, "JACK: jack_client_open error ");
	p = find_from(log, "Switching to alsa\n", p);
	p = find_from(log, "Switching to sdl\n", p);
	EXPECT_NE(p, std::string::npos) << log;
	EXPECT_EQ(log.find("Switching to oss"), std::string::npos);
}

TEST_F(SoundDriverTest, JackStartsNoServerWhenAskedNotTo)
{
	// Servers are started from ~/.jackdrc: here a stand-in that leaves a mark.
	std::string mark = tmp_path("server_started");
	std::string script = tmp_path("fake_jackd.sh");
	ASSERT_TRUE(write_file(script, "#!/bin/sh\ntouch '" + mark + "'\nexit 1\n"));
	ASSERT_EQ(chmod(script.c_str(), 0755), 0);
	ASSERT_TRUE(write_file(test_dir() + "/home/.jackdrc", script + " -d dummy\n"));
	unsetenv("JACK_NO_START_SERVER");
	setenv("SDL_DISKAUDIOFILE", tmp_path("sdl.raw").c_str(), 1);
	isolate_drivers("disk");
	unsetenv("JACK_NO_START_SERVER");
	set("audiodriver=jack");
	ASSERT_EQ(ombrel_sound_init(&ss, nullptr, 0, -1, -1, OMBREL_SOUND_FLAG_NO_SERVER_START), 0);
	EXPECT_STREQ(ombrel_sound_get_driver_name(&ss), "sdl");
	EXPECT_FALSE(file_exists(mark)) << "a server was started";
	ombrel_sound_deinit(&ss);

	// Without the flag the library does try (the mark shows the stand-in ran).
	ASSERT_EQ(open(), 0);
	EXPECT_TRUE(file_exists(mark));
	// The environment changes only once the driver's thread, which reads it, is gone.
	ombrel_sound_deinit(&ss);
	setenv("JACK_NO_START_SERVER", "1", 1);
}

TEST_F(SoundDriverTest, OssNeedsStereo)
{
	set("audiodriver=oss");
	ASSERT_EQ(open(0, 1), 0);   // SDL's dummy driver takes the mono stream
	std::string log = log_text();
	size_t p = find_from(log, "OSS ERROR: channels must be 2\n");
	p = find_from(log, "Switching to alsa\n", p);
	EXPECT_NE(p, std::string::npos) << log;
	EXPECT_STREQ(ombrel_sound_get_driver_name(&ss), "sdl");
}

TEST_F(SoundDriverTest, SdlRendersWholeBuffersOf16BitFrames)
{
	set("audiodriver=sdl|buffer=2048");
	ASSERT_EQ(open(OMBREL_SOUND_TYPE_FLOAT32), 0);
	EXPECT_STREQ(ombrel_sound_get_driver_info(&ss), "SDL");
	EXPECT_EQ(ss.out_type, OMBREL_SOUND_TYPE_INT16);
	EXPECT_EQ(ss.in_type, OMBREL_SOUND_TYPE_INT16);
	EXPECT_EQ(g_ombrel_sdl_initialized, 1);
	play();
	ASSERT_TRUE(wait_for([&] { return slot.calls >= 2; }));
	EXPECT_EQ(slot.max_frames, 2048);   // 8192 bytes of 16-bit stereo
}

// The block is write_capture_sine's signal: every frame one of its frames (both
// channels of the same one), and long stretches in its order. A loaded machine
// may make the capture overrun (logged), which skips input between two reads,
// so the order is asked of two periods at least, not of the whole block.
void expect_sine_input(const std::vector<int16_t>& in, int channels)
{
	int frames = (int)in.size() / channels;
	ASSERT_GT(frames, 192);
	int peak = 0, wrong = 0, run = 0, longest = 0;
	for (int i = 0; i < frames; i++) {
		bool known = false;
		for (int k = 0; k < 64 && !known; k++)
			known = in[i * channels] == (int16_t)lrint(10000 * sin(2 * M_PI * k / 64)) &&
				(channels == 1 || in[i * 2 + 1] == (int16_t)lrint(10000 * cos(2 * M_PI * k / 64)));
		wrong += !known;
		for (int c = 0; c < channels; c++) peak = std::max(peak, std::abs((int)in[i * channels + c]));
		if (i + 64 < frames) {
			bool periodic = true;
			for (int c = 0; c < channels; c++) periodic = periodic && in[i * channels + c] == in[(i + 64) * channels + c];
			run = periodic ? run + 1 : 0;
			longest = std::max(longest, run);
		}
	}
	EXPECT_EQ(wrong, 0) << "frames that are not the sine's";
	EXPECT_GE(longest, 128) << "frames in the sine's order";
	EXPECT_NEAR(peak, 10000, 10);
	if (channels == 2)
		for (int i = 0; i < frames; i++) {
			double l = in[i * 2], r = in[i * 2 + 1];
			ASSERT_NEAR(l * l + r * r, 1e8, 1e6) << "frame " << i;
		}
}

TEST_F(SoundDriverTest, AlsaCaptureReachesTheSlotAndSwitchesByCount)
{
	write_asoundrc();
	write_capture_sine(CAPTURE_FRAMES);
	set("audiodriver=alsa|audiodevice=null|audiodevice_in=ktest_in|buffer=1024");
	ASSERT_EQ(open(), 0);
	play();
	ombrel_sound_input(&ss, 1);
	ombrel_sound_input_apply(&ss);
	EXPECT_EQ(dev()->capture_running, 1);
	EXPECT_EQ(dev()->in_ring_frames, 8192u);
	ASSERT_TRUE(wait_for_input_block());
	EXPECT_EQ(ss.in_channels, 2);
	EXPECT_EQ(slot.input.size(), 1024u * 2);
	expect_sine_input(slot.input, 2);
	// Two on, one off: still on; the last off stops the capture.
	ombrel_sound_input(&ss, 1);
	ombrel_sound_input(&ss, 0);
	ombrel_sound_input_apply(&ss);
	EXPECT_EQ(dev()->capture_running, 1);
	ombrel_sound_input(&ss, 0);
	ombrel_sound_input_apply(&ss);
	EXPECT_EQ(dev()->capture_running, 0);
	EXPECT_EQ(dev()->alsa_capture, nullptr);
	int calls = slot.calls;
	ASSERT_TRUE(wait_for([&] { return slot.calls > calls + 2; }));
	std::string log = log_text();
	EXPECT_NE(log.find("ALSA INPUT: ktest_in\n"), std::string::npos) << log;
}

TEST_F(SoundDriverTest, AlsaCaptureFallsBackToMono)
{
	write_asoundrc();
	write_capture_sine(CAPTURE_FRAMES, 1);
	set("audiodriver=alsa|audiodevice=null|audiodevice_in=ktest_mono_in|buffer=512");
	ASSERT_EQ(open(), 0);
	play();
	ombrel_sound_input(&ss, 1);
	ombrel_sound_input_apply(&ss);
	ASSERT_EQ(dev()->capture_running, 1);
	EXPECT_EQ(ss.in_channels, 1);
	ASSERT_TRUE(wait_for_input_block());
	EXPECT_EQ(slot.input.size(), 512u);
	expect_sine_input(slot.input, 1);
	EXPECT_NE(log_text().find("ALSA INPUT ERROR: Can't set channel count 2: "), std::string::npos);
}

TEST_F(SoundDriverTest, SdlTakesInputFromAlsaCapture)
{
	write_asoundrc();
	write_capture_sine(CAPTURE_FRAMES);
	set("audiodriver=sdl|audiodevice_in=ktest_in");
	ASSERT_EQ(open(), 0);
	ASSERT_STREQ(ombrel_sound_get_driver_name(&ss), "sdl");
	play();
	ombrel_sound_input(&ss, 1);
	ombrel_sound_input_apply(&ss);
	EXPECT_EQ(dev()->capture_running, 1);
	ASSERT_TRUE(wait_for_input_block());
	expect_sine_input(slot.input, 2);
	EXPECT_NE(log_text().find("ALSA INPUT: ktest_in\n"), std::string::npos);
}

TEST_F(SoundDriverTest, DeviceListsWithoutCards)
{
	char** names = (char**)1;
	char** infos = (char**)1;
	EXPECT_EQ(ombrel_sound_get_devices("alsa", &names, &infos, 0), 0);
	EXPECT_EQ(names, nullptr);
	EXPECT_EQ(infos, nullptr);
	EXPECT_EQ(ombrel_sound_get_devices("JACK", &names, &infos, 1), 0);
	EXPECT_EQ(ombrel_sound_get_devices("oss", &names, &infos, 0), 0);
	EXPECT_EQ(ombrel_sound_get_devices(nullptr, &names, &infos, 0), 0);
	EXPECT_EQ(ombrel_sound_get_devices("pulse", &names, &infos, 0), 0);
}

// The sound test tool, run as its own process.
std::string tool_path()
{
	std::string bin = KALDER_BIN;
	return bin.substr(0, bin.rfind('/')) + "/soundtest";
}

struct sine_stats
{
	int frames = 0;      // from the first to the last non-zero frame
	double freq = 0;     // sox's rough frequency
	double rms = 0;
};

// Trims the silence around the played sine (a device keeps running before the
// slot starts and after it ends) and asks sox for its statistics.
sine_stats analyse_s16_stereo(const std::string& path, int rate)
{
	sine_stats st;
	std::string raw = read_file(path);
	size_t frames = raw.size() / 4;
	const int16_t* s = (const int16_t*)raw.data();
	size_t first = 0, last = frames;
	while (first < frames && s[first * 2] == 0 && s[first * 2 + 1] == 0) first++;
	while (last > first && s[(last - 1) * 2] == 0 && s[(last - 1) * 2 + 1] == 0) last--;
	st.frames = (int)(last - first);
	std::string trimmed = tmp_path("trimmed.raw");
	write_file(trimmed, raw.substr(first * 4, (last - first) * 4));
	std::string out;
	run_shell("sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c 2 '" + trimmed + "' -n remix 1 stat", &out);
	size_t p = out.find("Rough   frequency:");
	if (p != std::string::npos) st.freq = atof(out.c_str() + p + 18);
	p = out.find("RMS     amplitude:");
	if (p != std::string::npos) st.rms = atof(out.c_str() + p + 18);
	return st;
}

void expect_sine(const sine_stats& st, int frames)
{
	EXPECT_NEAR(st.frames, frames, 2);
	EXPECT_NEAR(st.freq, 440, 440 * 0.02);
	EXPECT_NEAR(st.rms, 0.5 / sqrt(2.0), 0.01);
}

TEST(SoundThreadTest, StopGivesUpOnAThreadThatDoesNotEnd)
{
	framework_scope fw;
	// Stands for a device stuck in a blocking write: it never looks at the request.
	othread th;
	memset(&th, 0, sizeof(th));
	ASSERT_EQ(othread_create(&th, [](void*) {
		for (;;) {
			timespec t = { 0, 10 * 1000 * 1000 };
			nanosleep(&t, nullptr);   // a cancellation point, as a device's write is
		}
	}, nullptr, 0), 0);
	int32_t stop = 0;
	uint32_t t0 = otime_ms();
	EXPECT_FALSE(device_sound_stop_thread(&th, &stop, "output"));
	uint32_t waited = otime_ms() - t0;
	EXPECT_GE(waited, (uint32_t)SOUND_STOP_WAIT_MS - 100);
	EXPECT_LT(waited, (uint32_t)HANG_MS);   // it gave up rather than waiting on
	EXPECT_TRUE(othread_is_empty(&th));
	EXPECT_NE(log_text().find("SOUND: the output thread did not end within"), std::string::npos);

	// A thread that ends when asked is joined.
	static int32_t stop2;
	stop2 = 0;
	ASSERT_EQ(othread_create(&th, [](void*) {
		while (!std::atomic_ref<int32_t>(stop2).load()) otime_sleep(1);
	}, nullptr, 0), 0);
	EXPECT_TRUE(device_sound_stop_thread(&th, &stop2, "output"));
	EXPECT_EQ(stop2, 0);
}

TEST(SoundToolTest, PlaysTwoSecondsThroughAlsa)
{
	write_asoundrc();
	std::string out;
	int r = run_shell("JACK_NO_START_SERVER=1 '" + tool_path() + "' 2 -cfg 'audiodriver=alsa|audiodevice=ktest_out'", &out);
	ASSERT_EQ(r, 0) << out;
	EXPECT_NE(out.find("driver=alsa rate=44100 buffer=2048 callbacks="), std::string::npos) << out;
	EXPECT_NE(out.find(" frames=88200\n"), std::string::npos) << out;
	expect_sine(analyse_s16_stereo(tmp_path("out.raw"), 44100), 88200);
}

TEST(SoundToolTest, PlaysThroughOssIntoAFifo)
{
	std::string fifo = tmp_path("dsp");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	std::string out;
	// The reader drains the FIFO until the tool closes it.
	int r = run_shell("cat '" + fifo + "' > '" + tmp_path("oss.raw") + "' & reader=$!; '" + tool_path() +
			"' 1 -cfg 'audiodriver=oss|audiodevice=" + fifo + "'; rc=$?; wait $reader; exit $rc",
		&out);
	ASSERT_EQ(r, 0) << out;
	EXPECT_NE(out.find("driver=oss rate=44100"), std::string::npos) << out;
	expect_sine(analyse_s16_stereo(tmp_path("oss.raw"), 44100), 44100);
}

TEST(SoundToolTest, PlaysThroughSdlDiskDriver)
{
	std::string out;
	int r = run_shell("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + tmp_path("sdl.raw") + "' '" + tool_path() +
			"' 1 -cfg 'audiodriver=sdl|frequency=48000'",
		&out);
	ASSERT_EQ(r, 0) << out;
	EXPECT_NE(out.find("driver=sdl rate=48000"), std::string::npos) << out;
	expect_sine(analyse_s16_stereo(tmp_path("sdl.raw"), 48000), 48000);
}

TEST(SoundToolTest, NoDriverEndsWithStatusOne)
{
	std::string out;
	int r = run_shell("JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=kalder_none_$$ SDL_AUDIODRIVER=kalder_bogus '" +
			tool_path() + "' 1",
		&out);
	EXPECT_EQ(r, 1) << out;
	EXPECT_EQ(out.find("driver="), std::string::npos) << out;
}

TEST(SoundToolTest, BinariesDoNotLinkJack)
{
	for (const std::string& bin : { std::string(KALDER_BIN), tool_path() }) {
		std::string out;
		ASSERT_EQ(run_shell("ldd '" + bin + "'", &out), 0) << out;
		EXPECT_NE(out.find("libasound"), std::string::npos) << out;
		EXPECT_EQ(out.find("libjack"), std::string::npos) << bin << "\n" << out;
	}
}
}
