// The undo journal: a ring of actions grouped in levels, executed by a handler
// that the journal's owner supplies.
//
// Adding an action executes it ("do"); undo runs the handler backwards over the
// newest level in effect, redo forwards over the next undone one. Whole levels are
// dropped from the oldest end when the ring is full or the payloads take more than
// the data limit. Any handler error during undo or redo clears the journal, so the
// document and the journal never disagree. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct undo_manager;

// Copied into the journal by value; 40 bytes.
struct undo_action
{
	int32_t level;   // set by the journal when the action is added
	int32_t type;    // the owner's action code
	int32_t par0;    // the owner's parameters; two neighbours may hold one 64-bit value
	int32_t par1;
	int32_t par2;
	int32_t par3;
	int32_t par4;
	void* data;      // omem block or null; owned by the journal once the action is added
};
static_assert(sizeof(undo_action) == 40);

// Forward 1: execute or redo; 0: undo. Returns 0 on success. On an add, an error
// with UNDO_RESET_REQUEST set also clears the journal. The handler may replace
// the action's payload (freeing the old block).
typedef int32_t (*undo_handler)(int forward, undo_action* action, undo_manager* m);

#define UNDO_RESET_REQUEST 0x1000000

#define UNDO_STATUS_IDLE 0
#define UNDO_STATUS_EXECUTE 1
#define UNDO_STATUS_UNDO 2
#define UNDO_STATUS_REDO 3

struct undo_manager
{
	uint32_t status;       // UNDO_STATUS_; the handler may consult it
	uint64_t data_size;    // bytes: sum of the omem sizes of all payloads in the ring
	uint64_t data_limit;   // bytes kept after a level change, an undo or a redo
	uint64_t capacity;     // actions the ring holds, at least 1
	int32_t level;         // new actions take it
	uint64_t first;        // ring index of the oldest action
	uint64_t done;         // actions in effect, counted from the oldest (the undo position)
	uint64_t count;        // done actions followed by undone ones that can be redone
	undo_action* ring;     // capacity records, made at the first add; action k is at (first + k) % capacity
	undo_handler handler;
	void* user_data;       // for the handler
};

// size: bytes the journal may hold, actions reckoned at 40 bytes each; the owner
// passes its profile key "undosize" (KiB) x 1024.
int undo_init(uint64_t size, undo_handler handler, void* user_data, undo_manager* m);
void undo_deinit(undo_manager* m);
void undo_reset(undo_manager* m);
int32_t undo_add_action(undo_action* action, undo_manager* m);
void undo_next_level(undo_manager* m);
void execute_undo(undo_manager* m);
void execute_redo(undo_manager* m);
