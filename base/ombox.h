// Mailboxes of named messages with a lifetime: event handling posts a result, the
// code waiting for it takes it by name. Every operation is locked; a waiting get
// sleeps without holding the lock.
#pragma once
#include "base/othread.h"
#include <cstdint>

struct ombox_msg
{
	const char* name;   // compared as a pointer: sender and receiver share the constant
	void* data;   // omem block or null, freed with the message
	uint32_t created;   // ms, stamped by ombox_add
	uint32_t lifetime;   // s; 0 = kept until taken
};

struct ombox
{
	omutex mutex;
	ombox_msg** slots;   // omem array, grown by 8
	int32_t slot_count;
	int32_t count;   // messages held
};

ombox* ombox_new();
void ombox_remove(ombox* mb);
ombox_msg* ombox_new_msg();
// The mailbox owns the message from then on. 0, or -1 (the caller keeps it then).
int ombox_add(ombox* mb, ombox_msg* msg);
// Takes the first message with this name, waiting up to timeout_ms. The caller
// frees its data and the message with omem_free.
ombox_msg* ombox_get(ombox* mb, const char* name, int timeout_ms);
