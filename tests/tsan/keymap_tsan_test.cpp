// The MIDI-note map under ThreadSanitizer: the render's thread asks whether notes
// are shortcuts while the main thread binds and releases note bindings.
#include "base/omem.h"
#include "base/othread.h"
#include "support/wait.h"
#include "wm/keymap.h"
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

namespace {
// A poller thread asks keymap_midi_note_bound about note 60 on channel 1 and about two notes never
// bound (note 61 on channel 1, note 60 on channel 2), while the main thread, ROUNDS times, binds
// that note's key to action 0 or 1 in turn and then calls keymap_bind for the same action.
// Afterwards the poller must have polled, the unbound notes must never have answered 1, the note
// must answer 0, and no omem memory may stay in use.
const int ROUNDS = 20000;
const int NOTE = 60, CHANNEL = 1;

struct poller
{
	keymap* km;
	std::atomic<bool> stop{ false };
	int seen_bound = 0;    // written by the poller only
	int seen_other = 0;    // notes never bound that answered 1
	int polls = 0;
};

void poll_notes(void* data)
{
	poller* p = (poller*)data;
	while (!p->stop.load(std::memory_order_acquire)) {
		// Only summed, never checked, since the note may or may not be bound at any poll.
		p->seen_bound += keymap_midi_note_bound(p->km, NOTE, CHANNEL, nullptr);
		p->seen_other += keymap_midi_note_bound(p->km, NOTE + 1, CHANNEL, nullptr);
		p->seen_other += keymap_midi_note_bound(p->km, NOTE, CHANNEL + 1, nullptr);
		p->polls++;
	}
}
}

TEST(KeymapTsan, NoteMapIsReadWhileBindingsChange)
{
	omem_global_init();
	{
		keymap* km = keymap_new(nullptr);
		ASSERT_NE(km, nullptr);
		ASSERT_EQ(keymap_add_section(km, "Main", "main", 0, 2, nullptr), 0);
		ASSERT_EQ(keymap_add_action(km, 0, "One", "one", 0, nullptr), 0);
		ASSERT_EQ(keymap_add_action(km, 0, "Two", "two", 1, nullptr), 0);

		poller p;
		p.km = km;
		othread th;
		memset(&th, 0, sizeof(th));
		ASSERT_EQ(othread_create(&th, poll_notes, &p, 0), 0);
		for (int i = 0; i < ROUNDS; i++) {
			int action = i & 1;
			// The key code puts the channel above the note: 1 << 16 | 60 is 65596.
			keymap_bind_key(km, 0, KEY_MIDI_NOTE, 0, CHANNEL << 16 | NOTE, 0, action, 0, KEYMAP_BIND_RELEASE, nullptr);
			keymap_bind(km, 0, 0, 0, action, 0, KEYMAP_BIND_RELEASE, nullptr);
		}
		// This release pairs with the poller's acquire load to end its loop; its plain counters
		// are read only after othread_destroy.
		p.stop.store(true, std::memory_order_release);
		othread_destroy(&th, HANG_MS);

		EXPECT_GT(p.polls, 0);
		EXPECT_EQ(p.seen_other, 0);
		EXPECT_EQ(keymap_midi_note_bound(km, NOTE, CHANNEL, nullptr), 0);
		keymap_remove(km, nullptr);
	}
	EXPECT_EQ(omem_get_in_use(), 0u);
	omem_global_deinit();
}
