// The Sampler's file and slot dialogs, answered through the window manager:
// Save with its overwrite question, the "Create a new sample" form, Delete,
// the raw-data questions of a load (asked with the module mutex free), the
// file dialog's preview hook, the busy guard, and a Sampler removed while a
// dialog is open.
#include "sample_editor_fixture.h"
#include "base/othread.h"
#include "modwin/sample_file_dialogs.h"
#include "synth/sampler_files.h"
#include "wm/widgets/button.h"
#include "wm/widgets/dialog.h"
#include "wm/widgets/scrollbar.h"
#include "wm/widgets/text_field.h"
#include <deque>
#include <string>
#include <thread>

namespace {

void test_preview(fdialog_preview*, window_manager*) {}

struct sample_file_dialogs_test : sample_editor_fixture
{
	std::string dir;

	void SetUp() override
	{
		sample_editor_fixture::SetUp();
		sample_file_dialogs_install();
		dir = test_dir() + "/tmp/";
	}
	void TearDown() override
	{
		sample_file_dialogs_remove();
		sample_editor_preview_hook = nullptr;
		sample_editor_preview_title = nullptr;
		sample_editor_fixture::TearDown();
	}
	std::string chunk_bytes(int n)
	{
		size_t size = 0;
		const char* c = (const char*)tsynth_get_chunk(mod, n, net);
		if (!c || tsynth_get_chunk_info(mod, n, net, &size, nullptr, nullptr) != 0) return "";
		return std::string(c, size);
	}
	// The menu item of a button, chosen as its popup reports it.
	void choose(window* button, int item)
	{
		ASSERT_NE(button, nullptr);
		button_set_menu_val(button, item);
		button->action_handler(button->action_user_data, button, &wm);
	}

	// --- A script of answers: one step per dialog, in the order they open ---
	std::deque<std::function<void()>> steps;
	window* handled = nullptr;
	uint16_t handled_id = 0;
	int waits = 0;

	void script(std::vector<std::function<void()>> s)
	{
		steps.assign(s.begin(), s.end());
		handled = nullptr;
		waits = 0;
		ASSERT_GE(add_timer(step_timer, this, 10, &wm), 0);
	}
	window* open_dialog()
	{
		if (!wm.root) return nullptr;
		if (window* w = find_window_by_handler(wm.root, dialog_handler)) return w;
		return find_window_by_handler(wm.root, fdialog_handler);
	}
	static void step_timer(void* user_data, wm_timer* t, window_manager* wm)
	{
		sample_file_dialogs_test* f = (sample_file_dialogs_test*)user_data;
		window* w = f->open_dialog();
		if (!w || (w == f->handled && w->id == f->handled_id)) {
			if (++f->waits > 300) {
				ADD_FAILURE() << "no dialog for the next step";
				remove_timer(t->id, wm);
			}
			return;
		}
		f->handled = w;
		f->handled_id = w->id;
		f->waits = 0;
		std::function<void()> step = f->steps.front();
		f->steps.pop_front();
		if (f->steps.empty()) remove_timer(t->id, wm);
		step();
	}
	void key(int k)
	{
		wm_event e = {};
		e.type = EVT_KEY_DOWN;
		e.key = (uint16_t)k;
		push_event(&e, &wm);
	}
	dialog_data* question() { return dialog_get_data(find_window_by_handler(wm.root, dialog_handler)); }
	dialog_item* form_items() { return dialog_get_items(find_window_by_handler(wm.root, dialog_handler)); }
	fdialog_data* file_dialog() { return (fdialog_data*)find_window_by_handler(wm.root, fdialog_handler)->data; }
	// Names the file in the open file dialog (in the tmp folder) and presses OK.
	void pick(const std::string& name)
	{
		fdialog_data* fd = file_dialog();
		omem_free(fd->paths[0]);
		fd->paths[0] = omem_strdup(dir.substr(1).c_str());
		fd->cur_disk = 0;
		text_set_text(fd->name_field, name.c_str(), &wm);
		fd->ok_button->action_handler(fd->ok_button->action_user_data, fd->ok_button, &wm);
	}
	// Another thread can take the module mutex: nobody holds it.
	bool mutex_free()
	{
		omutex* m = tsynth_get_module_mutex(mod, net);
		bool got = false;
		std::thread th([&] {
			if (omutex_trylock(m) == 0) {
				got = true;
				omutex_unlock(m);
			}
		});
		th.join();
		return got;
	}
	// As the user changes an item of the open form.
	void set_item(dialog_item* it, int value)
	{
		if (it->type == DIALOG_ITEM_POPUP) button_set_menu_val(it->win, value);
		else if (it->type == DIALOG_ITEM_SLIDER) scrollbar_set_value(it->win, value - it->min);
		else text_set_value(it->win, value, &wm);
		it->win->action_handler(it->win->action_user_data, it->win, &wm);
	}
};

TEST_F(sample_file_dialogs_test, SaveAsksBeforeReplacingAFile)
{
	header(0)[SAMPLER_S_TYPE] |= 1;   // a forward loop, which the file keeps
	sampler_wr32(header(0) + SAMPLER_S_LOOP_START, 100);
	sampler_wr32(header(0) + SAMPLER_S_LOOP_LEN, 50);
	ASSERT_TRUE(write_file(dir + "old.wav", "keep me"));
	std::string title, mask, props, text, buttons;
	script({ [&] {
				fdialog_data* fd = file_dialog();
				title = fd->win->name ? fd->win->name : "";
				mask = fd->mask ? fd->mask : "";
				props = fd->props_file ? fd->props_file : "";
				pick("old.wav");
			},
		[&] {
			dialog_data* q = question();
			text = q->text;
			for (int i = 0; i < q->buttons_count; i++) buttons += std::string(q->button_names[i]) + ";";
			EXPECT_TRUE(mutex_free());
			key('n');
		} });
	choose(right()->menu_button, SAMPLE_CMD_SAVE);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(title, "Save sample (WAV)");
	EXPECT_EQ(mask, "wav");
	EXPECT_NE(props.find(".kalder_savesample"), std::string::npos) << props;
	EXPECT_EQ(text, "Overwrite?");
	EXPECT_EQ(buttons, "Yes;No;");
	EXPECT_EQ(read_file(dir + "old.wav"), "keep me");
	EXPECT_EQ(d->dialog_busy, 0);

	// Yes replaces it; a new name is written without a question.
	script({ [&] { pick("old.wav"); }, [&] { key(KEY_ENTER); } });
	choose(right()->menu_button, SAMPLE_CMD_SAVE);
	EXPECT_TRUE(steps.empty());
	std::string wav = read_file(dir + "old.wav");
	ASSERT_EQ(wav.size(), 44u + 68u + 88200u);
	EXPECT_EQ(wav.substr(0, 4), "RIFF");
	EXPECT_EQ(wav.substr(36, 4), "smpl");
	script({ [&] { pick("new.wav"); } });
	choose(left()->selected, 3);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(read_file(dir + "new.wav"), wav);
	EXPECT_EQ(find_window_by_handler(wm.root, dialog_handler), nullptr);
}

TEST_F(sample_file_dialogs_test, NewSampleTakesTheSlotsFormatAsDefaults)
{
	sample_editor_left_data* p = left();
	ASSERT_NE(p->selected, nullptr);
	const int s = wm.scrollbar_size, g = wm.interelement_space;
	EXPECT_EQ(p->selected->x, g + 8 * s);
	EXPECT_EQ(p->selected->y, p->show->y - s - 1);
	EXPECT_EQ(p->selected->xsize, s);
	EXPECT_STREQ(p->menu, "Delete\nNew\nLoad\nSave\n");

	ASSERT_NE(sampler_new_sample_slot("x", mod, 4000, 16, 2, 48000, net, 3), nullptr);
	p->view.slot = 3;
	p->refit = 0;
	const std::string before = chunk_bytes(8);
	std::string title;
	std::vector<std::string> texts;
	std::vector<int> values;
	auto read_form = [&] {
		title = find_window_by_handler(wm.root, dialog_handler)->name;
		texts.clear();
		values.clear();
		for (dialog_item* it = form_items(); it && it->type != DIALOG_ITEM_END; it++) {
			texts.push_back(it->type == DIALOG_ITEM_POPUP ? std::string(it->win->name) + "=" + std::to_string(it->value)
														  : it->text ? it->text : "");
			values.push_back(it->value);
		}
	};
	// Cancel first: nothing changes.
	script({ [&] {
		read_form();
		EXPECT_TRUE(mutex_free());
		key(KEY_ESCAPE);
	} });
	choose(p->selected, 1);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(title, "Create a new sample");
	ASSERT_EQ(values.size(), 6u);
	EXPECT_EQ(texts[0], "Sample type=1");   // "16bit"
	EXPECT_EQ(texts[1], "Number of channels");
	EXPECT_EQ(values[1], 2);
	EXPECT_EQ(texts[2], "Length (number of samples):");
	EXPECT_EQ(values[3], 256);
	EXPECT_EQ(texts[4], "Sample rate:");
	EXPECT_EQ(values[5], 48000);
	EXPECT_EQ(chunk_bytes(8), before);
	EXPECT_EQ(p->refit, 0);
	EXPECT_EQ(d->dialog_busy, 0);

	script({ [&] { key(KEY_ENTER); } });
	choose(p->selected, 1);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(chunk_bytes(8), std::string(1024, '\0'));
	EXPECT_STREQ((const char*)header(3) + SAMPLER_S_NAME, "kdsmp");
	EXPECT_EQ(sampler_rd32(header(3) + SAMPLER_S_LENGTH), 256u);
	EXPECT_EQ(p->refit, 2);

	// From the "Sample" menu, as an 8-bit mono sample of 10 frames at 8000 Hz;
	// the view refits.
	script({ [&] {
		dialog_item* it = form_items();
		set_item(&it[0], 2);
		set_item(&it[1], 1);
		set_item(&it[3], 10);
		set_item(&it[5], 8000);
		key(KEY_ENTER);
	} });
	p->view.zoom = 77;
	choose(right()->menu_button, SAMPLE_CMD_NEW);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(p->view.zoom, -1);
	EXPECT_EQ(chunk_bytes(8), std::string(10, '\0'));
	uint32_t flags = 0;
	int rate = 0;
	ASSERT_EQ(tsynth_get_chunk_info(mod, 8, net, nullptr, &flags, &rate), 0);
	EXPECT_EQ(flags, 1u);
	EXPECT_EQ(rate, 8000);
}

TEST_F(sample_file_dialogs_test, DeleteAsksFirst)
{
	script({ [&] {
		EXPECT_EQ(std::string(question()->text), "Delete selected sample?");
		key('n');
	} });
	choose(left()->selected, 0);
	EXPECT_TRUE(steps.empty());
	EXPECT_NE(header(0), nullptr);
	const uint32_t changes = net->change_counter;
	script({ [&] { key(KEY_ENTER); } });
	choose(right()->menu_button, SAMPLE_CMD_DELETE_ALL);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(header(0), nullptr);
	EXPECT_EQ(tsynth_get_chunk(mod, 2, net), nullptr);
	EXPECT_NE(tsynth_get_chunk(mod, 0, net), nullptr);   // the instrument stays
	EXPECT_EQ(net->change_counter, changes + 1);
}

// Escape in a menu reports as a choice does, but with the action result -1
// and the last choice still the menu value: that choice must not run again.
TEST_F(sample_file_dialogs_test, EscapeInTheSampleMenusRepeatsNoChoice)
{
	auto escape = [&](window* button) {
		button->action_result = -1;
		button->action_handler(button->action_user_data, button, &wm);
	};
	auto frames = [&] {
		size_t size = 0;
		return tsynth_get_chunk_info(mod, 2, net, &size, nullptr, nullptr) == 0 ? size / 2 : 0;
	};
	// "Delete" in the editor's menu takes the selection out of the sample.
	sample_editor_right_data* r = right();
	view()->sel_start = 0;
	view()->sel_len = 1000;
	choose(r->menu_button, SAMPLE_CMD_DELETE);
	ASSERT_EQ(frames(), 44100u - 1000);
	view()->sel_start = 0;
	view()->sel_len = 1000;
	escape(r->menu_button);
	EXPECT_EQ(frames(), 44100u - 1000) << "Escape deleted the selection again";

	// "Delete all" in the slot's menu asks first: answered yes, it empties the slot.
	script({ [&] { key(KEY_ENTER); } });
	choose(left()->selected, SAMPLE_CMD_DELETE_ALL);
	ASSERT_TRUE(steps.empty());
	ASSERT_EQ(header(0), nullptr);
	ASSERT_NE(sampler_new_sample_slot("again", mod, 200, 16, 1, 44100, net, 0), nullptr);
	script({ [&] { key(KEY_ENTER); } });
	escape(left()->selected);
	EXPECT_FALSE(steps.empty()) << "Escape asked to delete all again";
	EXPECT_NE(header(0), nullptr);
	steps.clear();
}

TEST_F(sample_file_dialogs_test, RawFileQuestionsAskedWithTheMutexFree)
{
	ASSERT_TRUE(write_file(dir + "raw.bin", std::string(1001, 'r')));
	sample_editor_preview_hook = test_preview;
	sample_editor_preview_title = "Preview";
	const std::string before = chunk_bytes(1) + chunk_bytes(2);
	std::string title, props, preview, question_text, buttons;
	fdialog_preview_hook hook = nullptr;
	void* preview_data = nullptr;
	int flags = -1;
	std::vector<int> defaults;
	int second = 0;
	auto file_step = [&] {
		fdialog_data* fd = file_dialog();
		title = fd->win->name ? fd->win->name : "";
		props = fd->props_file ? fd->props_file : "";
		preview = fd->preview_name ? fd->preview_name : "";
		hook = fd->preview_hook;
		preview_data = fd->preview.user_data;
		flags = fd->flags;
		// A second load while this one is open.
		second = load_sample(mod, 0, net, &wm);
		pick("raw.bin");
	};
	auto unrecognised = [&] {
		dialog_data* q = question();
		question_text = q->text;
		buttons.clear();
		for (int i = 0; i < q->buttons_count; i++) buttons += std::string(q->button_names[i]) + ";";
		EXPECT_TRUE(mutex_free());
		key(KEY_ENTER);
	};
	// Cancel in "Data format": the module stays as it was.
	script({ file_step, unrecognised, [&] {
		EXPECT_STREQ(find_window_by_handler(wm.root, dialog_handler)->name, "Data format");
		for (dialog_item* it = form_items(); it->type != DIALOG_ITEM_END; it++) defaults.push_back(it->value);
		EXPECT_TRUE(mutex_free());
		key(KEY_ESCAPE);
	} });
	EXPECT_EQ(load_sample(mod, 0, net, &wm), -1);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(title, "Load sample (WAV/AIFF/RAW)");
	EXPECT_NE(props.find(".kalder_opensample"), std::string::npos) << props;
	EXPECT_EQ(flags, FDIALOG_FLAG_OPEN);
	EXPECT_EQ(preview, "Preview");
	EXPECT_EQ(hook, test_preview);
	EXPECT_EQ(preview_data, (void*)host);
	EXPECT_EQ(second, -1);
	EXPECT_EQ(question_text, "File format not recognized");
	EXPECT_EQ(buttons, "Load raw data;Cancel;");
	EXPECT_EQ(defaults, (std::vector<int>{ 2, 1, 0, 44100 }));   // "8bit", mono, the network rate
	EXPECT_EQ(chunk_bytes(1) + chunk_bytes(2), before);
	EXPECT_EQ(d->dialog_busy, 0);

	// The Sampler panel's load button opens its file dialog with the preview too.
	hook = nullptr;
	script({ [&] {
		fdialog_data* fd = file_dialog();
		hook = fd->preview_hook;
		flags = fd->flags;
		title = fd->win->name ? fd->win->name : "";
		fd->cancel_button->action_handler(fd->cancel_button->action_user_data, fd->cancel_button, &wm);
	} });
	choose(panel()->load, 0);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(hook, test_preview);
	EXPECT_EQ(flags, FDIALOG_FLAG_OPEN);
	EXPECT_EQ(title, "Load sample (XI/WAV/AIFF/RAW)");

	// "Cancel" to the first question: the same.
	script({ [&] { pick("raw.bin"); }, [&] { key(KEY_ESCAPE); } });
	EXPECT_EQ(load_sample(mod, 0, net, &wm), -1);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(chunk_bytes(1) + chunk_bytes(2), before);

	// 16-bit stereo from the "Sample" menu: 250 frames; the view refits.
	script({ [&] { pick("raw.bin"); }, unrecognised, [&] {
		dialog_item* it = form_items();
		set_item(&it[0], 1);
		set_item(&it[1], 2);
		EXPECT_TRUE(mutex_free());
		key(KEY_ENTER);
	} });
	left()->view.zoom = 77;
	choose(right()->menu_button, SAMPLE_CMD_LOAD);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(chunk_bytes(2), std::string(1001, 'r'));
	EXPECT_EQ(sampler_rd32(header(0) + SAMPLER_S_LENGTH), 250u);
	EXPECT_EQ(header(0)[SAMPLER_S_TYPE] & 0x70, 0x50);   // 16-bit stereo
	EXPECT_EQ(left()->view.zoom, -1);
	EXPECT_EQ(d->dialog_busy, 0);
	EXPECT_TRUE(mutex_free());

	// A whole instrument (the panel's load button) keeps no sample of the old one.
	ASSERT_NE(sampler_new_sample_slot("five", mod, 64, 8, 1, 44100, net, 5), nullptr);
	script({ [&] { pick("raw.bin"); }, unrecognised, [&] { key(KEY_ENTER); } });
	choose(panel()->load, 0);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(chunk_bytes(2), std::string(1001, 'r'));
	EXPECT_EQ(sampler_rd32(header(0) + SAMPLER_S_LENGTH), 1001u);
	EXPECT_EQ(header(5), nullptr);
	EXPECT_EQ(sampler_rd16((const uint8_t*)tsynth_get_chunk(mod, 0, net) + SAMPLER_I_SAMPLES), 1u);

	// The notices: an empty file after the questions, and a broken picture.
	ASSERT_TRUE(write_file(test_dir() + "/work/empty.bin", ""));   // "1:/" is the working folder
	ASSERT_TRUE(write_file(test_dir() + "/work/broken.jpg", "\xFF\xD8\xFF\xE0 broken"));
	std::string notice;
	script({ unrecognised, [&] { key(KEY_ENTER); },
		[&] {
			dialog_data* q = question();
			notice = std::string(q->text) + "|" + q->button_names[0];
			key(KEY_ENTER);
		} });
	EXPECT_EQ(sampler_load("1:/empty.bin", 0, mod, net, 1, 1), -1);
	EXPECT_TRUE(steps.empty());
	EXPECT_EQ(notice, "File is empty|Close");
	EXPECT_EQ(header(1), nullptr);
	EXPECT_EQ(sampler_load("1:/broken.jpg", 0, mod, net, 1, 1), -1);
	window* error = find_window_by_handler(wm.root, dialog_handler);
	ASSERT_NE(error, nullptr);
	EXPECT_NE(std::string(dialog_get_data(error)->text).find("JPEG loading error"), std::string::npos);
	dialog_close(error, &wm);
	EXPECT_EQ(header(1), nullptr);
}

TEST_F(sample_file_dialogs_test, GuardsAndASamplerRemovedWhileAsking)
{
	ASSERT_TRUE(write_file(dir + "raw.bin", std::string(1001, 'r')));
	// Busy, or no instrument header: no dialog opens.
	d->dialog_busy = 1;
	EXPECT_EQ(load_sample(mod, 0, net, &wm), -1);
	d->dialog_busy = 0;
	const std::string instrument = chunk_bytes(0);
	tsynth_remove_chunk(mod, 0, net);
	EXPECT_EQ(load_sample(mod, 0, net, &wm), -1);
	EXPECT_EQ(d->dialog_busy, 0);
	uint8_t* h = (uint8_t*)tsynth_new_chunk(mod, 0, instrument.size(), 0, 0, net);
	ASSERT_NE(h, nullptr);
	memcpy(h, instrument.data(), instrument.size());

	// Removed during the raw question: nothing more is touched.
	script({ [&] { pick("raw.bin"); },
		[&] {
			remove_module(mod);
			key(KEY_ENTER);
		},
		[&] { key(KEY_ENTER); } });
	const int m = mod;
	EXPECT_EQ(load_sample(m, 0, net, &wm), -1);
	EXPECT_TRUE(steps.empty());
	EXPECT_FALSE(tsynth_module_used(m, net));

	// Removed during the file dialog of the panel's "Selected sample" Load.
	add_module("Sampler");
	open_sample_editor();
	ASSERT_NE(left()->selected, nullptr);
	script({ [&] {
		remove_module(mod);
		pick("raw.bin");
	} });
	choose(left()->selected, 2);
	EXPECT_TRUE(steps.empty());
	EXPECT_FALSE(tsynth_module_used(mod, net));
	EXPECT_EQ(find_window_by_handler(wm.root, dialog_handler), nullptr);
	mod = -1;
}

}  // namespace
