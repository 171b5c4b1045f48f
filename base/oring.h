// Byte rings of power-of-two size for passing data between threads.
//
// Each side is either guarded by the ring's mutex (through the lock calls around
// the user's reads or writes) or lock-free when exactly one thread uses it. With
// both sides lock-free the ring is a single-producer single-consumer queue that
// the audio thread can use without blocking: the writer publishes its position
// with release ordering once the bytes are in place, the reader publishes its
// position the same way once the bytes are consumed, and each loads the other's
// position with acquire ordering. Reads and writes never allocate.
#pragma once
#include "base/othread.h"
#include <cstddef>
#include <cstdint>

#define ORING_FLAG_NO_READ_LOCK 1
#define ORING_FLAG_NO_WRITE_LOCK 2
#define ORING_FLAG_SPIN 4

struct oring_buf
{
	omutex mutex;   // created unless both sides are lock-free
	uint32_t flags;
	uint8_t* data;
	uint64_t size;   // a power of two; the ring holds at most size - 1 bytes
	uint64_t wp;   // 0..size-1, moved only by the writer
	uint64_t rp;   // 0..size-1, moved only by the reader
};

oring_buf* oring_buf_new(size_t size, uint32_t flags);
void oring_buf_remove(oring_buf* r);
void oring_buf_read_lock(oring_buf* r);
void oring_buf_read_unlock(oring_buf* r);
void oring_buf_write_lock(oring_buf* r);
void oring_buf_write_unlock(oring_buf* r);
// All n bytes or nothing: returns n, or 0 when they do not fit.
size_t oring_buf_write(oring_buf* r, const void* src, size_t n);
// Copies the next n bytes without consuming them: n, or 0 when fewer are there.
size_t oring_buf_read(oring_buf* r, void* dest, size_t n);
// Consumes n bytes the reader has looked at.
void oring_buf_next(oring_buf* r, size_t n);
size_t oring_buf_avail(oring_buf* r);
