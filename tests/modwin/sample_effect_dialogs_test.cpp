// The sample editor's Fade, Crossfade loop and "Misc" dialogs, answered with
// keys and clicks through the window manager: what they show, what OK and
// Cancel do to the sample, that the module mutex is free while they wait, and
// that a Sampler removed meanwhile is left alone.
#include "sample_editor_fixture.h"
#include "base/othread.h"
#include "modwin/sample_effect_dialogs.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct sample_effect_dialogs_test : sample_editor_fixture
{
	int16_t* samples(int slot = 0) { return (int16_t*)tsynth_get_chunk(mod, 2 * slot + 2, net); }
	std::vector<int16_t> copy(int frames, int slot = 0) { return { samples(slot), samples(slot) + frames }; }
	void set_loop(int type, int start, int len)
	{
		header()[SAMPLER_S_TYPE] = (uint8_t)((header()[SAMPLER_S_TYPE] & ~SAMPLER_TYPE_LOOP) | type);
		sampler_wr32(header() + SAMPLER_S_LOOP_START, (uint32_t)start);
		sampler_wr32(header() + SAMPLER_S_LOOP_LEN, (uint32_t)len);
	}
	// Runs a "Sample" menu item as the button does.
	void menu_item(int item)
	{
		window* b = right()->menu_button;
		button_set_menu_val(b, item);
		b->action_handler(b->action_user_data, b, &wm);
		pump();
	}

	// --- Answers to the dialog ---------------------------------------------
	// Once a dialog is shown, a timer runs `before` (with the dialog window),
	// then sends the steps: keys to the focus window, dialog_answer_click(i) a
	// press and release on the dialog's button i.
	dialog_answer dialog;

	void answer_dialog(std::vector<int> s, std::function<void(window*)> b = {})
	{
		dialog.visible = true;
		dialog.focus_keys = true;
		dialog.missing = "no dialog opened";
		ASSERT_GE(dialog_answer_arm(&dialog, &wm, dialog_handler, std::move(s), std::move(b)), 0);
	}
	// Keys that replace a number field's text (the focus field) with `digits`.
	static std::vector<int> type_number(const char* digits)
	{
		std::vector<int> k = { KEY_END };
		for (int i = 0; i < 12; i++) k.push_back(KEY_BACKSPACE);
		for (const char* c = digits; *c; c++) k.push_back(*c);
		return k;
	}
	static std::vector<int> join(std::vector<std::vector<int>> parts)
	{
		std::vector<int> all;
		for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
		return all;
	}
	// The open dialog's text (without a leading '!') and button names.
	static std::string text_of(window* dlg)
	{
		dialog_data* d = dialog_get_data(dlg);
		return d && d->text ? d->text : "";
	}
	static std::string buttons_of(window* dlg)
	{
		dialog_data* d = dialog_get_data(dlg);
		std::string s;
		for (int i = 0; d && i < d->buttons_count; i++)
			s += std::string(i ? ";" : "") + (d->button_names[i] ? d->button_names[i] : "");
		return s;
	}
};

TEST_F(sample_effect_dialogs_test, FadeStoresBothPercentagesCancelKeepsAllAndTheMutexIsFree)
{
	for (int i = 0; i < 44100; i++) samples()[i] = 1000;
	view()->sel_start = 0;
	view()->sel_len = 1000;
	omutex* m = tsynth_get_module_mutex(mod, net);
	ASSERT_NE(m, nullptr);
	int trylock = -1;
	std::string title, labels;
	int32_t shown[2] = {}, range[2] = {};
	auto look = [&](window* dlg) {
		title = dlg->name ? dlg->name : "";
		dialog_item* it = dialog_get_items(dlg);
		ASSERT_NE(it, nullptr);
		labels = std::string(it[0].text) + "|" + it[2].text;
		shown[0] = it[1].value;
		shown[1] = it[3].value;
		range[0] = it[1].min;
		range[1] = it[3].max;
		// Another thread (the render's side) gets the Sampler's mutex meanwhile.
		std::thread other([&] {
			trylock = omutex_trylock(m);
			if (trylock == 0) omutex_unlock(m);
		});
		other.join();
	};
	// Through the Effects popup: item 1 is "Fade" (the first Down marks item 0); 0 % to 200 %, OK.
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_ENTER });
	answer_dialog(join({ type_number("0"), { KEY_TAB }, type_number("200"), { dialog_answer_click(0) } }), look);
	menu_item(SAMPLE_CMD_EFFECTS);
	EXPECT_TRUE(answered);
	ASSERT_TRUE(dialog.answered);
	EXPECT_EQ(title, "Fade");
	EXPECT_EQ(labels, "Initial volume (%):|Final volume (%):");
	EXPECT_EQ(shown[0], 100);
	EXPECT_EQ(shown[1], 100);
	EXPECT_EQ(range[0], 0);
	EXPECT_EQ(range[1], 1000);
	EXPECT_EQ(trylock, 0);
	EXPECT_EQ(view()->fade_initial, 0);
	EXPECT_EQ(view()->fade_final, 200);
	// From silence towards double volume over the 1000 selected frames.
	EXPECT_EQ(samples()[0], 0);
	EXPECT_NEAR(samples()[500], 1000, 1);
	EXPECT_NEAR(samples()[999], 1998, 1);
	EXPECT_EQ(samples()[1000], 1000);

	// Cancel after typing: neither the sample nor the remembered values change.
	const std::vector<int16_t> before_cancel = copy(44100);
	answer_dialog(join({ type_number("500"), { KEY_TAB }, type_number("7"), { dialog_answer_click(1) } }), look);
	sample_effect_dialog(SAMPLE_CMD_FADE, right(), &wm);
	pump();
	ASSERT_TRUE(dialog.answered);
	EXPECT_EQ(shown[0], 0);     // the remembered values are offered
	EXPECT_EQ(shown[1], 200);
	EXPECT_EQ(view()->fade_initial, 0);
	EXPECT_EQ(view()->fade_final, 200);
	EXPECT_TRUE(copy(44100) == before_cancel);

	// The Sampler removed while the dialog waits: OK touches nothing.
	answer_dialog({ dialog_answer_click(0) }, [this](window*) { remove_module(mod); });
	sample_effect_dialog(SAMPLE_CMD_FADE, right(), &wm);
	pump();
	EXPECT_TRUE(dialog.answered);
	EXPECT_FALSE(tsynth_module_used(mod, net));
	mod = -1;
}

TEST_F(sample_effect_dialogs_test, CrossfadeLoopMessagesAndFiftyPercent)
{
	// Loops that do not fit get their message (closed with Enter), no question.
	const struct
	{
		int type;
		const char* text;
	} messages[] = {
		{ 0, "Please turn on the loop" },
		{ 2, "Wrong loop type: ping pong is not supported by this effect" },
	};
	for (const auto& c : messages) {
		set_loop(c.type, 1000, 400);
		std::string text, buttons;
		answer_dialog({ KEY_ENTER }, [&](window* dlg) {
			text = text_of(dlg);
			buttons = buttons_of(dlg);
		});
		sample_effect_dialog(SAMPLE_CMD_CROSSFADE_LOOP, right(), &wm);
		pump();
		ASSERT_TRUE(dialog.answered) << c.type;
		EXPECT_EQ(text, c.text);
		EXPECT_EQ(buttons, "Close");
		EXPECT_EQ(find_window_by_handler(wm.root, dialog_handler), nullptr);
	}

	for (int i = 0; i < 44100; i++) samples()[i] = (int16_t)((i * 37) % 20000 - 10000);
	set_loop(1, 1000, 400);
	const std::vector<int16_t> old = copy(44100);
	// Cancel ("n" is the last button) changes nothing.
	std::string text, buttons;
	answer_dialog({ 'n' }, [&](window* dlg) {
		text = text_of(dlg);
		buttons = buttons_of(dlg);
	});
	sample_effect_dialog(SAMPLE_CMD_CROSSFADE_LOOP, right(), &wm);
	pump();
	ASSERT_TRUE(dialog.answered);
	EXPECT_EQ(text, "Crossfade loop");
	EXPECT_EQ(buttons, "100%;75%;50%;25%;1%;Cancel");
	EXPECT_TRUE(copy(44100) == old);

	// "50%" (the third button, key 3): X = 200, only frames 1200..1399 change.
	answer_dialog({ '3' });
	sample_effect_dialog(SAMPLE_CMD_CROSSFADE_LOOP, right(), &wm);
	pump();
	ASSERT_TRUE(dialog.answered);
	const int16_t* s = samples();
	int changed = 0;
	for (int i = 0; i < 44100; i++) {
		if (i >= 1200 && i < 1400) {
			const int k = i - 1200;
			const int64_t want = (int64_t)old[800 + k] * k / 200 + (int64_t)old[i] * (200 - k) / 200;
			EXPECT_EQ(s[i], want) << i;
		} else if (s[i] != old[i]) {
			changed++;
		}
	}
	EXPECT_EQ(changed, 0);
	EXPECT_NE(s[1399], old[1399]);
}

TEST_F(sample_effect_dialogs_test, MiscBaseRateResampleAndStereoToMono)
{
	std::string title, label;
	int32_t shown = 0, lo = 0, hi = 0;
	auto look = [&](window* dlg) {
		title = dlg->name ? dlg->name : "";
		dialog_item* it = dialog_get_items(dlg);
		ASSERT_NE(it, nullptr);
		label = it[0].text;
		shown = it[1].value;
		lo = it[1].min;
		hi = it[1].max;
	};
	// Item 0: a new base rate; the data stay, the base pitch follows.
	const std::vector<int16_t> old = copy(44100);
	std::string popup_title;
	answer_with({ KEY_DOWN, KEY_ENTER }, [&] { popup_title = answer_popup->name ? answer_popup->name : ""; });
	answer_dialog(join({ type_number("22050"), { dialog_answer_click(0) } }), look);
	menu_item(SAMPLE_CMD_MISC);
	EXPECT_TRUE(answered);
	ASSERT_TRUE(dialog.answered);
	EXPECT_EQ(popup_title, "Misc");
	EXPECT_EQ(title, "Change base sample rate");
	EXPECT_EQ(label, "Base sample rate:");
	EXPECT_EQ(shown, 44100);
	EXPECT_EQ(lo, 1);
	EXPECT_EQ(hi, 500000);
	int rate = 0;
	size_t bytes = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 2, net, &bytes, nullptr, &rate), 0);
	EXPECT_EQ(rate, 22050);
	EXPECT_EQ(bytes, 88200u);
	EXPECT_EQ(d->base_pitch[0], 14136);
	EXPECT_TRUE(copy(44100) == old);

	// Item 2: the length field holds the frames, up to 2147483647 / F.
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER });
	answer_dialog(join({ type_number("88200"), { dialog_answer_click(0) } }), look);
	menu_item(SAMPLE_CMD_MISC);
	ASSERT_TRUE(dialog.answered);
	EXPECT_EQ(label, "New length (number of samples):");
	EXPECT_EQ(shown, 44100);
	EXPECT_EQ(hi, 2147483647 / 2);
	EXPECT_EQ(sampler_rd32(header() + SAMPLER_S_LENGTH), 88200u);
	draw();
	EXPECT_EQ(view()->centre, 44100);   // the view fitted the new length

	// Item 3 on a stereo slot: "No" leaves it, "Yes" mixes it down.
	ASSERT_NE(sampler_new_sample_slot("st", mod, 400, 16, 2, 44100, net, 1), nullptr);
	for (int i = 0; i < 200; i++) samples(1)[i] = (int16_t)(i * 10);
	view()->slot = 1;
	const std::vector<int16_t> stereo = copy(200, 1);
	std::string text, buttons;
	auto question = [&](window* dlg) {
		text = text_of(dlg);
		buttons = buttons_of(dlg);
	};
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER });
	answer_dialog({ 'n' }, question);
	menu_item(SAMPLE_CMD_MISC);
	ASSERT_TRUE(dialog.answered);
	EXPECT_EQ(text, "Convert stereo to mono?");
	EXPECT_EQ(buttons, "Yes;No");
	EXPECT_TRUE(header(1)[SAMPLER_S_TYPE] & SAMPLER_TYPE_STEREO);
	EXPECT_TRUE(copy(200, 1) == stereo);
	ASSERT_EQ(tsynth_get_chunk_info(mod, 4, net, &bytes, nullptr, nullptr), 0);
	EXPECT_EQ(bytes, 400u);

	answer_with({ KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER });
	answer_dialog({ 'y' });
	menu_item(SAMPLE_CMD_MISC);
	ASSERT_TRUE(dialog.answered);
	EXPECT_FALSE(header(1)[SAMPLER_S_TYPE] & SAMPLER_TYPE_STEREO);
	ASSERT_EQ(tsynth_get_chunk_info(mod, 4, net, &bytes, nullptr, nullptr), 0);
	EXPECT_EQ(bytes, 200u);
	EXPECT_EQ(samples(1)[3], (stereo[6] + stereo[7]) / 2);

	// The Sampler removed while the rate dialog waits: OK touches nothing.
	answer_with({ KEY_DOWN, KEY_DOWN, KEY_ENTER });
	answer_dialog({ dialog_answer_click(0) }, [this](window*) { remove_module(mod); });
	menu_item(SAMPLE_CMD_MISC);
	EXPECT_TRUE(dialog.answered);
	EXPECT_FALSE(tsynth_module_used(mod, net));
	mod = -1;
}

}  // namespace
