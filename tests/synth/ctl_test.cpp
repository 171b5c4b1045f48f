// Module controllers: registration and its limits, the store of event values,
// conversions to the event scale and the shown value texts.
#include "one_module_fixture.h"
#include <cstring>
#include <string>

namespace {
// Data block of the test module: 200 value words that the registered controllers point into.
struct values
{
	int32_t v[200];
};

// Answers with the name "Plain", which appears in the printed messages below, a data size that
// holds `values`, and one output; every other command gets 0.
int64_t plain_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Plain";
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(values);
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	default: return 0;
	}
}

struct CtlTest : one_module_fixture<plain_handler>
{
	CtlTest() { leak_note = "everything the controllers took is freed with the module"; }
	// Address of word i in the module's data; each registration points its controller at one of
	// these words.
	int32_t* val(int i) { return &((values*)net->mods[mod].data)->v[i]; }
	tsynth_module& m() { return net->mods[mod]; }
	// Registers with name "Ctl"; the normal value defaults to -1.
	int reg(const char* label, int min, int max, int def, int type, int i, int normal = -1)
	{
		return tsynth_register_ctl(mod, "Ctl", label, min, max, def, type, val(i), normal, 0, net);
	}
	std::string text(int ctl, int value)
	{
		char buf[TSYNTH_CTL_TEXT_SIZE];
		// Prefilling with 'x' makes the returned string show whether the call wrote a terminated
		// text, which also holds for an unknown controller.
		memset(buf, 'x', sizeof(buf));
		tsynth_get_ctl_val_str(mod, ctl, value, buf, net);
		return buf;
	}
};
}

TEST_F(CtlTest, RegistrationNumbersInOrderWritesDefaultsAndFillsTheRecord)
{
	// Storage reserved for three records keeps the first three registrations quiet; the fourth
	// prints the resize message.
	tsynth_resize_ctls_storage(mod, 3, net);
	testing::internal::CaptureStdout();
	// Registration returns the controller numbers 0, 1, 2 in order and writes each default into
	// its value word.
	EXPECT_EQ(reg("ms", 0, 256, 100, TSYNTH_CTL_SCALED, 0), 0);
	EXPECT_EQ(reg("off;on", 0, 1, 1, TSYNTH_CTL_DIRECT, 1, 0), 1);
	EXPECT_EQ(reg("", -10, 10, -3, TSYNTH_CTL_DIRECT, 2, 5), 2);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "reserved storage: no resize message";
	EXPECT_EQ(m().ctls_num, 3u);
	EXPECT_EQ(*val(0), 100);
	EXPECT_EQ(*val(1), 1);
	EXPECT_EQ(*val(2), -3);
	const tsynth_ctl& c = m().ctls[0];
	EXPECT_STREQ(c.name, "Ctl");
	EXPECT_STREQ(c.label, "ms");
	EXPECT_EQ(c.normal_value, 256) << "-1 means the maximum";
	EXPECT_EQ(c.def, 100);
	EXPECT_EQ(c.show_offset, 0);
	EXPECT_EQ(c.show_flags, 0u);
	EXPECT_EQ(c.midi_pars1, 0u);
	EXPECT_EQ(c.midi_pars2, 0xFF000000u);
	EXPECT_EQ(m().ctls[1].normal_value, 0);
	EXPECT_EQ(m().ctls[2].normal_value, 5);

	testing::internal::CaptureStdout();
	// A normal value of 11 above the maximum of 10 only prints a warning; the registration still
	// succeeds as controller 3.
	EXPECT_EQ(reg("", 0, 10, 0, TSYNTH_CTL_SCALED, 3, 11), 3);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		"Ctls storage resize for Plain\nWARNING: ctl_normal_value > ctl_max in Ctl\n");
	// Module numbers 77 and -1 are refused with -1.
	EXPECT_EQ(tsynth_register_ctl(77, "X", "", 0, 1, 0, 0, val(4), -1, 0, net), -1);
	EXPECT_EQ(tsynth_register_ctl(-1, "X", "", 0, 1, 0, 0, val(4), -1, 0, net), -1);
}

TEST_F(CtlTest, TheLimitIs127Controllers)
{
	tsynth_resize_ctls_storage(mod, 127, net);
	for (int i = 0; i < 127; i++) ASSERT_EQ(reg("", 0, 10, 1, 0, i), i);
	testing::internal::CaptureStdout();
	// Registration 128 returns 127 with a limit message, and 129 returns 127 again, writes its
	// default 8 into word 128 and leaves the count at 127.
	EXPECT_EQ(reg("", 0, 10, 7, 0, 127), 127);
	EXPECT_EQ(reg("", 0, 10, 8, 0, 128), 127) << "the hidden record is overwritten";
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("Controllers count limit for Plain\n"), std::string::npos) << log;
	EXPECT_EQ(m().ctls_num, 127u);
	EXPECT_EQ(*val(128), 8);

	testing::internal::CaptureStdout();
	// A count above 127 returns 0 but is capped at 127 with the same message.
	EXPECT_EQ(tsynth_set_number_of_ctls(mod, 200, net), 0);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Controllers count limit for Plain\n");
	EXPECT_EQ(m().ctls_num, 127u);
}

TEST_F(CtlTest, SetNumberOfCtlsGrowsWithEmptyRecordsAndShrinksTheCount)
{
	reg("", 0, 10, 1, 0, 0);
	// Growing adds records with null value pointers and keeps the registered one; shrinking only
	// lowers the count.
	EXPECT_EQ(tsynth_set_number_of_ctls(mod, 5, net), 0);
	EXPECT_EQ(m().ctls_num, 5u);
	EXPECT_EQ(m().ctls[4].val, nullptr);
	EXPECT_EQ(m().ctls[0].val, val(0)) << "the registered one stays";
	EXPECT_EQ(tsynth_set_number_of_ctls(mod, 1, net), 0);
	EXPECT_EQ(m().ctls_num, 1u);
	// The store of an event skips a controller without value word.
	tsynth_set_number_of_ctls(mod, 5, net);
	// A record with a null value pointer is skipped, and the call still returns 0.
	EXPECT_EQ(tsynth_set_ctl(mod, 4, 100, net), 0);
}

TEST_F(CtlTest, EventValuesStoreScaledOrDirect)
{
	struct
	{
		// Scaled stores min + event × (max − min) / 32768 with the event capped at 32768: 32767 on
		// 20..30 gives 20 + 9 = 29; direct clamps the event to [min, max], yet 40000 on 0..100000
		// stores 32768.
		int type, min, max, event, stored;
	} cases[] = {
		{ TSYNTH_CTL_SCALED, 0, 256, 16384, 128 },
		{ TSYNTH_CTL_SCALED, 0, 256, 32768, 256 },
		{ TSYNTH_CTL_SCALED, 0, 256, 40000, 256 },
		{ TSYNTH_CTL_SCALED, 0, 256, 0, 0 },
		{ TSYNTH_CTL_SCALED, -100, 100, 16384, 0 },
		{ TSYNTH_CTL_SCALED, 20, 30, 32767, 29 },
		{ TSYNTH_CTL_DIRECT, 0, 3, 2, 2 },
		{ TSYNTH_CTL_DIRECT, 0, 3, 7, 3 },
		{ TSYNTH_CTL_DIRECT, 5, 9, 1, 5 },
		{ TSYNTH_CTL_DIRECT, 0, 100000, 40000, 32768 },
	};
	int i = 0;
	for (auto& c : cases) {
		SCOPED_TRACE(i);
		int ctl = reg("", c.min, c.max, c.min, c.type, i++);
		tsynth_set_ctl(mod, ctl, c.event, net);
		EXPECT_EQ(*val(ctl), c.stored);
	}
}

TEST_F(CtlTest, ChangedLimitsKeepNegativeArgumentsAndClampTheValue)
{
	int ctl = reg("", 0, 100, 80, TSYNTH_CTL_SCALED, 0);
	// -1 keeps min and normal; the new max of 50 pulls the value 80 down to 50.
	EXPECT_EQ(tsynth_change_ctl_limits(mod, ctl, -1, 50, -1, net), 0);
	EXPECT_EQ(m().ctls[ctl].min, 0);
	EXPECT_EQ(m().ctls[ctl].max, 50);
	EXPECT_EQ(*val(0), 50);
	testing::internal::CaptureStdout();
	// The normal value, 100 from registration with -1, is checked against the current max of 50.
	tsynth_change_ctl_limits(mod, ctl, 60, -1, -1, net);
	std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(log, "WARNING: ctl_normal_value > ctl_max in Ctl\n") << "normal value 100 is above 50";
	tsynth_change_ctl_limits(mod, ctl, 10, 200, 150, net);
	EXPECT_EQ(*val(0), 50) << "within the new range: untouched";
	EXPECT_EQ(m().ctls[ctl].normal_value, 150);
	*val(0) = 3;
	// Called with all -1, only the clamp runs, raising 3 to the new min of 10.
	tsynth_change_ctl_limits(mod, ctl, -1, -1, -1, net);
	EXPECT_EQ(*val(0), 10);
	EXPECT_EQ(tsynth_change_ctl_limits(mod, 5, 0, 1, 0, net), -1);

	EXPECT_EQ(tsynth_set_ctl_show_offset(mod, ctl, -128, net), 0);
	EXPECT_EQ(m().ctls[ctl].show_offset, -128);
	EXPECT_EQ(tsynth_set_ctl_flags(mod, ctl, 2, net), 0);
	EXPECT_EQ(m().ctls[ctl].show_flags, 2u);
	// Controller 1 is not registered and module `mod + 5` does not exist, so both calls return -1.
	EXPECT_EQ(tsynth_set_ctl_flags(mod, 1, 2, net), -1);
	EXPECT_EQ(tsynth_set_ctl_show_offset(mod + 5, 0, 2, net), -1);
}

TEST_F(CtlTest, NormalizingGivesEventValues)
{
	int s256 = reg("", 0, 256, 0, TSYNTH_CTL_SCALED, 0);
	int s3 = reg("", 0, 3, 0, TSYNTH_CTL_SCALED, 1);
	int off = reg("", 0, 256, 0, TSYNTH_CTL_SCALED, 2);
	tsynth_set_ctl_show_offset(mod, off, -128, net);
	int dir = reg("", 2, 9, 2, TSYNTH_CTL_DIRECT, 3);
	int flat = reg("", 5, 5, 5, TSYNTH_CTL_SCALED, 4);
	int wide = reg("", 0, 2000000000, 0, TSYNTH_CTL_SCALED, 5);
	struct
	{
		// Scaled values give (real − min) × 32768 / (max − min), rounded so that storing brings
		// the same value back (10923 for 1 of 3) and clamped to 0..32768; a show offset is undone
		// unless from_min is set; a direct value passes, plus min when from_min is set; min equal
		// to max gives 0 or 32768.
		int ctl, value, from_min, expected;
	} cases[] = {
		{ s256, 128, 0, 16384 },
		{ s256, 256, 0, 32768 },
		{ s256, 0, 0, 0 },
		{ s256, 300, 0, 32768 },
		{ s256, -5, 0, 0 },   // below the range: the lowest event value
		{ s3, 1, 0, 10923 },  // 10922 would store 0
		{ s3, 2, 1, 21846 },
		{ off, 0, 0, 16384 },   // shown 0 is real 128
		{ off, -128, 0, 0 },
		{ off, 128, 1, 16384 },   // counted from min: no offset
		{ dir, 4, 0, 4 },
		{ dir, 4, 1, 6 },
		{ flat, 5, 0, 0 },
		{ flat, 6, 0, 32768 },
		{ wide, 1000000000, 0, 16384 },
		{ 127, 100, 0, 200 },    // MIDI-out controller 0: 14 bits
		{ 127 + 31, 16384, 0, 32768 },
		{ 127 + 32, 64, 0, 16384 },   // 7 bits
		{ 127 + 32, -1, 0, 0 },
		{ 50, 1234, 0, 1234 },   // not registered, below 127: as given
		{ 50, 99999, 0, 32768 },
	};
	for (auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.ctl << " " << c.value << " " << c.from_min);
		EXPECT_EQ(tsynth_normalize_ctl_value(mod, c.ctl, c.value, c.from_min, net), c.expected);
	}
	EXPECT_EQ(tsynth_normalize_ctl_value(mod + 1, 0, 1, 0, net), -1);
	EXPECT_EQ(tsynth_normalize_ctl_value(-1, 0, 1, 0, net), -1);
	EXPECT_EQ(tsynth_normalize_ctl_value(mod, -1, 1, 0, net), -1);
}

// Up to 32768 steps: wider ranges have real values no event value reaches.
TEST_F(CtlTest, EveryRealValueSurvivesNormalizeAndStore)
{
	struct
	{
		int min, max;
	} ranges[] = { { 0, 3 }, { 0, 256 }, { -100, 100 }, { 1, 1000 }, { 0, 32768 } };
	for (auto& r : ranges) {
		// Every real value in each range normalizes to an event that stores back the same value;
		// all ranges reuse word 0.
		int ctl = reg("", r.min, r.max, r.min, TSYNTH_CTL_SCALED, 0);
		for (int real = r.min; real <= r.max; real++) {
			int ev = tsynth_normalize_ctl_value(mod, ctl, real, 0, net);
			tsynth_set_ctl(mod, ctl, ev, net);
			ASSERT_EQ(*val(0), real) << r.min << ".." << r.max << " event " << ev;
		}
	}
}

TEST_F(CtlTest, ValueTexts)
{
	int plain = reg("", 0, 256, 0, TSYNTH_CTL_SCALED, 0);
	tsynth_set_ctl_show_offset(mod, plain, -128, net);
	int unit = reg("ms", 0, 1000, 0, TSYNTH_CTL_SCALED, 1);
	int sel = reg("sin;saw;square", 0, 2, 0, TSYNTH_CTL_DIRECT, 2);
	int few = reg("a;b", 0, 5, 0, TSYNTH_CTL_DIRECT, 3);
	int scaled_opts = reg("x;y", 0, 1, 0, TSYNTH_CTL_SCALED, 4);
	int dir_unit = reg("dB", 0, 10, 0, TSYNTH_CTL_DIRECT, 5);
	tsynth_set_ctl_show_offset(mod, dir_unit, 3, net);
	std::string long_opt = "a;" + std::string(400, 'z');
	int longer = tsynth_register_ctl(mod, "L", long_opt.c_str(), 0, 1, 0, TSYNTH_CTL_DIRECT, val(6), -1, 0, net);
	tsynth_set_ctl_show_offset(mod, sel, 100, net);   // option texts show the real value
	// Shown text is real value plus show offset, then a space and the label; a direct controller
	// with ';' options shows the option at its real value with the plain real value in front,
	// beyond the last option it shows an empty option, and a scaled one shows the whole label.
	struct
	{
		int ctl, value;
		const char* text;
	} cases[] = {
		{ plain, 16384, "0" },
		{ plain, 0, "-128" },
		{ plain, 99999, "128" },
		{ plain, -7, "-128" },
		{ unit, 16384, "500 ms" },
		{ sel, 32768, "2 square" },
		{ sel, 0, "0 sin" },
		{ sel, 16384, "1 saw" },
		{ few, 32768, "5 " },
		{ scaled_opts, 32768, "1 x;y" },
		{ dir_unit, 32768, "13 dB" },
	};
	for (auto& c : cases) EXPECT_EQ(text(c.ctl, c.value), c.text) << c.ctl << " " << c.value;
	// The 400-character option is cut to TSYNTH_CTL_TEXT_SIZE − 1 characters.
	std::string t = text(longer, 32768);
	EXPECT_EQ(t.size(), (size_t)TSYNTH_CTL_TEXT_SIZE - 1) << "cut to the text size";
	EXPECT_EQ(t.substr(0, 4), "1 zz");
	EXPECT_EQ(text(9, 0), "") << "an unknown controller gives an empty text";
	char buf[8] = "x";
	// An unknown controller returns -1 and, as the line above shows, writes an empty text.
	EXPECT_EQ(tsynth_get_ctl_val_str(mod, 9, 0, buf, net), -1);
}
