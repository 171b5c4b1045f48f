// The undo journal. Invariants: 0 <= done <= count <= capacity; actions sit in the
// ring in the order they were added, so their levels never decrease from the
// oldest to the newest; data_size is the sum of omem_get_size() over the payloads
// of the count actions in the ring.
#include "base/undo.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cstring>

namespace {
// Each record costs 40 bytes of the owner's budget, and the ring is sized so
// that records take a quarter of it below the large-journal threshold.
const uint64_t ACTION_BYTES = 40;
const uint64_t LARGE_JOURNAL = 80000000;
const uint64_t LARGE_CAPACITY = 500000;
const uint64_t LARGE_RESERVE = 20000000;

undo_action* action_at(undo_manager* m, uint64_t k)
{
	return &m->ring[(m->first + k) % m->capacity];
}

void free_payload(undo_manager* m, undo_action* a)
{
	m->data_size -= omem_get_size(a->data);
	omem_free(a->data);
	a->data = nullptr;
}

// Removes the oldest action; the ring must not be empty.
void drop_oldest(undo_manager* m)
{
	free_payload(m, action_at(m, 0));
	m->first = (m->first + 1) % m->capacity;
	m->count--;
	if (m->done > 0) m->done--;
}

void drop_oldest_level(undo_manager* m)
{
	int32_t oldest = action_at(m, 0)->level;
	while (m->count > 0 && action_at(m, 0)->level == oldest) drop_oldest(m);
}

void trim(undo_manager* m, int32_t level, bool protect)
{
	while (m->data_size > m->data_limit && m->count > 0) {
		if (protect && action_at(m, 0)->level == level) return;
		drop_oldest_level(m);
	}
}

// Calls the handler on one recorded action and, when it succeeds, keeps
// data_size in step with whatever payload the handler left there (a failure
// resets the journal, which frees that payload anyway).
int32_t run_handler(undo_manager* m, int forward, uint32_t status, undo_action* a)
{
	uint64_t before = omem_get_size(a->data);
	m->status = status;
	int32_t r = m->handler(forward, a, m);
	m->status = UNDO_STATUS_IDLE;
	if (r == 0) m->data_size = m->data_size - before + omem_get_size(a->data);
	return r;
}
}

int undo_init(uint64_t size, undo_handler handler, void* user_data, undo_manager* m)
{
	if (!m) return -1;
	memset(m, 0, sizeof(*m));
	if (size < LARGE_JOURNAL) {
		m->capacity = size / (ACTION_BYTES * 4);
		// A tiny budget still records the latest action: a ring of no records
		// could not hold anything, and its index arithmetic would divide by zero.
		if (m->capacity == 0) m->capacity = 1;
		uint64_t records = m->capacity * ACTION_BYTES;
		m->data_limit = size > records ? size - records : 0;
	} else {
		m->capacity = LARGE_CAPACITY;
		m->data_limit = size - LARGE_RESERVE;
	}
	m->handler = handler;
	m->user_data = user_data;
	return 0;
}

void undo_reset(undo_manager* m)
{
	if (!m) return;
	olog_message("undo_reset(). data_size: %d\n", (int)m->data_size);
	if (m->ring) {
		for (uint64_t k = 0; k < m->count; k++) omem_free(action_at(m, k)->data);
		m->ring = (undo_action*)omem_free(m->ring);
	}
	m->status = UNDO_STATUS_IDLE;
	m->data_size = 0;
	m->level = 0;
	m->first = 0;
	m->done = 0;
	m->count = 0;
}

void undo_deinit(undo_manager* m)
{
	if (!m) return;
	if (m->ring) {
		for (uint64_t k = 0; k < m->count; k++) omem_free(action_at(m, k)->data);
		m->ring = (undo_action*)omem_free(m->ring);
	}
	m->data_size = 0;
	m->first = 0;
	m->done = 0;
	m->count = 0;
}

int32_t undo_add_action(undo_action* action, undo_manager* m)
{
	if (!action) return -1;
	if (!m || !m->handler || m->capacity == 0) {
		action->data = omem_free(action->data);
		return -1;
	}
	// The ring exists before the action runs: an executed action must always be
	// recorded, or the document would hold a change that undo cannot reach.
	if (!m->ring) {
		m->ring = (undo_action*)omem_znew(m->capacity * sizeof(undo_action), "undo_add_action");
		if (!m->ring) {
			olog_message("undo_add_action(): action %d error %d\n", action->type, -1);
			action->data = omem_free(action->data);
			return -1;
		}
		m->first = m->done = m->count = 0;
		m->data_size = 0;
	}

	action->level = m->level;
	m->status = UNDO_STATUS_EXECUTE;
	int32_t r = m->handler(1, action, m);
	m->status = UNDO_STATUS_IDLE;
	if (r != 0) {
		olog_message("undo_add_action(): action %d error %d\n", action->type, r);
		action->data = omem_free(action->data);
		if (r & UNDO_RESET_REQUEST) undo_reset(m);
		return r;
	}

	if (m->done >= m->capacity) drop_oldest_level(m);
	while (m->count > m->done) {
		free_payload(m, action_at(m, m->count - 1));
		m->count--;
	}
	*action_at(m, m->done) = *action;
	m->done++;
	m->count++;
	m->data_size += omem_get_size(action->data);
	return 0;
}

void undo_next_level(undo_manager* m)
{
	if (!m) return;
	trim(m, 0, false);
	m->level++;
}

void execute_undo(undo_manager* m)
{
	if (!m || !m->ring || m->done == 0) return;
	int32_t level = action_at(m, m->done - 1)->level;
	while (m->done > 0) {
		undo_action* a = action_at(m, m->done - 1);
		if (a->level != level) break;
		m->done--;
		if (run_handler(m, 0, UNDO_STATUS_UNDO, a) != 0) {
			olog_message("execute_undo(). action %d error. data_size: %d\n", a->type, (int)m->data_size);
			undo_reset(m);
			return;
		}
	}
	trim(m, level, true);
	if (m->data_size > m->data_limit) {
		olog_message("execute_undo(). data storage overflow: %d\n", (int)m->data_size);
		undo_reset(m);
	}
}

void execute_redo(undo_manager* m)
{
	if (!m || !m->ring || m->done >= m->count) return;
	int32_t level = action_at(m, m->done)->level;
	while (m->done < m->count) {
		undo_action* a = action_at(m, m->done);
		if (a->level != level) break;
		if (run_handler(m, 1, UNDO_STATUS_REDO, a) != 0) {
			olog_message("execute_redo(). action %d error. data_size: %d\n", a->type, (int)m->data_size);
			undo_reset(m);
			return;
		}
		m->done++;
	}
	trim(m, level, true);
	if (m->data_size > m->data_limit) {
		olog_message("execute_redo(). data storage overflow: %d\n", (int)m->data_size);
		undo_reset(m);
	}
}
