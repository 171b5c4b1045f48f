// The file dialog's module preview, driven through its hook with the engine's
// host callback counted: module files and samples become one temporary module
// linked to Output, hidden from the selection, and closing the dialog puts the
// current module and synth back.
#include "../ctl_panel_fixture.h"
#include "app/network/net_editor.h"
#include "base/ofs.h"
#include "base/oprofile.h"
#include "engine/project.h"
#include "wm/dialogs/fdialog.h"

namespace {

// Counts lock and unlock callbacks and tracks the current and deepest nesting, then passes every
// call on to the engine's previous callback.
struct lock_count
{
	kalder_engine_callback next;
	void* next_data;
	int locks, unlocks, depth, max_depth;
};
// A global, because counting_callback reads this rather than its data argument.
lock_count g_lock;

// Returns the previous callback's result, or 0 when there was none.
int counting_callback(int code, void* data, kalder_engine* e)
{
	if (code == KALDER_CB_LOCK) {
		g_lock.locks++;
		g_lock.max_depth = std::max(g_lock.max_depth, ++g_lock.depth);
	} else if (code == KALDER_CB_UNLOCK) {
		g_lock.unlocks++;
		g_lock.depth--;
	}
	return g_lock.next ? g_lock.next(code, g_lock.next_data, e) : 0;
	(void)data;
}

// A mono 16-bit WAV of n frames.
void write_wav(const char* path, int frames)
{
	// A 44-byte header followed by the samples, with every number written little-endian by u32 and
	// u16.
	std::vector<uint8_t> b;
	auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i))); };
	auto u16 = [&](uint32_t v) { for (int i = 0; i < 2; i++) b.push_back((uint8_t)(v >> (8 * i))); };
	auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
	tag("RIFF");
	// The RIFF size counts everything after its own 8 bytes: 36 + 2 * frames, so 4036 for 2000
	// frames.
	u32(36 + 2 * (uint32_t)frames);
	tag("WAVE");
	tag("fmt ");
	u32(16);
	// PCM, one channel, 44100 Hz, 88200 bytes per second (44100 * 2), blocks of 2 bytes, 16 bits.
	u16(1);
	u16(1);
	u32(44100);
	u32(88200);
	u16(2);
	u16(16);
	tag("data");
	u32(2 * (uint32_t)frames);
	// A sawtooth from -15000 to 14700 in steps of 300, repeating every 100 frames.
	for (int i = 0; i < frames; i++) u16((uint32_t)(int16_t)((i % 100) * 300 - 15000));
	int f = ofs_open(path, "wb");
	ASSERT_NE(f, 0);
	ofs_write(b.data(), 1, b.size(), f);
	ofs_close(f);
}

struct module_preview_test : panel_fixture
{
	fdialog_preview pv = {};
	window* pane = nullptr;

	void SetUp() override
	{
		panel_fixture::SetUp();
		// The engine's callback is saved before it is replaced, so counts pass through to it and
		// TearDown can put it back.
		g_lock = { e->callback, e->callback_data, 0, 0, 0, 0 };
		e->callback = counting_callback;
		// A pane of height 0 that the preview grows on open and shrinks again on close.
		pane = add("fdialog preview", null_handler, 0, 0, 300, 0);
		pv.pane = pane;
		pv.user_data = main;
	}
	void TearDown() override
	{
		if (e) e->callback = g_lock.next;
		panel_fixture::TearDown();
	}
	// Calls the preview handler as the file dialog would; the name is cleared afterwards, so a
	// later call made without one passes null.
	void hook(int status, const char* name = nullptr)
	{
		pv.status = status;
		pv.name = name;
		module_preview_handler(&pv, &wm);
		pv.name = nullptr;
	}
	sound_net_data* view() { return (sound_net_data*)md->net_view; }
	std::vector<int> previews()
	{
		std::vector<int> r;
		for (uint32_t i = 0; i < net->mods_num; i++)
			if (tsynth_module_used((int)i, net) && (net->mods[i].flags & TSYNTH_FLAG_PREVIEW)) r.push_back((int)i);
		return r;
	}
	// Asks the module's handler for its type name with GET_NAME and id -1.
	std::string type_of(int m)
	{
		tsynth_event ev = {};
		ev.command = TSYNTH_CMD_GET_NAME;
		ev.id = -1;
		return (const char*)(intptr_t)net->mods[m].handler(-1, &ev, net);
	}
};

TEST_F(module_preview_test, EachFileReplacesThePreviewAndClosingRestores)
{
	int amp = add_type("Amplifier");
	ASSERT_EQ(kalder_save_module(amp, "3:/amp.kalmod", 0, e), 0);
	write_wav("3:/a.wav", 2000);
	write_wav("3:/b.wav", 300);
	ASSERT_EQ(oprofile_set_int_value("midi_pc", 3, nullptr), 0);
	// sel_module and selected_module start different, and closing must restore both: amp and 0.
	e->sel_module = amp;
	e->selected_module = 0;

	hook(FDIALOG_PREVIEW_OPEN);
	// 20 * 13 / 10 + 1 = 27.
	EXPECT_EQ(pane->ysize, 20 * 13 / 10 + 1);
	window* piano = find_window_by_name(pane, "ppiano", nullptr);
	ASSERT_NE(piano, nullptr);
	EXPECT_EQ(piano->ysize, pane->ysize - 1);

	int n0 = (int)net->mods_num;
	for (const char* f : { "3:/a.wav", "3:/amp.kalmod", "3:/b.wav" }) {
		SCOPED_TRACE(f);
		// Every file replaces the old preview, so exactly one preview module exists after each.
		hook(FDIALOG_PREVIEW_FILE, f);
		auto pr = previews();
		ASSERT_EQ(pr.size(), 1u);
		int m = pr[0];
		EXPECT_EQ(view()->preview_module, m);
		EXPECT_EQ(e->sel_module, m);
		EXPECT_EQ(e->selected_module, m);
		EXPECT_TRUE(net->mods[m].flags & TSYNTH_FLAG_IGNORE_MSB);
		EXPECT_EQ(net->mods[m].midi_in_flags & 0x3E, 8u);
		EXPECT_EQ(tsynth_check_link(0, m, net), 1);
		EXPECT_EQ(type_of(m), strstr(f, ".wav") ? "Sampler" : "Amplifier");
		// Never selectable, not even by a band or autoselection.
		sound_net_select_module(main, m, 0, 0);
		EXPECT_FALSE(net->mods[m].flags & TSYNTH_FLAG_SELECTED);
		int32_t* sel = sound_net_get_selected_modules(md);
		for (size_t i = 0; sel && i < omem_get_size(sel) / 4; i++) EXPECT_NE(sel[i], m);
		omem_free(sel);
		// Set to the preview by hand before the next file, so close is checked to restore from
		// fields that point at the preview.
		e->sel_module = m;
		e->selected_module = m;
	}
	// At most four slots are added across three previews, so old previews do not pile up.
	EXPECT_LE((int)net->mods_num, n0 + 4);
	// Every lock taken while swapping previews was released.
	EXPECT_EQ(g_lock.locks, g_lock.unlocks);
	EXPECT_EQ(g_lock.depth, 0);

	// Close removes the preview and the piano, shrinks the pane back to 0 and restores the saved
	// selection.
	hook(FDIALOG_PREVIEW_CLOSE);
	EXPECT_TRUE(previews().empty());
	EXPECT_EQ(view()->preview_module, 0);
	EXPECT_EQ(e->sel_module, amp);
	EXPECT_EQ(e->selected_module, 0);
	EXPECT_EQ(find_window_by_name(pane, "ppiano", nullptr), nullptr);
	EXPECT_EQ(pane->ysize, 0);
	EXPECT_EQ(g_lock.locks, g_lock.unlocks);
	oprofile_remove_key("midi_pc", nullptr);
}

TEST_F(module_preview_test, AFileOfNeitherKindLeavesNothing)
{
	int f = ofs_open("3:/notes.txt", "wb");
	ASSERT_NE(f, 0);
	const char text[] = "just some words, no sound in here\n";
	ofs_write(text, 1, sizeof(text) - 1, f);
	ofs_close(f);
	uint32_t used = 0;
	// The count of used modules before and after shows that the file added none.
	for (uint32_t i = 0; i < net->mods_num; i++) used += tsynth_module_used((int)i, net);
	e->sel_module = 0;
	hook(FDIALOG_PREVIEW_FILE, "3:/notes.txt");
	EXPECT_TRUE(previews().empty());
	EXPECT_LE(view()->preview_module, 0);
	uint32_t after = 0;
	for (uint32_t i = 0; i < net->mods_num; i++) after += tsynth_module_used((int)i, net);
	EXPECT_EQ(after, used);
	// Even a file that is neither a module nor a sample takes the lock, and releases it.
	EXPECT_GT(g_lock.locks, 0);
	EXPECT_EQ(g_lock.locks, g_lock.unlocks);
	EXPECT_EQ(e->sel_module, 0);
	// Removing without a preview does nothing, not even a lock.
	int locks = g_lock.locks;
	// With no preview present, removing takes no lock at all.
	remove_preview_module(main);
	EXPECT_EQ(g_lock.locks, locks);
}

}
