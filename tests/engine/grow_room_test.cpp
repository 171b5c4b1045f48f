// What modules may grow after a project starts: a loaded project what its load
// left of the budget, a new project (then built by hand) the whole budget; an
// engine made inside a module is part of its project and changes neither.
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/load_budget.h"
#include "engine/metamodule.h"
#include "support/test_env.h"
#include "synth/net.h"
#include <gtest/gtest.h>

namespace {

const int64_t MB = (int64_t)1 << 20;

// Whether modules may grow by `bytes` now; what was counted is given back.
bool may_grow(int64_t bytes)
{
	int64_t c = tsynth_budget_charge(bytes);
	tsynth_budget_refund(c);
	return c >= 0;
}

// Stands for a load of a project that holds `held` bytes of a `budget`.
void* load_holding(int64_t held, int64_t budget)
{
	tsynth_budget_begin((uint64_t)budget);
	void* block = omem_znew((size_t)held, "test");
	tsynth_budget_end();
	return block;
}

const uint32_t FLAGS = KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_NO_MIDI;

}  // namespace

TEST(GrowRoom, ANewProjectHasTheWholeBudgetWhateverTheLastLoadLeft)
{
	framework_scope fw;
	kalder_engine e {};
	kalder_engine_init(FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
	const int64_t budget = (int64_t)KALDER_LOAD_MEMORY_BUDGET;
	EXPECT_TRUE(may_grow(budget / 2)) << "a project built by hand from the start";
	EXPECT_FALSE(may_grow(budget + MB)) << "beyond the whole budget";

	// A load that left 4 MB of a 64 MB budget: its project may grow by that.
	void* held = load_holding(60 * MB, 64 * MB);
	EXPECT_TRUE(may_grow(2 * MB));
	EXPECT_FALSE(may_grow(32 * MB));
	// A module that makes an engine of its own (a MetaModule added by hand)
	// belongs to the loaded project: the room stays what the load left.
	int meta = tsynth_add_module(-1, tsynth_metamodule, "MetaModule", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	ASSERT_GT(meta, 0);
	ASSERT_NE(metamodule_get_engine(meta, e.net), nullptr);
	EXPECT_FALSE(may_grow(32 * MB)) << "an inner engine gave the loaded project a new budget";

	// A new project after it, empty or then built by hand: the whole budget.
	kalder_engine_close(&e);
	omem_free(held);
	kalder_engine_init(FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e);
	EXPECT_TRUE(may_grow(32 * MB)) << "the new project kept the last load's leftover";
	EXPECT_TRUE(may_grow(budget / 2));
	EXPECT_FALSE(may_grow(budget + MB));
	kalder_engine_close(&e);
}
