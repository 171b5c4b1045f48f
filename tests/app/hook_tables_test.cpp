// The hook tables through which the lower layers reach the upper ones, walked
// while a pass of the application runs (after app_init, at its first frame):
// every entry the program fills must be filled, and the application's own
// entries go again when the application ends.
#include "app/app.h"
#include "base/ombrel.h"
#include "engine/engine.h"
#include "engine/metamodule.h"
#include "engine/midi_kbd.h"
#include "engine/patterns.h"
#include "engine/record.h"
#include "modwin/modwin.h"
#include "modwin/sample_editor_window.h"
#include "synth/net.h"
#include "synth/record_hooks.h"
#include "synth/sampler.h"
#include "synth/sampler_files.h"
#include "synth/sampler_window_hooks.h"
#include "synth/strings.h"
#include "support/test_env.h"
#include "wm/wm.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The entries of a table of function pointers that are null, by position; a
// table that is itself null is reported as "table".
template <class T> std::string null_entries(const T* table)
{
	static_assert(sizeof(T) % sizeof(void (*)()) == 0, "a table of function pointers only");
	if (!table) return "table";
	std::string missing;
	const auto* entry = reinterpret_cast<void (*const*)()>(table);
	for (size_t i = 0; i < sizeof(T) / sizeof(void (*)()); i++)
		if (!entry[i]) missing += std::to_string(i) + " ";
	return missing;
}

struct seen_tables
{
	bool walked = false;
	std::vector<std::pair<std::string, std::string>> missing;   // table, its null entries
	void check(const char* name, const std::string& nulls)
	{
		if (!nulls.empty()) missing.push_back({ name, nulls });
	}
	void check(const char* name, const void* p) { check(name, std::string(p ? "" : "null")); }
};
seen_tables g_seen;

void walk_tables(const wm_event* evt, window_manager* wm)
{
	if (evt->type != EVT_FRAME || g_seen.walked) return;
	g_seen.walked = true;
	seen_tables& s = g_seen;
	// The framework's driver and the window manager's global filter.
	s.check("ombrel_hooks", null_entries(ombrel_get_hooks()));
	s.check("wm_app_event_filter", (const void*)wm_app_event_filter);
	// What the application fills for the engine.
	s.check("kalder_image_hooks", null_entries(kalder_get_image_hooks()));
	s.check("kalder_midi_note_bound_hook", (const void*)kalder_midi_note_bound_hook);
	s.check("kalder_window_event_hook", (const void*)kalder_window_event_hook);
	s.check("kalder_action_gfx_hook", (const void*)kalder_action_gfx_hook);
	s.check("metamodule_edit_hook", (const void*)metamodule_edit_hook);
	// ... for the synth network and module code.
	s.check("tsynth_midi_hooks", null_entries(tsynth_get_midi_hooks()));
	s.check("tsynth_ui_strings", (const void*)tsynth_get_ui_strings());
	s.check("sampler_file_dialogs", null_entries(sampler_get_file_dialogs()));
	// ... for the module windows.
	s.check("modwin_app_hooks", null_entries(modwin_get_app_hooks()));
	s.check("sample_editor_preview_hook", (const void*)sample_editor_preview_hook);
	s.check("sample_editor_preview_title", (const void*)sample_editor_preview_title);
	// What the engine fills for the synth network.
	s.check("tsynth_host_hook", (const void*)tsynth_host_hook);
	s.check("tsynth_record_hooks", null_entries(tsynth_get_record_hooks()));
	s.check("sampler_effect_hooks", null_entries(sampler_get_effect_hooks()));
	s.check("sampler_song_info_hook", (const void*)sampler_song_info_hook);
	s.check("sampler_selector_hooks", null_entries(sampler_selector_hooks_ptr));
	wm_exit_request(wm);
}

TEST(HookTablesTest, EveryHookIsFilledWhileTheApplicationRunsAndItsOwnGoAtItsEnd)
{
	test_env_empty_folders();
	const std::string cfg = "nowin=1|audiodriver=sdl";
	window_manager wm = {};
	std::vector<const char*> args = { "kalder", "-cfg", cfg.c_str() };
	wm.argc = (int)args.size();
	wm.argv = (char**)args.data();
	wm.event_hook = walk_tables;
	g_seen = {};
	ASSERT_EQ(ombrel_main(&wm, 1), 0);
	ASSERT_TRUE(g_seen.walked) << "the pass never reached a frame";
	for (const auto& [table, nulls] : g_seen.missing) ADD_FAILURE() << table << ": null entries " << nulls;
	// The application's end takes its entries back: a later start (or a test
	// of a lower layer in this process) finds none of them dangling.
	EXPECT_EQ(kalder_midi_note_bound_hook, nullptr);
	EXPECT_EQ(kalder_window_event_hook, nullptr);
	EXPECT_EQ(kalder_action_gfx_hook, nullptr);
	EXPECT_EQ(metamodule_edit_hook, nullptr);
	EXPECT_EQ(sample_editor_preview_hook, nullptr);
	EXPECT_EQ(sampler_get_file_dialogs(), nullptr);
	EXPECT_EQ(tsynth_get_midi_hooks(), nullptr);
}

}
