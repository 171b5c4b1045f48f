// Ring stress runs shared by the plain and the ThreadSanitizer tests. Each returns
// the number of faults seen (lost, repeated, reordered or torn messages).
#pragma once
#include "base/oring.h"
#include "base/othread.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sched.h>

// Messages per stress run: KALDER_RING_STRESS_MESSAGES when set (for a long run
// by hand), else the build's default.
inline uint64_t ring_stress_messages(uint64_t def)
{
	const char* e = getenv("KALDER_RING_STRESS_MESSAGES");
	return e && e[0] ? strtoull(e, nullptr, 10) : def;
}

namespace ring_stress_detail {
// A side that finds the ring full or empty gives the processor away: spinning on
// the other side's position only slows it down, and one core must make progress.
inline void backoff()
{
	sched_yield();
}

// A message of 16 or 20 bytes: its sequence number, then words derived from it so
// a torn copy shows.
inline void make(uint8_t* m, size_t size, uint64_t seq)
{
	memcpy(m, &seq, 8);
	for (size_t i = 8; i + 4 <= size; i += 4) {
		uint32_t w = (uint32_t)(seq * 2654435761u) ^ (uint32_t)i;
		memcpy(m + i, &w, 4);
	}
}

inline bool check(const uint8_t* m, size_t size, uint64_t seq)
{
	uint8_t want[32];
	make(want, size, seq);
	return memcmp(m, want, size) == 0;
}

struct spsc
{
	oring_buf* r;
	size_t size;
	uint64_t count;
};

inline void producer(void* d)
{
	spsc* s = (spsc*)d;
	uint8_t m[32];
	for (uint64_t seq = 0; seq < s->count; seq++) {
		make(m, s->size, seq);
		while (oring_buf_write(s->r, m, s->size) == 0) backoff();
	}
}
}

inline int ring_stress_spsc(oring_buf* r, size_t msg_size, uint64_t count)
{
	using namespace ring_stress_detail;
	spsc s = { r, msg_size, count };
	othread th;
	memset(&th, 0, sizeof(th));
	if (othread_create(&th, producer, &s, 0) != 0) return 1;
	int faults = 0;
	uint8_t m[32];
	for (uint64_t seq = 0; seq < count;) {
		if (oring_buf_read(r, m, msg_size) != msg_size) {
			backoff();
			continue;
		}
		if (!check(m, msg_size, seq)) faults++;
		oring_buf_next(r, msg_size);
		seq++;
	}
	othread_destroy(&th, OTIMEOUT_INFINITE);
	return faults;
}

namespace ring_stress_detail {
struct locked
{
	oring_buf* r;
	int writer;
	int count;
};

inline void locked_writer(void* d)
{
	locked* s = (locked*)d;
	for (int i = 0; i < s->count;) {
		uint32_t m[4] = { (uint32_t)s->writer, (uint32_t)i, (uint32_t)s->writer * 7u, (uint32_t)i * 3u };
		oring_buf_write_lock(s->r);
		size_t w = oring_buf_write(s->r, m, sizeof(m));
		oring_buf_write_unlock(s->r);
		if (w) i++;
		else backoff();
	}
}
}

// Several writers share the locked write side; one reader takes 16-byte messages
// and checks that each writer's messages arrive whole and in its own order.
inline int ring_stress_locked_writers(oring_buf* r, int writers, int per_writer)
{
	using namespace ring_stress_detail;
	locked s[8];
	othread th[8];
	if (writers > 8) return 1;
	for (int w = 0; w < writers; w++) {
		s[w] = { r, w, per_writer };
		memset(&th[w], 0, sizeof(th[w]));
		if (othread_create(&th[w], locked_writer, &s[w], 0) != 0) return 1;
	}
	int next[8] = {};
	int faults = 0;
	for (int got = 0; got < writers * per_writer;) {
		uint32_t m[4];
		oring_buf_read_lock(r);
		size_t n = oring_buf_read(r, m, sizeof(m));
		if (n) oring_buf_next(r, n);
		oring_buf_read_unlock(r);
		if (!n) {
			backoff();
			continue;
		}
		got++;
		uint32_t w = m[0];
		if (w >= (uint32_t)writers || m[1] != (uint32_t)next[w] || m[2] != w * 7u || m[3] != m[1] * 3u) faults++;
		else next[w]++;
	}
	for (int w = 0; w < writers; w++) othread_destroy(&th[w], OTIMEOUT_INFINITE);
	return faults;
}
