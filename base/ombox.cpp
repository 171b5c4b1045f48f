// Mailboxes. The message count is also read without the lock (a get on an empty
// mailbox returns at once), so it is written and read atomically.
#include "base/ombox.h"
#include "base/omem.h"
#include <atomic>

namespace {
// Gives atomic access to the plain count field, so take_now can read it without the lock. Relaxed
// order is enough here because slots are only read under the lock.
std::atomic_ref<int32_t> count_of(ombox* mb)
{
	return std::atomic_ref<int32_t>(mb->count);
}

void free_msg(ombox_msg* m)
{
	if (!m) return;
	omem_free(m->data);
	omem_free(m);
}

// Called with the lock held.
void drop_expired(ombox* mb, uint32_t now)
{
	for (int32_t i = 0; i < mb->slot_count; i++) {
		ombox_msg* m = mb->slots[i];
		// Compares lifetime in seconds, times 1000, with the elapsed milliseconds. The unsigned
		// subtraction survives wrap-around: created 4294967000 and now 1200 give 1496 ms, so a
		// lifetime of 2 s keeps the message.
		if (m && m->lifetime > 0 && (uint64_t)m->lifetime * 1000 < (uint64_t)(uint32_t)(now - m->created)) {
			free_msg(m);
			mb->slots[i] = nullptr;
			count_of(mb).fetch_sub(1, std::memory_order_relaxed);
		}
	}
}

ombox_msg* take_now(ombox* mb, const char* name)
{
	// An empty mailbox is answered without taking the lock.
	if (count_of(mb).load(std::memory_order_relaxed) == 0) return nullptr;
	ombox_msg* found = nullptr;
	omutex_lock(&mb->mutex);
	for (int32_t i = 0; i < mb->slot_count; i++) {
		ombox_msg* m = mb->slots[i];
		if (m && m->name == name) {
			found = m;
			mb->slots[i] = nullptr;
			count_of(mb).fetch_sub(1, std::memory_order_relaxed);
			break;
		}
	}
	// Expired messages are dropped on every take as well as on every add.
	if (count_of(mb).load(std::memory_order_relaxed) > 0) drop_expired(mb, otime_ms());
	omutex_unlock(&mb->mutex);
	return found;
}
}

ombox* ombox_new()
{
	ombox* mb = (ombox*)omem_znew(sizeof(ombox), "ombox_new");
	if (!mb) return nullptr;
	omutex_init(&mb->mutex, 0);
	return mb;
}

void ombox_remove(ombox* mb)
{
	if (!mb) return;
	for (int32_t i = 0; i < mb->slot_count; i++) free_msg(mb->slots[i]);
	omem_free(mb->slots);
	omutex_destroy(&mb->mutex);
	omem_free(mb);
}

ombox_msg* ombox_new_msg()
{
	return (ombox_msg*)omem_znew(sizeof(ombox_msg), "ombox_new_msg");
}

int ombox_add(ombox* mb, ombox_msg* msg)
{
	if (!mb || !msg) return -1;
	uint32_t now = otime_ms();
	msg->created = now;
	int result = 0;
	omutex_lock(&mb->mutex);
	if (count_of(mb).load(std::memory_order_relaxed) > 0) drop_expired(mb, now);
	int32_t slot = -1;
	for (int32_t i = 0; i < mb->slot_count; i++)
		if (!mb->slots[i]) {
			slot = i;
			break;
		}
	// Grows the slot array by 8 entries when no slot is free. If that fails, the function returns
	// -1 and the caller still owns msg.
	if (slot < 0) {
		size_t bytes = (size_t)(mb->slot_count + 8) * sizeof(ombox_msg*);
		ombox_msg** grown = mb->slots ? (ombox_msg**)omem_resize2(mb->slots, bytes) : (ombox_msg**)omem_znew(bytes, "ombox_add");
		if (grown) {
			mb->slots = grown;
			slot = mb->slot_count;
			mb->slot_count += 8;
		}
	}
	if (slot >= 0) {
		mb->slots[slot] = msg;
		count_of(mb).fetch_add(1, std::memory_order_relaxed);
	} else
		result = -1;
	omutex_unlock(&mb->mutex);
	return result;
}

ombox_msg* ombox_get(ombox* mb, const char* name, int timeout_ms)
{
	if (!mb) return nullptr;
	int waited = 0;
	// Polls every 10 ms. A timeout of 0 or less tries once; a timeout of 25 tries at 0, 10 and 20
	// ms, then returns.
	for (;;) {
		ombox_msg* m = take_now(mb, name);
		if (m || waited + 10 > timeout_ms) return m;
		otime_sleep(10);
		waited += 10;
	}
}
