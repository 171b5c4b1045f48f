/*
 * Tests the undo journal, a ring of recorded actions grouped into levels. undo_add_action runs an
 * action forward through the handler and stores it, undo_next_level closes the open group, and
 * execute_undo and execute_redo replay a whole level backward or forward. doc_handler keeps one
 * integer per type plus a trace of direction, type and manager status, and can fail or swap
 * payloads on request to reach the error and size-limit paths. The fixture starts memory, file
 * system and log, and checks memory is back to its start after undo_deinit.
 */
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/undo.h"
#include "support/test_env.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
// A document of one integer per action type; the handler adds par0 on do and
// subtracts it on undo, and records every call as "+t" / "-t" with the status.
struct doc
{
	int value[16];
	std::vector<std::string> calls;
	int fail_type = -1;             // the handler fails for this type...
	int fail_forward = -1;          // ...in this direction (-1 both)
	int32_t fail_code = 1;
	size_t undo_payload_size = 0;   // on undo, replace the payload with a block of this size
};

int32_t doc_handler(int forward, undo_action* a, undo_manager* m)
{
	doc* d = (doc*)m->user_data;
	// The call is traced before the failure check, so failing calls also appear.
	d->calls.push_back(std::string(forward ? "+" : "-") + std::to_string(a->type) + "/" + std::to_string(m->status));
	if (a->type == d->fail_type && (d->fail_forward < 0 || d->fail_forward == forward)) return d->fail_code;
	d->value[a->type] += forward ? a->par0 : -a->par0;
	// Swapping in a block of another size changes the journal's stored data size, which is how
	// tests push it over its limit.
	if (!forward && d->undo_payload_size) {
		omem_free(a->data);
		a->data = omem_new(d->undo_payload_size, "doc_handler");
	}
	return 0;
}

struct UndoTest : testing::Test
{
	doc d{};
	undo_manager m{};
	uint64_t mem_at_start = 0;

	void SetUp() override
	{
		omem_global_init();
		ofs_global_init();
		olog_global_init("3:/kalder_log.txt");
		// Taken after the log and file system start, whose own blocks are still held when TearDown
		// checks.
		mem_at_start = omem_get_in_use();
	}
	void TearDown() override
	{
		// Runs before the memory check so the ring and any stored payloads are counted as freed.
		undo_deinit(&m);
		EXPECT_EQ(omem_get_in_use(), mem_at_start);
		olog_global_deinit();
		ofs_global_deinit();
		omem_global_deinit();
	}
	int32_t add(int type, int par0 = 1, size_t payload = 0)
	{
		undo_action a{};
		a.type = type;
		a.par0 = par0;
		// The block goes to the journal with the action; when the handler fails it is freed
		// instead, as the error test checks.
		a.data = payload ? omem_new(payload, "test") : nullptr;
		return undo_add_action(&a, &m);
	}
	std::string take_calls()
	{
		std::string s;
		for (const std::string& c : d.calls) s += c + " ";
		d.calls.clear();
		return s;
	}
	std::string log() { return read_file(std::string(ofs_get_temp_path()) + "kalder_log.txt"); }
};
}

TEST_F(UndoTest, InitSizesTheRingAndTheDataLimit)
{
	struct { uint64_t size, capacity, limit; } cases[] = {
		{ 67108864, 419430, 50331664 },    // the default 65536 KiB
		{ 79999999, 499999, 60000039 },
		{ 80000000, 500000, 60000000 },
		{ 100000000, 500000, 80000000 },
		{ 640, 4, 480 },
		{ 100, 1, 60 },   // too small for one record by the formula: one is kept anyway
		{ 0, 1, 0 },
	};
	for (const auto& c : cases) {
		undo_init(c.size, doc_handler, &d, &m);
		EXPECT_EQ(m.capacity, c.capacity) << c.size;
		EXPECT_EQ(m.data_limit, c.limit) << c.size;
		// Init allocates no ring; the first stored action does.
		EXPECT_EQ(m.ring, nullptr);
	}
	// The smallest journal still executes and records, and undoes.
	undo_init(0, doc_handler, &d, &m);
	EXPECT_EQ(add(1, 5), 0);
	EXPECT_EQ(add(1, 7), 0);
	EXPECT_EQ(d.value[1], 12);
	undo_next_level(&m);
	execute_undo(&m);
	EXPECT_EQ(d.value[1], 5);
}

TEST_F(UndoTest, LevelsUndoNewestFirstAndRedoOldestFirst)
{
	undo_init(67108864, doc_handler, &d, &m);
	// An empty journal undoes and redoes nothing.
	execute_undo(&m);
	execute_redo(&m);
	EXPECT_EQ(take_calls(), "");

	add(1);
	add(2);
	add(3);
	undo_next_level(&m);
	add(4);
	undo_next_level(&m);
	// Actions run as they are added, with status 1; level counts closed levels.
	EXPECT_EQ(take_calls(), "+1/1 +2/1 +3/1 +4/1 ");
	EXPECT_EQ(m.count, 4u);
	EXPECT_EQ(m.level, 2);

	execute_undo(&m);
	EXPECT_EQ(take_calls(), "-4/2 ");
	execute_undo(&m);
	// A level is undone newest action first, with status 2.
	EXPECT_EQ(take_calls(), "-3/2 -2/2 -1/2 ");
	EXPECT_EQ(m.done, 0u);
	execute_undo(&m);
	EXPECT_EQ(take_calls(), "");

	execute_redo(&m);
	// Redo replays a level in the order it was added, with status 3.
	EXPECT_EQ(take_calls(), "+1/3 +2/3 +3/3 ");
	execute_redo(&m);
	execute_redo(&m);
	EXPECT_EQ(take_calls(), "+4/3 ");
	EXPECT_EQ(m.done, 4u);
	// Status returns to 0 once no operation is running.
	EXPECT_EQ(m.status, 0u);
	for (int t = 1; t <= 4; t++) EXPECT_EQ(d.value[t], 1);
}

TEST_F(UndoTest, AddingAfterUndoDiscardsTheRedoableActionsAndTheirPayloads)
{
	undo_init(67108864, doc_handler, &d, &m);
	add(1, 1, 100);
	undo_next_level(&m);
	add(2, 1, 200);
	add(3, 1, 300);
	undo_next_level(&m);
	// data_size sums payload sizes only: 100 + 200 + 300.
	EXPECT_EQ(m.data_size, 600u);
	execute_undo(&m);
	EXPECT_EQ(m.done, 1u);
	EXPECT_EQ(m.count, 3u);

	uint64_t before = omem_get_in_use();
	add(4, 1, 50);
	// The two undone actions' payloads, 200 + 300 bytes plus two block headers, are freed and the
	// new 50-byte block with its header is kept.
	EXPECT_EQ(omem_get_in_use(), before + 50 + OMEM_HEADER_SIZE - 500 - 2 * OMEM_HEADER_SIZE);
	EXPECT_EQ(m.count, 2u);
	// 100 from the first level plus the new 50.
	EXPECT_EQ(m.data_size, 150u);
	take_calls();
	execute_redo(&m);
	EXPECT_EQ(take_calls(), "");
	execute_undo(&m);
	EXPECT_EQ(take_calls(), "-4/2 ");
}

TEST_F(UndoTest, FullRingDropsTheOldestLevelBeforeStoring)
{
	undo_init(640, doc_handler, &d, &m);   // 4 actions
	for (int level = 0; level < 2; level++) {
		add(level * 2, 1, 10);
		add(level * 2 + 1, 1, 10);
		undo_next_level(&m);
	}
	EXPECT_EQ(m.count, 4u);
	// The ring is full, so the oldest level (types 0 and 1) is dropped first: 4 - 2 + 1 = 3
	// actions, and first moves to index 2.
	add(4, 1, 10);
	EXPECT_EQ(m.count, 3u);
	EXPECT_EQ(m.done, 3u);
	EXPECT_EQ(m.data_size, 30u);
	EXPECT_EQ(m.first, 2u);
	undo_next_level(&m);
	take_calls();
	execute_undo(&m);
	execute_undo(&m);
	execute_undo(&m);
	EXPECT_EQ(take_calls(), "-4/2 -3/2 -2/2 ");
	EXPECT_EQ(d.value[0], 1);   // its level was dropped: no longer undoable
	execute_redo(&m);
	execute_redo(&m);
	// The first redo replays the remaining old level, the second the new one.
	EXPECT_EQ(take_calls(), "+2/3 +3/3 +4/3 ");
}

TEST_F(UndoTest, DataLimitTrimsOldLevelsAndProtectsTheOneJustUndone)
{
	undo_init(640, doc_handler, &d, &m);   // capacity 4, data limit 480 bytes
	add(0, 1, 200);
	undo_next_level(&m);
	add(1, 1, 200);
	EXPECT_EQ(m.data_size, 400u);
	add(2, 1, 200);   // over the limit: adding alone does not trim
	EXPECT_EQ(m.count, 3u);
	// Closing the level trims: dropping level 0 (200 bytes) leaves 400, within the 480 limit.
	undo_next_level(&m);   // level 0 goes, the rest fits
	EXPECT_EQ(m.count, 2u);
	EXPECT_EQ(m.data_size, 400u);

	add(3, 1, 10);
	undo_next_level(&m);
	d.undo_payload_size = 300;
	execute_undo(&m);   // 10 -> 300 bytes: level 1 (400 bytes) goes, the level just undone stays
	EXPECT_EQ(m.data_size, 300u);
	EXPECT_EQ(m.count, 1u);
	// done is 0 because the only level left is the one just undone.
	EXPECT_EQ(m.done, 0u);
	take_calls();
	execute_undo(&m);
	// Nothing older remains to undo.
	EXPECT_EQ(take_calls(), "");
	execute_redo(&m);
	EXPECT_EQ(take_calls(), "+3/3 ");
	undo_next_level(&m);

	// A level that alone outgrows the limit clears the journal.
	d.undo_payload_size = 1000;
	// 1000 bytes exceed the 480 limit on their own, so the whole journal is reset and both steps
	// are logged.
	execute_undo(&m);
	EXPECT_EQ(m.count, 0u);
	EXPECT_EQ(m.ring, nullptr);
	EXPECT_EQ(m.level, 0);
	EXPECT_EQ(m.data_size, 0u);
	EXPECT_NE(log().find("execute_undo(). data storage overflow: 1000\nundo_reset(). data_size: 1000\n"),
		std::string::npos);
}

TEST_F(UndoTest, HandlerErrorOnAddKeepsTheJournalUnlessItAsksForAReset)
{
	undo_init(67108864, doc_handler, &d, &m);
	add(1, 1, 16);
	undo_next_level(&m);
	d.fail_type = 2;
	uint64_t before = omem_get_in_use();
	EXPECT_EQ(add(2, 1, 64), 1);   // not recorded; its payload is freed
	EXPECT_EQ(omem_get_in_use(), before);
	EXPECT_EQ(m.count, 1u);
	EXPECT_EQ(m.level, 1);
	// The error is logged with the action type and the handler's code.
	EXPECT_NE(log().find("undo_add_action(): action 2 error 1\n"), std::string::npos);

	// The UNDO_RESET_REQUEST bit in the handler's code makes the add reset the whole journal, and
	// the code is returned unchanged.
	d.fail_code = UNDO_RESET_REQUEST | 5;
	EXPECT_EQ(add(2), UNDO_RESET_REQUEST | 5);
	EXPECT_EQ(m.count, 0u);
	EXPECT_EQ(m.done, 0u);
	EXPECT_EQ(m.level, 0);
	EXPECT_EQ(m.ring, nullptr);
	EXPECT_NE(log().find("undo_reset(). data_size: 16\n"), std::string::npos);
	d.fail_type = -1;
	EXPECT_EQ(add(3), 0);   // a fresh ring
	EXPECT_EQ(m.count, 1u);
}

TEST_F(UndoTest, HandlerErrorDuringUndoOrRedoResetsTheJournal)
{
	// A level holds types 1 and 3 with 32-byte payloads each; failing type 3 in either direction
	// must reset the journal and log the 64 bytes held.
	struct { int forward; const char* message; } cases[] = {
		{ 0, "execute_undo(). action 3 error. data_size: 64\n" },
		{ 1, "execute_redo(). action 3 error. data_size: 64\n" },
	};
	for (const auto& c : cases) {
		undo_init(67108864, doc_handler, &d, &m);
		d.fail_type = -1;
		add(1, 1, 32);
		add(3, 1, 32);
		undo_next_level(&m);
		add(4);
		undo_next_level(&m);
		execute_undo(&m);
		if (c.forward) execute_undo(&m);
		d.fail_type = 3;
		d.fail_forward = c.forward;
		take_calls();
		if (c.forward) execute_redo(&m);
		else execute_undo(&m);
		// Undo fails at once because type 3 is the newest in its level; redo first runs type 1
		// successfully.
		EXPECT_EQ(take_calls(), c.forward ? "+1/3 +3/3 " : "-3/2 ");
		EXPECT_EQ(m.done, 0u);
		EXPECT_EQ(m.count, 0u);
		EXPECT_EQ(m.level, 0);
		EXPECT_EQ(m.data_size, 0u);
		EXPECT_NE(log().find(c.message), std::string::npos) << c.message;
		// After the reset there is nothing left to undo or redo.
		execute_undo(&m);
		execute_redo(&m);
		EXPECT_EQ(take_calls(), "");
		// Freed each round so the next undo_init starts from an empty journal.
		undo_deinit(&m);
	}
}
