// The engine's queues between threads, and the render history.
//
// - Command ring (`user_cmds`): 16-byte time-stamped commands from any thread to
//   the render. Writers take the ring's mutex; the render on the audio thread only
//   tries it (a busy ring is read at the next sub-piece), a render running on the
//   thread that sent the command waits for it.
// - Live-event ring (`live_events`): 255 usable slots, exactly one sender thread
//   and the render as the one reader; lock-free (release/acquire indexes).
// - Engine-to-UI ring (`ui_msgs`): 20-byte messages, one writer (the render's
//   thread) and one reader (the user interface); lock-free.
// - Unsafe list: network events queued by code already inside the engine (module
//   handlers during the render, or a thread holding the host lock); no lock.
// - Render history: output levels and song positions of the last four render
//   requests, written by the render and read by any thread, entry by entry.
//
// Time stamps are ticks of 1/50000 s; a stamp of 0 means "at the next piece".
// Fields that threads share without a lock are touched through kalder_shared.
#pragma once
#include "engine/engine.h"
#include <atomic>
#include <cstdint>

// Lock-free access to a plain engine field shared between threads (`playing`,
// `alive`, `line`, `loop_pat`, the history, ...).
template <typename T>
inline std::atomic_ref<T> kalder_shared(T& v)
{
	return std::atomic_ref<T>(v);
}

// Bytes of one record in each ring.
#define KALDER_USER_EVENT_SIZE 16
#define KALDER_UI_MSG_SIZE 20
#define KALDER_UNSAFE_EVENT_SIZE 32
#define KALDER_UNSAFE_FIRST_BYTES 512   // 16 entries at first use
#define KALDER_HIST_WINDOW 1500000      // ticks (30 s) a history slot answers for

// An event stamped `stamp` is due in a piece heard at `time` (ticks) with the
// output latency `latency` (ticks): stamp 0, or time - latency - stamp >= 0 as a
// signed 32-bit difference (so the clock may wrap).
inline bool kalder_event_due(uint32_t stamp, uint32_t time, uint32_t latency)
{
	return stamp == 0 || (int32_t)(time - latency - stamp) >= 0;
}

// Any thread. 0 when the command went in; -1 when the engine has no ring or the
// ring is full (the command is dropped).
int kalder_send_user_command(const kalder_user_event* event, kalder_engine* engine);
// The render's thread: as kalder_send_user_command, but a ring another writer
// holds at that moment drops the command (-1) instead of waiting.
int kalder_try_send_user_command(const kalder_user_event* event, kalder_engine* engine);
// Exactly one sender thread (the main thread). Dropped when the ring is full or
// the engine has no live-event block.
void kalder_send_live_event(const kalder_live_event* event, kalder_engine* engine);
// Render thread or holder of the host lock. Dropped for a module number outside
// the network or a free slot, and when the list cannot grow.
void kalder_add_tsynth_event_UNSAFE(int mod_num, const tsynth_event* event, kalder_engine* engine);
// Type 0 left level, 1 right level (0..255), 2 song position in 1/32 lines, at
// stream time `time`; 0 for other types.
int kalder_get_history(int type, uint32_t time, kalder_engine* engine);

// Engine-to-UI ring. The writer is the render's thread; dropped when full or when
// the engine has no ring.
void kalder_send_ui_msg(const kalder_ui_msg* msg, kalder_engine* engine);
// A transport notice (kind 1) with KALDER_NOTICE_ code.
void kalder_send_notice(int code, kalder_engine* engine);
// The reader (the user interface): 1 when a message was taken into `msg`, else 0.
int kalder_get_ui_msg(kalder_ui_msg* msg, kalder_engine* engine);

// Live-note table: mode 0 find or add, 1 find and release, others find only. Null
// when not found (or, for mode 0, when all 64 entries are active). Render thread.
#define KALDER_LIVE_NOTE_ADD 0
#define KALDER_LIVE_NOTE_RELEASE 1
#define KALDER_LIVE_NOTE_FIND 2
kalder_live_note* kalder_live_note_lookup(const kalder_live_event* event, int mode, kalder_engine* engine);

// Render side (kalder_render_step), all on the render's thread.
// Applies the live events due at `time` with frame offset `offset`.
void kalder_read_live_events(int offset, uint32_t time, uint32_t latency, kalder_engine* engine);
// Applies the commands due at `time`; returns 1 when a play command (132) ended
// the reading, else 0. `wait`: take the ring's lock even when another thread
// holds it (renders on the sending thread); otherwise only try it.
int kalder_read_user_commands(int offset, uint32_t time, uint32_t latency, bool wait, kalder_engine* engine);
// Queues the unsafe list for this piece (frame offset 0) and empties it.
void kalder_deliver_unsafe_events(kalder_engine* engine);
