// Shared by the two halves of the undo action handler: actions.cpp (the handler
// itself and the pattern edits) and actions_song.cpp (placement, modules, links,
// merges and song options).
//
// Every kind keeps the project and its action record in step: an action either
// makes its whole change and succeeds, or changes nothing and fails, so that the
// journal never holds an action whose undo would not restore the state before it.
#pragma once
#include "engine/engine.h"
#include <cstddef>
#include <cstdint>

struct action_call
{
	kalder_engine* e;
	undo_manager* m;
	undo_action* a;
	int forward;      // 1 do or redo, 0 undo
	bool first;       // the first execution (the journal is adding the action)
	bool feedback;    // cleared by the kinds that return at once
};

// Allocations the handler may still make before every further one fails; -1
// (the default) = no limit. Tests use it to check that an action whose copy
// cannot be made changes nothing.
extern int kalder_action_alloc_budget;
void* action_new(size_t size);
void* action_znew(size_t size);
// The block resized (bytes added are zero), or null with the old block intact.
void* action_resize(void* block, size_t size);
// Replaces the action's payload, freeing the old one.
void action_set_payload(undo_action* a, void* data);
size_t action_payload_size(const undo_action* a);

void action_lock(kalder_engine* e);
void action_unlock(kalder_engine* e);
// Stops a playing song before the slot table or a cell block changes; a running
// recording becomes patterns first.
void action_stop_playback(kalder_engine* e);
void action_deselect_patterns(kalder_engine* e);

// 32-bit and 64-bit numbers in payloads, which need not be aligned.
int32_t payload_i32(const void* p, size_t index);
void payload_set_i32(void* p, size_t index, int32_t v);
uint64_t payload_u64(const void* p);
void payload_set_u64(void* p, uint64_t v);

// Kinds 16 to 46.
int32_t kalder_song_action(action_call* c);
