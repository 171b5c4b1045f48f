// The MIDI selector bar: the parts a press picks, the channel menu with and
// without "Any", item mode, and the device popup over a MIDI client's names.
#include "app_prefs_fixture.h"
#include "base/midi.h"
#include <cstring>

namespace {

std::vector<std::string> g_devices;
uint32_t g_device_flags;

int fake_devices(ombrel_midi_client*, char*** devices, uint32_t flags)
{
	g_device_flags = flags;
	*devices = nullptr;
	if (g_devices.empty()) return 0;
	*devices = (char**)omem_new(g_devices.size() * sizeof(char*), "fake_devices");
	for (size_t i = 0; i < g_devices.size(); i++) (*devices)[i] = omem_strdup(g_devices[i].c_str());
	return (int)g_devices.size();
}

struct midi_selector_test : app_prefs_fixture
{
	window* sel = nullptr;

	void SetUp() override
	{
		app_prefs_fixture::SetUp();
		g_devices.clear();
		midi_selector_get_devices = fake_devices;
		sel = under_main("MIDI controller 1", midi_selector_handler, 10, 10, 300, wm.text_field_ysize);
		ASSERT_NE(sel, nullptr);
		set_window_action_handler(sel, count_action, nullptr);
		redraw();
	}
	void TearDown() override
	{
		midi_selector_get_devices = ombrel_midi_client_get_devices;
		app_prefs_fixture::TearDown();
	}
	// A release on the channel part (from the right edge) or the device part.
	void release_on_channel() { click(sel->screen_x + sel->xsize - 2, sel->screen_y + 5); }
	void release_on_device() { click(sel->screen_x + 5, sel->screen_y + 5); }
};

TEST_F(midi_selector_test, CreatedWithoutAnyAndWithBothPortKinds)
{
	EXPECT_EQ(midi_selector_get_flags(sel), MIDI_SELECTOR_FLAG_NO_ANY);
	EXPECT_EQ(midi_selector_get_channel(sel), 0);
	EXPECT_EQ(midi_selector_get_device(sel), nullptr);
	EXPECT_EQ(sel->font, wm.font_small);
	s_answers = { 0 };
	release_on_device();
	EXPECT_EQ(g_device_flags, (uint32_t)(OMBREL_MIDI_DEVICES_SOURCES | OMBREL_MIDI_DEVICES_DESTINATIONS));

	// Null windows and windows of another kind change nothing and read as defaults.
	window* other = under_main("other", button_handler, 0, 100, 50, 20);
	for (window* w : { (window*)nullptr, other }) {
		midi_selector_set_device(w, "x");
		midi_selector_set_channel(w, 3);
		midi_selector_add_item(w, "x");
		midi_selector_set_flags(w, 3);
		EXPECT_EQ(midi_selector_get_device(w), nullptr);
		EXPECT_EQ(midi_selector_get_channel(w), 0);
		EXPECT_EQ(midi_selector_get_item(w), -1);
		EXPECT_EQ(midi_selector_get_flags(w), 0);
	}
}

TEST_F(midi_selector_test, ChannelMenuOffersAnyOnlyWithoutFlagBit0)
{
	struct row
	{
		int flags, items, answer, channel, actions;
	};
	const row rows[] = {
		{ 1, 16, 15, 15, 1 },   // "16"
		{ 1, 16, 16, 15, 0 },   // no item 16 without "Any": nothing changes
		{ 1, 16, -1, 15, 0 },   // cancelled
		{ 0, 17, 16, -1, 1 },   // "Any"
		{ 0, 17, 0, 0, 1 },
	};
	for (const row& r : rows) {
		midi_selector_set_flags(sel, r.flags);
		s_asked.clear();
		s_actions = 0;
		s_answers = { r.answer };
		release_on_channel();
		ASSERT_EQ(s_asked.size(), 1u) << r.flags << " " << r.answer;
		EXPECT_EQ(s_asked[0].title, "MIDI channel");
		EXPECT_EQ(menu_items(s_asked[0].text), r.items);
		EXPECT_EQ(s_asked[0].text.rfind("Any") != std::string::npos, r.flags == 0);
		EXPECT_EQ(midi_selector_get_channel(sel), r.channel) << r.flags << " " << r.answer;
		EXPECT_EQ(s_actions, r.actions) << r.flags << " " << r.answer;
	}
}

TEST_F(midi_selector_test, ThePressedPartEndsAtTheChannelPart)
{
	// The channel part is at least S wide: a release S + 1 pixels from the
	// right edge is on the device part, S - 1 on the channel part.
	const int s = wm.scrollbar_size;
	auto release_at = [&](int from_right) {
		s_asked.clear();
		s_answers = { -1 };
		click(sel->screen_x + sel->xsize - from_right, sel->screen_y + 5);
		return s_asked.empty() ? std::string() : s_asked[0].title;
	};
	midi_selector_set_flags(sel, 0);
	EXPECT_EQ(release_at(s - 1), "MIDI channel");
	EXPECT_EQ(release_at(s + 1), "MIDI device");
	// A press that moves out of the window before the release does nothing.
	s_asked.clear();
	press(sel->screen_x + 5, sel->screen_y + 5);
	move(sel->screen_x + 5, sel->screen_y + 200);
	release(sel->screen_x + 5, sel->screen_y + 200);
	pump();
	EXPECT_TRUE(s_asked.empty());
}

TEST_F(midi_selector_test, ItemModeCyclesBackToTheFirstChoice)
{
	midi_selector_set_flags(sel, MIDI_SELECTOR_FLAG_NO_ANY | MIDI_SELECTOR_FLAG_ITEMS);
	for (const char* t : { "one", "two", "three" }) midi_selector_add_item(sel, t);
	midi_selector_set_item(sel, 0);
	std::vector<int> seen;
	for (int i = 0; i < 3; i++) {
		release_on_device();
		seen.push_back(midi_selector_get_item(sel));
	}
	EXPECT_EQ(seen, (std::vector<int> { 1, 2, 0 }));
	EXPECT_EQ(s_actions, 3);
	EXPECT_TRUE(s_asked.empty());   // no popup in item mode
	// Many items: the choices array grows as it fills.
	for (int i = 0; i < 40; i++) midi_selector_add_item(sel, "more");
	midi_selector_set_item(sel, 42);
	release_on_device();
	EXPECT_EQ(midi_selector_get_item(sel), 0);
}

TEST_F(midi_selector_test, DevicePopupShowsEachPortOnOneLineAndStoresItsRealName)
{
	g_devices = { "a", "b\nc" };
	struct row
	{
		int answer;
		const char* device;   // null: none
		int actions;
	};
	const row rows[] = { { 2, "b\nc", 1 }, { -1, "b\nc", 0 }, { 1, "a", 1 }, { 0, nullptr, 1 } };
	for (const row& r : rows) {
		s_asked.clear();
		s_actions = 0;
		s_answers = { r.answer };
		release_on_device();
		ASSERT_EQ(s_asked.size(), 1u);
		EXPECT_EQ(s_asked[0].title, "MIDI device");
		EXPECT_EQ(s_asked[0].text, "None\na\nb c");
		const char* dev = midi_selector_get_device(sel);
		if (r.device) EXPECT_STREQ(dev, r.device) << r.answer;
		else EXPECT_EQ(dev, nullptr) << r.answer;
		EXPECT_EQ(s_actions, r.actions) << r.answer;
	}
	// A port list that does not hold the choice any more changes nothing.
	g_devices.clear();
	s_answers = { 2 };
	s_actions = 0;
	midi_selector_set_device(sel, "kept");
	release_on_device();
	EXPECT_STREQ(midi_selector_get_device(sel), "kept");
	EXPECT_EQ(s_actions, 0);
}

}  // namespace
