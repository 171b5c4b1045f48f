/*
 * Covers several MIDI pieces. The input ring copies each message's bytes into a fixed byte buffer
 * and queues an event pointing at them, read with get and consumed with next. Other tests cover
 * conversion between ALSA queue ticks and real time, the client's failure paths with no sequencer
 * or no JACK stream, and the 64-slot port table of a client on an inert JACK stream. The last test
 * covers the time sort of the JACK output queue, and client tests capture stdout to check what the
 * code prints.
 */
#include "base/midi.h"
#include "base/midi_device.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/sound.h"
#include "base/sound_device.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <cstring>

namespace {

struct MidiRingTest : testing::Test
{
	midi_in_ring ring;
	void SetUp() override
	{
		omem_global_init();
		ASSERT_EQ(midi_in_ring_init(&ring, "MidiRingTest"), 0);
	}
	void TearDown() override
	{
		midi_in_ring_deinit(&ring);
		omem_global_deinit();
	}
};

const uint8_t kNoteOn[3] = {0x90, 60, 100};

}  // namespace

TEST_F(MidiRingTest, MessagesComeOutInOrderWithTheirBytesAndTimes)
{
	EXPECT_EQ(midi_in_ring_get(&ring), nullptr);
	const uint8_t sysex[6] = {0xF0, 1, 2, 3, 4, 0xF7};
	ASSERT_EQ(midi_in_ring_put(&ring, 100, kNoteOn, 3), 0);
	ASSERT_EQ(midi_in_ring_put(&ring, 200, sysex, 6), 0);
	ombrel_midi_event* e = midi_in_ring_get(&ring);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->time, 100u);
	ASSERT_EQ(e->size, 3);
	EXPECT_EQ(memcmp(e->data, kNoteOn, 3), 0);
	EXPECT_EQ(midi_in_ring_get(&ring), e) << "get does not consume";
	midi_in_ring_next(&ring);
	e = midi_in_ring_get(&ring);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->time, 200u);
	ASSERT_EQ(e->size, 6);
	EXPECT_EQ(memcmp(e->data, sysex, 6), 0);
	midi_in_ring_next(&ring);
	EXPECT_EQ(midi_in_ring_get(&ring), nullptr);
	midi_in_ring_next(&ring);   // nothing to consume: harmless
	EXPECT_EQ(midi_in_ring_get(&ring), nullptr);
}

TEST_F(MidiRingTest, AMessageCrossingTheEndIsStoredAtTheStart)
{
	// Fill up to 1 byte before the end, consuming as we go so space stays free.
	uint8_t big[255];
	memset(big, 0x42, sizeof(big));
	uint32_t stored = 0;
	// Each 255-byte message is consumed at once, so only the byte offset advances: 128 puts bring
	// it to 32640.
	while (stored + 255 <= MIDI_RING_BYTES - 1) {
		ASSERT_EQ(midi_in_ring_put(&ring, 0, big, 255), 0);
		midi_in_ring_next(&ring);
		stored += 255;
	}
	// 32640 bytes used; 128 left before the end: fill to exactly 2 left.
	uint32_t left = MIDI_RING_BYTES - stored;
	// Leaves 2 bytes at the end, too few for a 3-byte message.
	ASSERT_EQ(midi_in_ring_put(&ring, 0, big, (int)(left - 2)), 0);
	midi_in_ring_next(&ring);
	// The note is not split across the end, so it goes to offset 0, which is free because
	// everything before was consumed.
	ASSERT_EQ(midi_in_ring_put(&ring, 7, kNoteOn, 3), 0);
	ombrel_midi_event* e = midi_in_ring_get(&ring);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->data, ring.data) << "placed at the ring's start";
	EXPECT_EQ(memcmp(e->data, kNoteOn, 3), 0);
	EXPECT_EQ(e->time, 7u);
}

TEST_F(MidiRingTest, FullQueueOrFullBytesDropTheNewMessage)
{
	// Times 0 to 2046 mark each message so the read-back order can be checked.
	for (int i = 0; i < 2047; i++) ASSERT_EQ(midi_in_ring_put(&ring, (uint32_t)i, kNoteOn, 3), 0) << i;
	EXPECT_EQ(midi_in_ring_put(&ring, 9999, kNoteOn, 3), -1) << "the 2048th is dropped";
	for (int i = 0; i < 2047; i++) {
		ombrel_midi_event* e = midi_in_ring_get(&ring);
		ASSERT_NE(e, nullptr);
		ASSERT_EQ(e->time, (uint32_t)i);
		midi_in_ring_next(&ring);
	}
	EXPECT_EQ(midi_in_ring_get(&ring), nullptr);

	// Unread bytes are never overwritten: 32767 bytes at most are held.
	static uint8_t chunk[8191];
	memset(chunk, 0xF0, sizeof(chunk));
	midi_in_ring fresh;
	ASSERT_EQ(midi_in_ring_init(&fresh, "MidiRingTest"), 0);
	for (int i = 0; i < 3; i++) ASSERT_EQ(midi_in_ring_put(&fresh, 0, chunk, 8191), 0);
	// Three puts hold 24573 bytes; 8195 more would make 32768, one past the limit, while 8191
	// reach 32764, after which 4 more again make 32768.
	EXPECT_EQ(midi_in_ring_put(&fresh, 0, chunk, 8195), -1);
	EXPECT_EQ(midi_in_ring_put(&fresh, 0, chunk, 8191), 0);   // 32764 of 32767
	EXPECT_EQ(midi_in_ring_put(&fresh, 0, chunk, 4), -1);
	// Consuming the first chunk frees bytes 0 to 8190 while 4 bytes remain at the end.
	midi_in_ring_next(&fresh);
	// The next message crosses the end and goes to the start, where it must stop
	// short of the oldest unread byte at 8191.
	EXPECT_EQ(midi_in_ring_put(&fresh, 0, chunk, 8191), -1);
	// 8191 bytes at the start would end right before byte 8191 yet are refused, so one byte must
	// stay free before the oldest unread byte, as with the 32767 limit.
	EXPECT_EQ(midi_in_ring_put(&fresh, 0, chunk, 8190), 0);
	midi_in_ring_deinit(&fresh);
}

TEST(MidiAlsaTimeTest, TicksBecomeQueueRealTimeAndBack)
{
	struct Case
	{
		// The cases imply 50000 ticks a second: 125000 ticks are 2.5 s and 49999 ticks are
		// 999980000 ns.
		uint32_t ticks, sec, nsec;
	} cases[] = {{0, 0, 0}, {125000, 2, 500000000}, {49999, 0, 999980000}, {50000, 1, 0}};
	for (const Case& c : cases) {
		// Preset to 99 so zeros in the results show the outputs were written.
		uint32_t sec = 99, nsec = 99;
		midi_alsa_ticks_to_real(c.ticks, &sec, &nsec);
		EXPECT_EQ(sec, c.sec) << c.ticks;
		EXPECT_EQ(nsec, c.nsec) << c.ticks;
		// real_to_ticks adds the converted time to its first argument; the wrap check adds 20000 *
		// 32 ns, 32 ticks, to 0xFFFFFFF0, which gives 16.
		EXPECT_EQ(midi_alsa_real_to_ticks(1000, c.sec, c.nsec), 1000 + c.ticks);
	}
	// Stamps wrap with the tick counter.
	EXPECT_EQ(midi_alsa_real_to_ticks(0xFFFFFFF0u, 0, 20000 * 32), 16u);
}

TEST(MidiClientTest, WithoutASequencerTheClientFailsCleanly)
{
	framework_scope fw;
	ombrel_midi_client c;
	testing::internal::CaptureStdout();
	int r = ombrel_midi_client_open(&c, nullptr, nullptr, "Kalder", OMBREL_MIDI_CLIENT_FLAG_LOCK);
	std::string out = testing::internal::GetCapturedStdout();
	// A working sequencer cannot show the failure path, so the client is closed and the test
	// skipped.
	if (r == 0) {
		ombrel_midi_client_close(&c);
		GTEST_SKIP() << "this machine has an ALSA sequencer";
	}
	EXPECT_EQ(r, -1);
	EXPECT_NE(out.find("snd_seq_open() error "), std::string::npos) << out;
	EXPECT_NE(out.find("ombrel_midi_client_open() error -1"), std::string::npos) << out;
	EXPECT_FALSE(c.flags & OMBREL_MIDI_CLIENT_FLAG_OPENED);
	EXPECT_EQ(c.name, nullptr);
	EXPECT_EQ(ombrel_midi_client_open_port(&c, "Keyboard1", "dev", OMBREL_MIDI_PORT_FLAG_INPUT), -1);
	EXPECT_EQ(ombrel_midi_client_get_event(&c, 0), nullptr);
	// Preset to a non-null address so the null check proves get_devices wrote it.
	char** names = (char**)&c;
	EXPECT_EQ(ombrel_midi_client_get_devices(&c, &names, 3), 0);
	EXPECT_EQ(names, nullptr);
	// Closing a client that never opened still returns 0.
	EXPECT_EQ(ombrel_midi_client_close(&c), 0);
	EXPECT_EQ(ombrel_midi_client_open(nullptr, nullptr, nullptr, "Kalder", 0), -1);
}

TEST(MidiClientTest, JackNeedsAnInitialisedStream)
{
	framework_scope fw;
	// Selects the JACK MIDI driver; without a sound stream the open must be refused.
	oprofile_set_str_value("mididriver", "jack", nullptr);
	ombrel_midi_client c;
	testing::internal::CaptureStdout();
	int r = ombrel_midi_client_open(&c, nullptr, nullptr, "Kalder", 0);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(r, -1);
	EXPECT_NE(out.find("JACK: MIDI client can not be opened if the sound stream is not specified / not "
	                   "initialized.\n"),
		std::string::npos)
		<< out;
	EXPECT_EQ(ombrel_midi_client_close(&c), 0);
}

// A JACK stream whose JACK client is not running: ports open, but inert.
TEST(MidiClientTest, PortTableGivesOutSixtyFourSlotsAndReusesClosedOnes)
{
	framework_scope fw;
	// A hand-built stream marked as an initialised JACK stream; device_specific points at a zeroed
	// sound_device, whose JACK MIDI fields the client sets on open and clears on close.
	ombrel_sound ss {};
	ss.initialized = 1;
	ss.driver = OMBREL_SOUND_DRIVER_JACK;
	ss.freq = 48000;
	omutex_init(&ss.mutex, 0);
	sound_device dev {};
	ss.device_specific = &dev;
	ombrel_midi_client c;
	ASSERT_EQ(ombrel_midi_client_open(&c, nullptr, &ss, "Kalder", OMBREL_MIDI_CLIENT_FLAG_LOCK), 0);
	EXPECT_TRUE(c.flags & OMBREL_MIDI_CLIENT_FLAG_OPENED);
	EXPECT_NE(dev.jack_midi_out, nullptr);
	EXPECT_NE(dev.jack_midi_process, nullptr);

	EXPECT_EQ(ombrel_midi_client_open_port(&c, nullptr, "d", 1), -1);
	EXPECT_EQ(ombrel_midi_client_open_port(&c, "p", nullptr, 1), -1);
	for (int i = 0; i < OMBREL_MIDI_PORTS; i++) {
		std::string name = "p" + std::to_string(i);
		// Each open returns the lowest free slot, here 0 to 63 in turn, with flags alternating 1
		// and 2; with no JACK client running every port is marked NO_DEVICE.
		ASSERT_EQ(ombrel_midi_client_open_port(&c, name.c_str(), "dev", (i & 1) ? 2 : 1), i);
		EXPECT_TRUE(c.ports[i]->flags & OMBREL_MIDI_PORT_FLAG_NO_DEVICE);
	}
	EXPECT_EQ(c.ports_cnt, 64);
	testing::internal::CaptureStdout();
	EXPECT_EQ(ombrel_midi_client_open_port(&c, "p64", "dev", 1), -1);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough free slots for the new MIDI port.\n");

	// Slot 10 closes once; a second close and indexes 64 and -1 outside the table are refused, and
	// the next open takes slot 10, the lowest free.
	EXPECT_EQ(ombrel_midi_client_close_port(&c, 10), 0);
	EXPECT_EQ(ombrel_midi_client_close_port(&c, 10), -1);
	EXPECT_EQ(ombrel_midi_client_close_port(&c, 64), -1);
	EXPECT_EQ(ombrel_midi_client_close_port(&c, -1), -1);
	EXPECT_EQ(ombrel_midi_client_open_port(&c, "again", "dev", 1), 10);
	EXPECT_STREQ(c.ports[10]->name, "again");
	EXPECT_EQ(ombrel_midi_client_close_port(&c, 63), 0);
	// 64 open ports less slot 63.
	EXPECT_EQ(c.ports_cnt, 63);

	// Inert ports swallow sends and receive nothing; bad arguments are refused.
	uint8_t note[3] = {0x90, 60, 100};
	ombrel_midi_event e {0, 3, note};
	// Port 1 was opened with flag 2; its note is accepted and dropped.
	EXPECT_EQ(ombrel_midi_client_send_event(&c, 1, &e), 0);
	EXPECT_EQ(ombrel_midi_client_send_event(&c, 63, &e), -1) << "closed port";
	EXPECT_EQ(ombrel_midi_client_send_event(&c, 64, &e), -1);
	EXPECT_EQ(ombrel_midi_client_send_event(&c, 1, nullptr), -1);
	ombrel_midi_event empty {0, 0, note};
	EXPECT_EQ(ombrel_midi_client_send_event(&c, 1, &empty), -1);
	ombrel_midi_event nodata {0, 3, nullptr};
	EXPECT_EQ(ombrel_midi_client_send_event(&c, 1, &nodata), -1);
	// Port 0 was opened with flag 1: nothing to read, next_event succeeds, and closed slot 63 is
	// refused.
	EXPECT_EQ(ombrel_midi_client_get_event(&c, 0), nullptr);
	EXPECT_EQ(ombrel_midi_client_next_event(&c, 0), 0);
	EXPECT_EQ(ombrel_midi_client_next_event(&c, 63), -1);

	EXPECT_EQ(ombrel_midi_client_close(&c), 0);
	EXPECT_FALSE(c.flags & OMBREL_MIDI_CLIENT_FLAG_OPENED);
	EXPECT_EQ(ombrel_midi_client_close(&c), 0);
	EXPECT_EQ(dev.jack_midi_out, nullptr) << "the last client takes the output state away";
	EXPECT_EQ(dev.jack_midi_process, nullptr);
	omutex_destroy(&ss.mutex);
}

TEST(MidiJackSortTest, QueuedMessagesSortByTimeKeepingSendOrderOfEqualTimes)
{
	// Reused across cases; only the entries from out_rp up to out_wp are set each time.
	auto jm = std::make_unique<device_midi_jack>();
	struct Case
	{
		uint32_t start;   // queue read index: the queued range may wrap
		std::vector<uint32_t> times;
	} cases[] = {
		{0, {}},
		{0, {5}},
		{0, {1, 2, 3}},
		{0, {3, 2, 1}},
		{2040, {9, 1, 5, 1, 7, 0, 5, 3, 2, 8, 1, 6}},
		{100, {0xFFFFFFF0u, 10, 0xFFFFFFFFu, 0}},   // times wrap: 0xFFFFFFF0 is earliest
	};
	for (const Case& c : cases) {
		jm->out_rp = c.start;
		uint32_t n = (uint32_t)c.times.size();
		for (uint32_t k = 0; k < n; k++) {
			// Laid out from the read index, wrapping with MIDI_QUEUE_MASK; m = {} clears what an
			// earlier case left.
			device_midi_jack_msg& m = jm->out_queue[(c.start + k) & MIDI_QUEUE_MASK];
			m = {};
			m.time = c.times[k];
			m.size = (int32_t)k;   // the send order
		}
		jm->out_wp = (c.start + n) & MIDI_QUEUE_MASK;
		device_midi_jack_sort(jm.get());
		for (uint32_t k = 1; k < n; k++) {
			const device_midi_jack_msg& a = jm->out_queue[(c.start + k - 1) & MIDI_QUEUE_MASK];
			const device_midi_jack_msg& b = jm->out_queue[(c.start + k) & MIDI_QUEUE_MASK];
			// A signed difference keeps wrapped times in order: 10 - 0xFFFFFFF0 is 26, so 10 sorts
			// after 0xFFFFFFF0.
			ASSERT_GE((int32_t)(b.time - a.time), 0) << "case start " << c.start << " at " << k;
			if (a.time == b.time) {
				EXPECT_LT(a.size, b.size) << "equal times keep send order";
			}
		}
	}
	// The largest queue, reversed.
	jm->out_rp = 7;
	// Times 5000 down to 2954 from read index 7; sorted they must run 2954 up to 5000.
	for (uint32_t k = 0; k < 2047; k++) jm->out_queue[(7 + k) & MIDI_QUEUE_MASK].time = 5000 - k;
	jm->out_wp = (7 + 2047) & MIDI_QUEUE_MASK;
	device_midi_jack_sort(jm.get());
	for (uint32_t k = 0; k < 2047; k++) ASSERT_EQ(jm->out_queue[(7 + k) & MIDI_QUEUE_MASK].time, 5000 - 2046 + k);
}
