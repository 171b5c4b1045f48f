// A controller value the network stores for a module counts in the module's
// values counter, which the user interface follows (the controller panel and
// Controller properties show the value the module has); a value that leaves
// the controller as it was, or that the module keeps itself, counts nothing.
#include "one_module_fixture.h"

namespace {
int32_t g_value;

int64_t keeping_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Keeper";
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	// controller 1 is the module's own business: it answers 1
	case TSYNTH_CMD_SET_GLOBAL_CTL:
	case TSYNTH_CMD_SET_LOCAL_CTL: return ev->ctl_num == 1 ? 1 : 0;
	default: return 0;
	}
}

struct CtlValuesCounterTest : one_module_fixture<keeping_handler>
{
	int32_t own = 0;
};
}

TEST_F(CtlValuesCounterTest, StoredChangesCountAndNothingElseDoes)
{
	ASSERT_EQ(tsynth_register_ctl(mod, "Delay", "", 0, 256, 128, TSYNTH_CTL_SCALED, &g_value, -1, 0, net), 0);
	ASSERT_EQ(tsynth_register_ctl(mod, "Own", "", 0, 256, 128, TSYNTH_CTL_SCALED, &own, -1, 0, net), 1);
	struct step
	{
		int ctl, value;   // event scale, 0..32768
		int32_t stored;   // controller 0's value after it
		int counts;       // the counter's change
	} steps[] = {
		{ 0, 32768, 256, 1 },   // to the range's end
		{ 0, 65535, 256, 0 },   // above it: still the end, nothing new
		{ 0, 8192, 64, 1 },
		{ 0, 8192, 64, 0 },     // the same again
		{ 1, 0, 64, 0 },        // the module keeps controller 1 itself
	};
	for (const step& s : steps) {
		SCOPED_TRACE(s.ctl * 100000 + s.value);
		const uint16_t before = net->mods[mod].values_counter;
		tsynth_set_ctl(mod, s.ctl, s.value, net);
		EXPECT_EQ(g_value, s.stored);
		EXPECT_EQ((uint16_t)(net->mods[mod].values_counter - before), s.counts);
	}
}
