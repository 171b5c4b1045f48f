// JACK MIDI against a real server: each test starts its own `jackd -d dummy`
// under a unique name. The fixture plays the JACK sound driver (its period times
// are set exactly, 500 ticks per 480-frame period at 48000 Hz) and a second JACK
// client "peer" sends to and records from the MIDI client's ports.
#include "base/jack_api.h"
#include "base/midi.h"
#include "base/midi_device.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include "support/jack_server.h"
#include "support/test_env.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kFrames = 480;
constexpr int kRate = 48000;
constexpr uint32_t kTicksPerPeriod = 500;
constexpr uint32_t kBaseTime = 1000000;
constexpr int32_t kLatencyFrames = 96;   // 100 ticks

struct received
{
	uint32_t period;   // our period counter when the peer saw it
	uint32_t offset;
	std::vector<uint8_t> bytes;
};

struct peer_record
{
	uint32_t period;
	uint32_t offset;
	uint32_t size;
	uint8_t bytes[16];
};

// Shared between the test thread and the two process threads.
struct jack_world
{
	ombrel_sound ss;
	sound_device dev;
	ombrel_midi_client midi;
	std::atomic<uint32_t> period {0};   // periods our process callback has finished
	std::atomic<bool> run_hook {false};
	std::atomic<bool> run_midi {true};
	void (*hook)(jack_world* w) = nullptr;   // the "render": called inside our period

	jack_client_t* peer = nullptr;
	jack_port_t* peer_out = nullptr;
	jack_port_t* peer_in = nullptr;
	std::atomic<int> peer_send_offset {-1};   // frame of a note-on to send once
	// Written by the peer's process thread only; published by the count.
	peer_record peer_got[64];
	std::atomic<int> peer_count {0};

	// What the hook saw.
	std::vector<ombrel_midi_event> got;
	std::vector<std::vector<uint8_t>> got_bytes;
	std::vector<uint32_t> got_period_time;
};

jack_world* g_world;

int our_process(jack_nframes_t frames, void* arg)
{
	jack_world* w = (jack_world*)arg;
	w->dev.jack_period_frames = frames;
	w->dev.jack_period_time = kBaseTime + w->period.load() * kTicksPerPeriod;
	omutex_lock(&w->ss.mutex);   // the process callback holds the stream mutex for the whole period
	if (w->run_hook.load() && w->hook) w->hook(w);
	if (w->run_midi.load() && w->dev.jack_midi_process) w->dev.jack_midi_process(&w->ss, frames);
	omutex_unlock(&w->ss.mutex);
	w->dev.jack_period_frames = 0;
	w->period.fetch_add(1);
	return 0;
}

int peer_process(jack_nframes_t frames, void* arg)
{
	jack_world* w = (jack_world*)arg;
	void* out = ojack_port_get_buffer(w->peer_out, frames);
	ojack_midi_clear_buffer(out);
	int off = w->peer_send_offset.exchange(-1);
	if (off >= 0) {
		const uint8_t note[3] = {0x90, 60, 100};
		ojack_midi_event_write(out, (jack_nframes_t)off, note, 3);
	}
	void* in = ojack_port_get_buffer(w->peer_in, frames);
	uint32_t n = ojack_midi_get_event_count(in);
	for (uint32_t i = 0; i < n; i++) {
		jack_midi_event_t ev;
		int k = w->peer_count.load();
		if (k == 64 || ojack_midi_event_get(&ev, in, i) != 0) continue;
		peer_record& r = w->peer_got[k];
		r.period = w->period.load();
		r.offset = ev.time;
		r.size = (uint32_t)std::min<size_t>(ev.size, sizeof(r.bytes));
		memcpy(r.bytes, ev.buffer, r.size);
		w->peer_count.store(k + 1);
	}
	return 0;
}

struct JackMidiTest : testing::Test
{
	jack_server server;
	framework_scope* fw = nullptr;
	jack_world* w = nullptr;

	void SetUp() override
	{
		ASSERT_EQ(ojack_load(), 0) << "the JACK library (libjack) is a dependency: run tools/install-deps.sh";
		// In step with its clients, the server waits for a late one instead of
		// dropping its period's output: a busy machine must not lose a message.
		ASSERT_TRUE(server.start(kRate, kFrames, true, 10000)) << read_file(tmp_path("jackd.log"));

		fw = new framework_scope();
		w = new jack_world();
		g_world = w;
		w->ss.initialized = 1;
		w->ss.driver = OMBREL_SOUND_DRIVER_JACK;
		w->ss.freq = kRate;
		w->ss.out_latency = kLatencyFrames;
		w->ss.out_latency2 = kLatencyFrames;
		omutex_init(&w->ss.mutex, 0);
		w->ss.device_specific = &w->dev;

		jack_status_t status;
		testing::internal::CaptureStdout();
		bool up = wait_for(
			[&] {
			w->dev.jack_client = ojack_client_open("Kalder", JackNoStartServer, &status);
				return w->dev.jack_client != nullptr;
			});
		testing::internal::GetCapturedStdout();
		ASSERT_TRUE(up) << "jackd did not come up";
		ASSERT_EQ((int)ojack_get_sample_rate(w->dev.jack_client), kRate);
		ojack_set_process_callback(w->dev.jack_client, our_process, w);
		testing::internal::CaptureStdout();
		wait_for([&] {
			w->peer = ojack_client_open("peer", JackNoStartServer, &status);
			return w->peer != nullptr;
		});
		testing::internal::GetCapturedStdout();
		ASSERT_NE(w->peer, nullptr);
		w->peer_out = ojack_port_register(w->peer, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
		w->peer_in = ojack_port_register(w->peer, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
		ojack_set_process_callback(w->peer, peer_process, w);
		ASSERT_EQ(ojack_activate(w->dev.jack_client), 0);
		ASSERT_EQ(ojack_activate(w->peer), 0);
		ASSERT_EQ(ombrel_midi_client_open(&w->midi, nullptr, &w->ss, "Kalder", 0), 0);
	}

	void TearDown() override
	{
		if (w) {
			ombrel_midi_client_close(&w->midi);
			if (w->peer) ojack_client_close(w->peer);
			if (w->dev.jack_client) ojack_client_close(w->dev.jack_client);
			omutex_destroy(&w->ss.mutex);
			delete w;
			g_world = nullptr;
		}
		delete fw;
		server.stop();
	}

	// Runs the hook in the next whole period of ours and waits until it ran.
	void run_hook_once(void (*hook)(jack_world*))
	{
		w->hook = hook;
		w->run_hook.store(true);
		uint32_t p = w->period.load();
		ASSERT_TRUE(wait_for([&] { return w->period.load() >= p + 2; }));
		w->run_hook.store(false);
	}

	// Connections show in a client's view of the graph only from a later period.
	void connect(const char* from, const char* to)
	{
		ASSERT_EQ(ojack_connect(w->peer, from, to), 0) << from << " -> " << to;
		jack_port_t* dst = ojack_port_by_name(w->peer, to);
		ASSERT_NE(dst, nullptr);
		ASSERT_TRUE(wait_for([&] { return ojack_port_connected(dst) > 0; }));
		uint32_t p = w->period.load();
		ASSERT_TRUE(wait_for([&] { return w->period.load() >= p + 2; }));
	}

	std::vector<received> peer_received()
	{
		std::vector<received> r;
		int n = w->peer_count.load();
		for (int i = 0; i < n; i++) {
			const peer_record& p = w->peer_got[i];
			r.push_back({p.period, p.offset, std::vector<uint8_t>(p.bytes, p.bytes + p.size)});
		}
		return r;
	}
};

// The hook of the receive test: drains port 0 and notes what came.
void drain_port0(jack_world* w)
{
	for (ombrel_midi_event* e; (e = ombrel_midi_client_get_event(&w->midi, 0)) != nullptr;) {
		w->got.push_back(*e);
		w->got_bytes.emplace_back(e->data, e->data + e->size);
		w->got_period_time.push_back(w->dev.jack_period_time);
		ombrel_midi_client_next_event(&w->midi, 0);
	}
}

}  // namespace

TEST_F(JackMidiTest, ANoteFromOutsideArrivesWithItsBytesAndPeriodStamp)
{
	ASSERT_EQ(ombrel_midi_client_open_port(&w->midi, "Keyboard1", "", OMBREL_MIDI_PORT_FLAG_INPUT), 0);
	EXPECT_FALSE(w->midi.ports[0]->flags & OMBREL_MIDI_PORT_FLAG_NO_DEVICE);
	ASSERT_NO_FATAL_FAILURE(connect("peer:out", "Kalder:Keyboard1"));
	w->hook = drain_port0;
	w->run_hook.store(true);
	uint32_t p = w->period.load();
	ASSERT_TRUE(wait_for([&] { return w->period.load() >= p + 3; }));
	w->peer_send_offset.store(100);
	ASSERT_TRUE(wait_for([&] {
		omutex_lock(&w->ss.mutex);
		bool any = !w->got.empty();
		omutex_unlock(&w->ss.mutex);
		return any;
	}));
	p = w->period.load();
	ASSERT_TRUE(wait_for([&] { return w->period.load() >= p + 3; }));
	w->run_hook.store(false);
	omutex_lock(&w->ss.mutex);
	ASSERT_EQ(w->got.size(), 1u);
	EXPECT_EQ(w->got_bytes[0], (std::vector<uint8_t> {0x90, 60, 100}));
	// Period time + offset 100 frames (104 ticks) - both latencies (2 x 100 ticks).
	EXPECT_EQ(w->got[0].time, w->got_period_time[0] + 104 - 200);
	omutex_unlock(&w->ss.mutex);
	EXPECT_NE(w->midi.last_receive_time, 0u);

	// Outside the process callback nothing can be read.
	testing::internal::CaptureStdout();
	EXPECT_EQ(ombrel_midi_client_get_event(&w->midi, 0), nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "JACK: can't receive MIDI events outside of the sound callback.\n");
}

TEST_F(JackMidiTest, SentMessagesArriveInTimeOrderAtTheirOffsetsAndLaterOnesWait)
{
	ASSERT_EQ(ombrel_midi_client_open_port(&w->midi, "out1", "", OMBREL_MIDI_PORT_FLAG_OUTPUT), 0);
	ASSERT_NO_FATAL_FAILURE(connect("Kalder:out1", "peer:in"));
	uint32_t p = w->period.load();
	ASSERT_TRUE(wait_for([&] { return w->period.load() >= p + 3; }));
	run_hook_once([](jack_world* w) {
		if (w->got_period_time.size()) return;
		w->got_period_time.push_back(w->dev.jack_period_time);
		uint32_t P = w->dev.jack_period_time;
		// Scheduled at time + 2 x latency (200 ticks); a period spans 500 ticks.
		uint8_t a[3] = {0x90, 1, 1}, b[3] = {0x90, 2, 2}, c[3] = {0x90, 3, 3};
		ombrel_midi_event later {P + 1000, 3, c};   // two periods on, at 200 ticks = 192 frames
		ombrel_midi_event second {P + 50, 3, a};    // 250 ticks = 240 frames
		ombrel_midi_event first {P + 20, 3, b};     // 220 ticks = 211 frames
		ombrel_midi_client_send_event(&w->midi, 0, &later);
		ombrel_midi_client_send_event(&w->midi, 0, &second);
		ombrel_midi_client_send_event(&w->midi, 0, &first);
	});
	ASSERT_TRUE(wait_for([&] { return peer_received().size() >= 3; })) << "got " << peer_received().size() << " period " << w->period.load() << " sent " << w->got_period_time.size();
	p = w->period.load();
	ASSERT_TRUE(wait_for([&] { return w->period.load() >= p + 3; }));
	std::vector<received> got = peer_received();
	ASSERT_EQ(got.size(), 3u) << "each message once: buffers are cleared after use";
	EXPECT_EQ(got[0].bytes, (std::vector<uint8_t> {0x90, 2, 2}));
	EXPECT_EQ(got[0].offset, 211u);
	EXPECT_EQ(got[1].bytes, (std::vector<uint8_t> {0x90, 1, 1}));
	EXPECT_EQ(got[1].offset, 240u);
	EXPECT_EQ(got[0].period, got[1].period);
	EXPECT_EQ(got[2].bytes, (std::vector<uint8_t> {0x90, 3, 3}));
	EXPECT_EQ(got[2].offset, 192u);
	EXPECT_EQ(got[2].period, got[0].period + 2);
}

TEST_F(JackMidiTest, EachMessageIsAnEventOfItsOwn)
{
	ASSERT_EQ(ombrel_midi_client_open_port(&w->midi, "out1", "", OMBREL_MIDI_PORT_FLAG_OUTPUT), 0);
	ASSERT_NO_FATAL_FAILURE(connect("Kalder:out1", "peer:in"));
	run_hook_once([](jack_world* w) {
		if (w->got_period_time.size()) return;
		w->got_period_time.push_back(w->dev.jack_period_time);
		uint32_t P = w->dev.jack_period_time;
		// Controller 7 with its LSB (controller 39) in one send, then 39 alone.
		uint8_t both[6] = {0xB0, 7, 100, 0xB0, 39, 5}, lsb[3] = {0xB0, 39, 6};
		ombrel_midi_event a {P + 20, 6, both}, b {P + 30, 3, lsb};
		ombrel_midi_client_send_event(&w->midi, 0, &a);
		ombrel_midi_client_send_event(&w->midi, 0, &b);
	});
	ASSERT_TRUE(wait_for([&] { return peer_received().size() >= 3; })) << "got " << peer_received().size();
	std::vector<received> got = peer_received();
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0].bytes, (std::vector<uint8_t> {0xB0, 7, 100}));
	EXPECT_EQ(got[1].bytes, (std::vector<uint8_t> {0xB0, 39, 5}));
	EXPECT_EQ(got[2].bytes, (std::vector<uint8_t> {0xB0, 39, 6}));
}

TEST_F(JackMidiTest, OutputQueueRefusesWhatDoesNotFitAndSurvivesPortClosing)
{
	ASSERT_EQ(ombrel_midi_client_open_port(&w->midi, "out1", "", OMBREL_MIDI_PORT_FLAG_OUTPUT), 0);
	ASSERT_EQ(ombrel_midi_client_open_port(&w->midi, "out2", "", OMBREL_MIDI_PORT_FLAG_OUTPUT), 1);
	ASSERT_NO_FATAL_FAILURE(connect("Kalder:out2", "peer:in"));
	// With the output step held, sends from here only fill the queue.
	w->run_midi.store(false);
	uint32_t far = kBaseTime + (w->period.load() + 1000) * kTicksPerPeriod;
	uint8_t note[3] = {0x90, 9, 9};
	for (int i = 0; i < 2046; i++) {
		ombrel_midi_event e {far, 3, note};
		ASSERT_EQ(ombrel_midi_client_send_event(&w->midi, 0, &e), 0) << i;
	}
	ombrel_midi_event soon {0, 3, note};   // long due: placed at offset 0
	ASSERT_EQ(ombrel_midi_client_send_event(&w->midi, 1, &soon), 0);
	EXPECT_EQ(ombrel_midi_client_send_event(&w->midi, 1, &soon), -1) << "2048th message";
	static uint8_t big[32768];
	big[0] = 0xF0;
	ombrel_midi_event huge {0, 32768, big};
	EXPECT_EQ(ombrel_midi_client_send_event(&w->midi, 1, &huge), -1);

	// Closing the port drops its queued messages; the rest still goes out.
	EXPECT_EQ(ombrel_midi_client_close_port(&w->midi, 0), 0);
	w->run_midi.store(true);
	// The server's log tells whether a late period lost the message.
	ASSERT_TRUE(wait_for([&] { return peer_received().size() >= 1; })) << read_file(tmp_path("jackd.log"));
	std::vector<received> got = peer_received();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].offset, 0u);
	EXPECT_EQ(got[0].bytes, (std::vector<uint8_t> {0x90, 9, 9}));

	// Queued bytes are never overwritten: 32767 bytes at most wait.
	w->run_midi.store(false);
	uint32_t p = w->period.load();
	ASSERT_TRUE(wait_for([&] { return w->period.load() >= p + 2; }));
	ombrel_midi_event chunk {far, 4096, big};
	int accepted = 0;
	while (accepted < 10 && ombrel_midi_client_send_event(&w->midi, 1, &chunk) == 0) accepted++;
	EXPECT_LE(accepted * 4096, 32767);
	EXPECT_GE(accepted, 6) << "at most one wrapped tail is lost";
	EXPECT_EQ(ombrel_midi_client_send_event(&w->midi, 1, &chunk), -1);
	w->run_midi.store(true);
}

TEST_F(JackMidiTest, InputConnectionsAreSavedAtCloseAndRestoredAtOpen)
{
	const char* file = "2:/.ombrel_jackmidi_Kalder_Keyboard2";
	ASSERT_EQ(ombrel_midi_client_open_port(&w->midi, "Keyboard2", "", OMBREL_MIDI_PORT_FLAG_INPUT), 0);
	ASSERT_NO_FATAL_FAILURE(connect("peer:out", "Kalder:Keyboard2"));
	EXPECT_EQ(ombrel_midi_client_close_port(&w->midi, 0), 0);
	char* real = ofs_make_filename(file, 1);
	std::string path = real;
	omem_free(real);
	EXPECT_EQ(read_file(path), std::string("peer:out", 9));

	testing::internal::CaptureStdout();
	ASSERT_EQ(ombrel_midi_client_open_port(&w->midi, "Keyboard2", "", OMBREL_MIDI_PORT_FLAG_INPUT), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		"JACK: restoring previous connection peer:out -> Kalder:Keyboard2 ...\n");
	jack_port_t* ours = ojack_port_by_name(w->peer, "Kalder:Keyboard2");
	ASSERT_NE(ours, nullptr);
	EXPECT_TRUE(wait_for([&] { return ojack_port_connected(ours) == 1; }));

	ASSERT_EQ(ojack_disconnect(w->peer, "peer:out", "Kalder:Keyboard2"), 0);
	ASSERT_TRUE(wait_for([&] { return ojack_port_connected(ours) == 0; }));
	EXPECT_EQ(ombrel_midi_client_close_port(&w->midi, 0), 0);
	EXPECT_FALSE(file_exists(path)) << "no connections: no file";

	// A name that would leave the configuration directory keeps no file.
	ASSERT_EQ(ombrel_midi_client_open_port(&w->midi, "../x", "", OMBREL_MIDI_PORT_FLAG_INPUT), 0);
	ASSERT_NO_FATAL_FAILURE(connect("peer:out", "Kalder:../x"));
	EXPECT_EQ(ombrel_midi_client_close_port(&w->midi, 0), 0);
	real = ofs_make_filename("2:/", 1);
	std::string conf = real;
	omem_free(real);
	EXPECT_FALSE(file_exists(conf + "../x"));
	EXPECT_FALSE(file_exists(conf + ".ombrel_jackmidi_Kalder_../x"));
}

TEST_F(JackMidiTest, DevicesAreTheServersMidiPortsByDirection)
{
	struct Case
	{
		uint32_t flags;
		bool out, in;
	} cases[] = {{OMBREL_MIDI_DEVICES_SOURCES, true, false}, {OMBREL_MIDI_DEVICES_DESTINATIONS, false, true},
		{3, true, true}};
	for (const Case& c : cases) {
		char** names = nullptr;
		int n = ombrel_midi_client_get_devices(&w->midi, &names, c.flags);
		bool out = false, in = false;
		for (int i = 0; i < n; i++) {
			out = out || strcmp(names[i], "peer:out") == 0;
			in = in || strcmp(names[i], "peer:in") == 0;
			omem_free(names[i]);
		}
		omem_free(names);
		EXPECT_EQ(out, c.out) << c.flags;
		EXPECT_EQ(in, c.in) << c.flags;
	}
}
