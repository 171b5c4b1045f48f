// Visualizer settings: the word <-> item conversions over every item value,
// and the dialog on a main window: items from the word, Copy and Paste through
// the clipboard file, OK, All and the default word in the profile.
#include "../main_window_fixture.h"
#include "app/shell/frame_work.h"
#include "app/shell/main_window.h"
#include "app/network/visualizer_settings.h"
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include "base/olog.h"
#include "support/trap_files.h"
#include "base/omem.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "support/net_harness.h"
#include "synth/net.h"
#include "wm/region.h"
#include "wm/widgets/dialog.h"
#include <array>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

// Round-trips every combination of item values through vis_word_from_values and back. v is walked
// like an odometer over the ranges in counts, and the product 4·4·4·5·2·4·3·8·2·50 is the 6144000
// checked at the end.
TEST(visualizer_word, ItemsWordItemsForEveryCombination)
{
	static const int32_t counts[VIS_ITEMS] = { 4, 4, 4, 5, 2, 4, 3, 8, 2, 50 };
	int32_t v[VIS_ITEMS] = {};
	int32_t back[VIS_ITEMS];
	long combos = 0, bad = 0;
	for (;;) {
		int32_t in[VIS_ITEMS];
		memcpy(in, v, sizeof(in));
		// Only this item is shifted by one, so it is tested over 1..50 while every other item
		// starts at 0.
		in[VIS_OSC_BUF] = v[VIS_OSC_BUF] + 1;   // 1..50
		vis_values_from_word(vis_word_from_values(in), back);
		// Mismatches are counted rather than asserted, so a broken field fails with one total
		// instead of one line per combination.
		bad += memcmp(in, back, sizeof(in)) != 0;
		combos++;
		int i = 0;
		while (i < VIS_ITEMS && ++v[i] == counts[i]) v[i++] = 0;
		// The carry ran off the last item, so every combination has been visited once.
		if (i == VIS_ITEMS) break;
	}
	EXPECT_EQ(combos, 6144000);
	EXPECT_EQ(bad, 0);
}

TEST(visualizer_word, BitsOfTheItems)
{
	int32_t v[VIS_ITEMS];
	vis_values_from_word(VIS_DEFAULT_WORD, v);
	// The items the default word decodes to, in item order.
	const std::array<int32_t, VIS_ITEMS> want = { 0, 3, 0, 1, 0, 0, 0, 1, 0, 12 };
	EXPECT_EQ(std::vector<int32_t>(v, v + VIS_ITEMS), std::vector<int32_t>(want.begin(), want.end()));

	struct row
	{
		int item, value;
		uint32_t word;   // from default items with this one changed
	};
	// Each expected word holds only the changed item's bits, because the base items encode to 0.
	// The second row shows that background 3 encodes as 0, while background 0 encodes as 3u << 24.
	const row rows[] = {
		{ VIS_BACKGROUND, 0, 3u << 24 },
		{ VIS_BACKGROUND, 3, 0 },
		{ VIS_LEVEL_SCALE, 3, (1u << 6) | (1u << 31) },
		{ VIS_LEVEL_SCALE, 2, 1u << 31 },
		{ VIS_PEAK, 2, (1u << 7) | (1u << 30) },
		{ VIS_PEAK, 1, 1u << 7 },
		{ VIS_SHADOW, 3, 3u << 26 },
		{ VIS_BG_OPTIONS, 2, 2u << 28 },
	};
	for (const row& r : rows) {
		// Items of word 0 with background 3 form the base that encodes to 0.
		vis_values_from_word(0, v);
		v[VIS_BACKGROUND] = 3;
		v[r.item] = r.value;
		EXPECT_EQ(vis_word_from_values(v), r.word) << r.item << " " << r.value;
	}
	// Out-of-range values stay inside their fields.
	vis_values_from_word(0, v);
	v[VIS_BACKGROUND] = 3;
	// A value far out of range is masked to its field: the word 31 has only bits 0 to 4 set, so no
	// neighbouring field is touched.
	v[VIS_LEVEL] = 0x7FFFFFFF;
	EXPECT_EQ(vis_word_from_values(v), 31u);
}

// The visualizer_pars profile key is removed both before and after each test, so the default-word
// test starts without a stored word and leaves none behind.
struct visualizer_dialog_test : main_window_fixture
{
	tsynth_net* net = nullptr;

	void SetUp() override
	{
		main_window_fixture::SetUp();
		wm.normal_window_xsize = 400;
		open_main();
		net = e->net;
		ASSERT_NE(net, nullptr);
		oprofile_remove_key("visualizer_pars", nullptr);
	}
	void TearDown() override
	{
		main_window_fixture::TearDown();
		oprofile_remove_key("visualizer_pars", nullptr);
	}
	int add_module(const char* name, int32_t word)
	{
		// Returns the new module's index. A negative index fails the expectation and sets no word,
		// but it is still returned.
		int m = tsynth_add_module(-1, harness_copy_handler, name, 0, 0, 0, 0, 125, 6, net);
		EXPECT_GE(m, 0);
		if (m >= 0) net->mods[m].visualizer_pars = word;
		return m;
	}
	window* open(int mode)
	{
		// As the tests below use it, mode 0 edits the current module's word and mode 1 edits the
		// default word in the profile.
		window* dec = open_module_visualizer_settings(main, mode, &wm);
		pump();
		return dec;
	}
	// Presses button i of the dialog as its button does.
	void press(window* dec, int i)
	{
		// Runs button i's action handler directly instead of clicking, then pumps so that a button
		// which closes the dialog has done so before the caller checks.
		dialog_data* dd = dialog_get_data(dec);
		ASSERT_NE(dd, nullptr);
		ASSERT_LT(i, dd->buttons_count);
		window* b = dd->buttons[i];
		ASSERT_NE(b->action_handler, nullptr);
		b->action_handler(b->action_user_data, b, &wm);
		pump();
	}
	// A window flagged removed, or one without dialog data, counts as closed, so the check holds
	// after OK, Cancel or All.
	bool is_open(window* dec) { return dec && !(dec->flags & WIN_FLAG_REMOVED) && dialog_get_data(dec); }
	int32_t item(window* dec, const char* id)
	{
		uint32_t v = 0;
		// Packs the id's characters big-endian into four bytes with zero padding: "lev" becomes
		// 0x6C657600, the value DefaultWordInTheProfile uses directly.
		for (int i = 0; i < 4; i++) v = (v << 8) | (uint8_t)(id[i] ? id[i] : 0);
		dialog_item* it = dialog_get_item(dialog_get_items(dec), v);
		// -999 marks a missing item, so any comparison with a real value fails.
		return it ? it->value : -999;
	}
	// The actions of the journal's newest level.
	std::vector<undo_action> last_level()
	{
		undo_manager* m = &d->engine->undo;
		std::vector<undo_action> out;
		if (!m->done || !m->ring) return out;
		// The newest done action sits at first + done - 1 in the ring, modulo capacity. Its level
		// names the newest level.
		int32_t level = m->ring[(m->first + m->done - 1) % m->capacity].level;
		// Scans from oldest to newest, so the result keeps the order in which the actions were
		// added.
		for (uint64_t k = 0; k < m->done; k++) {
			const undo_action& a = m->ring[(m->first + k) % m->capacity];
			if (a.level == level) out.push_back(a);
		}
		return out;
	}
	std::vector<uint8_t> clipboard()
	{
		// Reads at most 16 bytes and cuts the vector to what was read. A missing file gives an
		// empty vector.
		std::vector<uint8_t> b(16);
		int f = ofs_open(VIS_CLIPBOARD_FILE, "rb");
		if (!f) return {};
		b.resize(ofs_read(b.data(), 1, b.size(), f));
		ofs_close(f);
		return b;
	}
	void write_clipboard(const std::vector<uint8_t>& b)
	{
		int f = ofs_open(VIS_CLIPBOARD_FILE, "wb");
		ASSERT_NE(f, 0);
		ofs_write(b.data(), 1, b.size(), f);
		ofs_close(f);
	}
};

// A pipe, a folder or a device planted under the clipboard's name: Paste
// refuses it with a line naming it, never waits, and changes no item.
TEST_F(visualizer_dialog_test, PasteRefusesAClipboardThatIsNoFileWithoutWaiting)
{
	d->engine->sel_module = add_module("A", VIS_DEFAULT_WORD);
	window* dec = open(0);
	ASSERT_TRUE(is_open(dec));
	// The clipboard's real path on disk, copied before the buffer is freed, so traps can be
	// planted there with system calls.
	char* real = ofs_make_filename(VIS_CLIPBOARD_FILE, 1);
	const std::string clip = real;
	omem_free(real);
	for (trap_kind k : { TRAP_PIPE, TRAP_FOLDER, TRAP_DEVICE }) {
		SCOPED_TRACE(trap_name(k));
		// Each pass removes what the previous pass planted before it plants the next kind.
		ofs_remove_tree_at(AT_FDCWD, clip.c_str());
		ASSERT_TRUE(make_trap(k, clip));
		const std::string log = olog_get_log_file();
		// Only log text written after this point is searched below, so a line from an earlier pass
		// can't satisfy the check.
		const size_t from = read_file(log).size();
		EXPECT_TRUE(runs_without_blocking(clip, [&] { press(dec, 6); })) << "Paste waited on the pipe";
		// The items still hold the default word's values after the refused Paste.
		EXPECT_EQ(item(dec, "lev"), 1);
		EXPECT_EQ(item(dec, "oscs"), 12);
		EXPECT_NE(read_file(log).substr(from).find("Can't read " + clip + ": "), std::string::npos);
		EXPECT_TRUE(trap_intact(k, clip));
	}
	// A link to /dev/null planted there: Copy replaces it, and Paste works again.
	ofs_remove_tree_at(AT_FDCWD, clip.c_str());
	// lstat does not follow links, so a regular file found here shows that Copy replaced the link
	// instead of writing through it.
	ASSERT_EQ(symlink("/dev/null", clip.c_str()), 0);
	press(dec, 5);   // Copy
	struct stat st;
	ASSERT_EQ(lstat(clip.c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode)) << "the planted link was kept";
	// These are the same four bytes Copy writes in ItemsCopyPasteAndOk, now in a regular file.
	EXPECT_EQ(clipboard(), (std::vector<uint8_t> { 0x01, 0x01, 0x0C, 0x00 }));
	ofs_remove_tree_at(AT_FDCWD, clip.c_str());
	press(dec, 1);   // Cancel
}

TEST_F(visualizer_dialog_test, ItemsCopyPasteAndOk)
{
	int a = add_module("A", VIS_DEFAULT_WORD);
	int b = add_module("B", 0);
	d->engine->sel_module = a;
	window* dec = open(0);
	ASSERT_TRUE(is_open(dec));
	// Par 0 holds the mode and par 1 holds the module the dialog was opened for.
	EXPECT_EQ(dialog_get_par(dec, 0), 0);
	EXPECT_EQ(dialog_get_par(dec, 1), a);
	EXPECT_EQ(item(dec, "shop"), 0);
	EXPECT_EQ(item(dec, "bgtr"), 3);
	EXPECT_EQ(item(dec, "lev"), 1);
	EXPECT_EQ(item(dec, "osc"), 1);
	EXPECT_EQ(item(dec, "oscs"), 12);
	// The buttons used here, by index: 0 OK, 1 Cancel, 2 All, 5 Copy, 6 Paste.
	EXPECT_EQ(dialog_get_data(dec)->buttons_count, 7);
	press(dec, 5);   // Copy
	EXPECT_EQ(clipboard(), (std::vector<uint8_t> { 0x01, 0x01, 0x0C, 0x00 }));
	press(dec, 1);   // Cancel
	EXPECT_FALSE(is_open(dec));

	d->engine->sel_module = b;
	dec = open(0);
	ASSERT_TRUE(is_open(dec));
	EXPECT_EQ(item(dec, "bgtr"), 3);
	EXPECT_EQ(item(dec, "lev"), 0);
	// The module is fixed at opening.
	d->engine->sel_module = a;
	// A clipboard shorter than four bytes is not pasted, so lev keeps module B's value of 0.
	write_clipboard({ 0x02, 0x01, 0x0C });   // 3 bytes: nothing pasted
	press(dec, 6);
	EXPECT_EQ(item(dec, "lev"), 0);
	write_clipboard({ 0x01, 0x01, 0x0C, 0x00 });
	press(dec, 6);
	EXPECT_EQ(item(dec, "lev"), 1);
	EXPECT_TRUE(is_open(dec));
	press(dec, 0);   // OK
	EXPECT_FALSE(is_open(dec));
	// OK records one visualizer action in the newest level. It is for B, the module at opening,
	// not A, which was selected afterwards.
	std::vector<undo_action> level = last_level();
	ASSERT_EQ(level.size(), 1u);
	EXPECT_EQ(level[0].type, KALDER_ACTION_MODULE_VISUALIZER);
	EXPECT_EQ(level[0].par0, b);
	EXPECT_EQ(net->mods[b].visualizer_pars, VIS_DEFAULT_WORD);
	EXPECT_EQ(net->mods[a].visualizer_pars, VIS_DEFAULT_WORD);
}

TEST_F(visualizer_dialog_test, AllRecordsEveryUsedModuleInOneLevel)
{
	int a = add_module("A", 0);
	int b = add_module("B", 0);
	// A preview-flagged module with its own word, to show that All passes it by.
	int preview = add_module("Preview", 0x1234);
	tsynth_flags_set(&net->mods[preview], TSYNTH_FLAG_PREVIEW);
	d->engine->sel_module = a;
	window* dec = open(0);
	ASSERT_TRUE(is_open(dec));
	press(dec, 2);   // All
	EXPECT_FALSE(is_open(dec));
	std::vector<undo_action> level = last_level();
	ASSERT_EQ(level.size(), 3u);
	std::vector<int> mods;
	for (const undo_action& x : level) {
		EXPECT_EQ(x.type, KALDER_ACTION_MODULE_VISUALIZER);
		mods.push_back(x.par0);
	}
	// The output module 0 and the two plain modules are recorded in one level; the preview module
	// is not.
	EXPECT_EQ(mods, (std::vector<int> { 0, a, b }));
	// All copied A's word, 0, onto the output module.
	EXPECT_EQ(net->mods[0].visualizer_pars, 0);   // Output had the default word
	EXPECT_EQ(net->mods[preview].visualizer_pars, 0x1234);
}

TEST_F(visualizer_dialog_test, DefaultWordInTheProfile)
{
	window* dec = open(1);
	ASSERT_TRUE(is_open(dec));
	// The default-word dialog has five buttons, and index 2 there is Reset.
	EXPECT_EQ(dialog_get_data(dec)->buttons_count, 5);
	EXPECT_EQ(item(dec, "lev"), 1);
	// OK with unchanged items writes no key, so the lookup returns its fallback of -7.
	press(dec, 0);   // OK, unchanged: nothing written
	EXPECT_FALSE(is_open(dec));
	EXPECT_EQ(oprofile_get_int_value("visualizer_pars", -7, nullptr), -7);

	dec = open(1);
	ASSERT_TRUE(is_open(dec));
	// Sets the lev item through its packed id without a click; OK then stores the changed word.
	dialog_get_item(dialog_get_items(dec), 0x6C657600)->value = 2;   // "lev": Stereo
	press(dec, 0);
	EXPECT_EQ(oprofile_get_int_value("visualizer_pars", -7, nullptr), 0xC0102);

	dec = open(1);
	ASSERT_TRUE(is_open(dec));
	EXPECT_EQ(item(dec, "lev"), 2);
	// Reset removes the stored key and closes the dialog.
	press(dec, 2);   // Reset
	EXPECT_FALSE(is_open(dec));
	EXPECT_EQ(oprofile_get_int_value("visualizer_pars", -7, nullptr), -7);

	// Mode 0 without a used current module opens nothing.
	d->engine->sel_module = 77;
	EXPECT_EQ(open_module_visualizer_settings(main, 0, &wm), nullptr);
}

}  // namespace
