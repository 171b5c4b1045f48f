// The undo and redo keys in the Sampler's sample editor, over the real main
// window (window-less) with the application's shortcuts: the sample edits are
// not in the project's journal, so the editor keeps Ctrl+Z and Ctrl+Y instead
// of letting them reach the pattern editor, which would undo or redo the last
// structural edit of the project behind the user's back.
#include "support/module_window_fixture.h"
#include "app/shell/main_keymap.h"
#include "base/undo.h"
#include "engine/engine.h"
#include "modwin/sample_editor_window.h"
#include "modwin/sampler_window.h"
#include "synth/sampler.h"
#include "wm/keymap.h"
#include <cstring>

namespace {

struct sample_editor_undo_keys_test : module_window_fixture
{
	void SetUp() override
	{
		module_window_fixture::SetUp();
		ASSERT_EQ(app_keymap_init(&wm), 0);
		ASSERT_NO_FATAL_FAILURE(open_main());
		add_module("Sampler");
		ASSERT_NE(visual(), nullptr);
		ASSERT_NE(sampler_new_sample_slot("s", mod, 88200, 16, 1, 44100, net, 0), nullptr);
		place(0, 0, 400, module()->visual_height);
		sampler_editors_toggle(panel(), &wm);
		sampler_frame_set_mode(frame(), SAMPLER_MODE_SAMPLES, &wm);
		pump();
		ASSERT_TRUE(frame()->sample_r->visible);
		// One structural edit in the journal: the restart position.
		record_restart(77);
	}
	sampler_panel_data* panel() { return (sampler_panel_data*)visual()->data; }
	sampler_frame_data* frame() { return (sampler_frame_data*)panel()->editor->data; }
	sample_edit_view* view() { return &((sample_editor_left_data*)frame()->sample_l->data)->view; }
	void record_restart(int line)
	{
		undo_action a;
		memset(&a, 0, sizeof(a));
		a.type = KALDER_ACTION_RESTART_POSITION;
		a.par0 = line;
		ASSERT_EQ(undo_add_action(&a, &engine->undo), 0);
		undo_next_level(&engine->undo);
		ASSERT_EQ(engine->restart_pos, line);
	}
	void key_in(window* focus, int code, uint32_t flags)
	{
		set_focus_window(focus, &wm);
		key(code, flags);
	}
};

TEST_F(sample_editor_undo_keys_test, UndoAndRedoKeysStayInTheEditor)
{
	struct row
	{
		const char* name;
		window* focus;
	};
	const row rows[] = {
		{ "waveform view", frame()->sample_r },
		{ "sample panel", frame()->sample_l },
		{ "editor frame", frame()->win },
	};
	for (const row& r : rows) {
		key_in(r.focus, 'z', EVT_FLAG_CTRL);
		EXPECT_EQ(engine->undo.done, 1u) << r.name << ": Ctrl+Z undid the project's last edit";
		EXPECT_EQ(engine->restart_pos, 77) << r.name;
	}
	// Undone elsewhere, the edit is not redone from inside the editor either.
	key_in(kd->pat_editor, 'z', EVT_FLAG_CTRL);
	ASSERT_EQ(engine->undo.done, 0u) << "the same key in the pattern editor undoes";
	for (const row& r : rows) {
		key_in(r.focus, 'y', EVT_FLAG_CTRL);
		key_in(r.focus, 'z', EVT_FLAG_CTRL | EVT_FLAG_SHIFT);
		EXPECT_EQ(engine->undo.done, 0u) << r.name << ": a redo key redid the project's last edit";
	}
	key_in(kd->pat_editor, 'y', EVT_FLAG_CTRL);
	EXPECT_EQ(engine->undo.done, 1u) << "the same key in the pattern editor redoes";

	// The editor's own keys still work there.
	view()->sel_start = 10;
	view()->sel_len = 0;
	key_in(frame()->sample_r, 'a', EVT_FLAG_CTRL);
	EXPECT_EQ(view()->sel_start, 0);
	EXPECT_EQ(view()->sel_len, 44100);
}

}  // namespace
