// The module menu, module creation and loading through the engine's real
// journal: the records each operation leaves (byte for byte where the payload
// is the operation's own work), and do, undo and redo of the whole level. The
// menu runs on plain window records (no window manager): a main window record
// with the engine and a 1024 x 512 network view; questions, file names and
// errors go through the module menu's seams.
#include "net_view_journal_fixture.h"
#include "app/shell/main_window.h"
#include "app/project/module_load.h"
#include "app/network/module_menu.h"
#include "app/network/module_selector.h"
#include "app/network/sound_net.h"
#include "app/strings.h"
#include "engine/metamodule.h"
#include "wm/wm.h"
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace actions_fixture;

// Type slots of the module table.
constexpr int ANALOG = 1, SAMPLER = 9, CTL2NOTE = 33, GLIDE = 35, METAMODULE = 37;

// Reset to -1, the answer of a dismissed question, in SetUp.
int g_answer;                      // the question's button
std::vector<std::string> g_asked;  // question texts
std::vector<std::string> g_errors;
std::string g_chosen;              // the file dialog's answer; empty: cancelled

// Records each question and answers with g_answer; a null text is recorded as empty.
int ask_hook(const char* text, const char*, window_manager*)
{
	g_asked.push_back(text ? text : "");
	return g_answer;
}
void error_hook(const char* text, const char*, window_manager*)
{
	g_errors.push_back(text ? text : "");
}
char* fdialog_hook(const char*, const char*, const char*, uint32_t, window_manager*)
{
	// Returns a fresh omem copy of the chosen name, or nullptr when g_chosen is empty, which the
	// menu sees as a cancelled dialog.
	return g_chosen.empty() ? nullptr : omem_strdup(g_chosen.c_str());
}

// A link record as the payloads hold it.
struct rec
{
	// Four 32-bit fields with no padding, so recs() can read a payload as an array of these.
	int32_t src, src_slot, dst, dst_slot;
	// The defaulted comparison lets whole vectors of records be compared in one EXPECT_EQ.
	bool operator==(const rec&) const = default;
};

// A MetaModule type whose modules are no MetaModules: metamodule_load refuses them.
int64_t fake_metamodule(int, tsynth_event* ev, tsynth_net*)
{
	// Answers the name, two inputs, two outputs and the effect flag; every other command gets 0.
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t)"MetaModule";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	default: return 0;
	}
}

// Fixture over the journal fixture that routes the menu's questions, errors and file dialog to the
// globals above.
struct module_menu : NetViewJournalTest
{
	void SetUp() override
	{
		NetViewJournalTest::SetUp();
		// The globals outlive each test, so they are reset before the hooks are installed.
		g_answer = -1;
		g_asked.clear();
		g_errors.clear();
		g_chosen.clear();
		module_menu_ask_hook = ask_hook;
		module_menu_error_hook = error_hook;
		module_menu_fdialog_hook = fdialog_hook;
	}
	void TearDown() override
	{
		// The hooks are cleared before the base tears down, so nothing after this test reaches
		// these globals.
		module_menu_ask_hook = nullptr;
		module_menu_error_hook = nullptr;
		module_menu_fdialog_hook = nullptr;
		NetViewJournalTest::TearDown();
	}

	int add(int type, const char* name, int x = 100, int y = 100) { return add_module(type, name, x, y); }
	// tsynth_make_link takes the destination first; the ASSERT only returns from this helper, so
	// the calling test runs on after a failed link.
	void link(int src, int dst) { ASSERT_EQ(tsynth_make_link(dst, src, e.net), 0); }
	void select(std::initializer_list<int> mods)
	{
		// Clears every module's mark first, so the given list becomes the whole selection.
		for (uint32_t i = 0; i < e.net->mods_num; i++) tsynth_flags_clear(mod((int)i), TSYNTH_FLAG_SELECTED);
		for (int m : mods) tsynth_flags_set(mod(m), TSYNTH_FLAG_SELECTED);
	}
	bool used(int m) { return tsynth_module_used(m, e.net); }
	bool is_selected(int m) { return tsynth_flags_get(mod(m)) & TSYNTH_FLAG_SELECTED; }
	// The actions of the newest undo level, oldest first.
	std::vector<undo_action> level()
	{
		std::vector<undo_action> r;
		// No ring, or nothing done, gives an empty level.
		if (!e.undo.ring || e.undo.done == 0) return r;
		uint64_t k = e.undo.done;
		// The ring is circular: with first 6, capacity 8 and done 3 the newest action sits in slot
		// (6 + 2) % 8 = 0.
		int32_t lv = e.undo.ring[(e.undo.first + k - 1) % e.undo.capacity].level;
		while (k > 0 && e.undo.ring[(e.undo.first + k - 1) % e.undo.capacity].level == lv) {
			// Walking back from the newest while the level matches, and inserting at the front,
			// keeps the result oldest first.
			r.insert(r.begin(), e.undo.ring[(e.undo.first + k - 1) % e.undo.capacity]);
			k--;
		}
		return r;
	}
	static std::vector<int> types(const std::vector<undo_action>& l)
	{
		std::vector<int> t;
		for (const undo_action& a : l) t.push_back(a.type);
		return t;
	}
	static std::vector<rec> recs(const undo_action& a)
	{
		std::vector<rec> r;
		if (!a.data) return r;
		const rec* p = (const rec*)a.data;
		// The payload's allocated size in bytes, divided by 16 per record, gives the record count.
		r.assign(p, p + omem_get_size(a.data) / sizeof(rec));
		return r;
	}
	static std::vector<int32_t> ints(const undo_action& a, size_t n)
	{
		// The caller gives the count, usually from par1, since the payload holds plain int32
		// values.
		const int32_t* p = (const int32_t*)a.data;
		return p ? std::vector<int32_t>(p, p + n) : std::vector<int32_t> {};
	}
	// One operation as one level: its state after undo is the state before, after
	// redo the state it made.
	void check_undo_redo(const std::string& before)
	{
		// A snapshot of the state the operation made, compared after redo.
		std::string done = snap();
		undo();
		EXPECT_TRUE(same_state(before, snap())) << "undo";
		redo();
		EXPECT_TRUE(same_state(done, snap())) << "redo";
	}
};

// --- menu text ---

TEST_F(module_menu, MenuHas23ItemsWithFindToMetaModuleHighlightedAndSnapTextFlips)
{
	// The menu text is built into the view record as newline-separated items.
	sound_net_make_menu(&v);
	ASSERT_NE(v.menu_text, nullptr);
	auto items = [&] {
		std::vector<std::string> r;
		std::string s = v.menu_text, item;
		// Splits on '\n' and also keeps the last item, which has no newline after it.
		for (size_t p = 0;; p++) {
			if (p == s.size() || s[p] == '\n') {
				r.push_back(item);
				item.clear();
				if (p == s.size()) break;
			} else {
				item += s[p];
			}
		}
		return r;
	};
	std::vector<std::string> it = items();
	ASSERT_EQ(it.size(), 23u);
	// A trailing '@' marks an item; exactly items 5 to 11 carry it.
	for (int i = 0; i < 23; i++) EXPECT_EQ(it[i].back() == '@', i >= 5 && i <= 11) << i << " " << it[i];
	EXPECT_EQ(it[0], "New");
	EXPECT_EQ(it[11], "Make MetaModule@");
	EXPECT_EQ(it[22], "Don't snap to grid");
	// Snap flips the view's flag and the last item's text with it.
	module_menu_op(&v, MODULE_MENU_SNAP);
	EXPECT_EQ(v.snap, 0);
	EXPECT_EQ(items()[22], "Snap to grid");
	// A cancelled popup (-1) and an index past the 23 items do nothing; the snap text stays.
	module_menu_op(&v, -1);   // a cancelled popup
	module_menu_op(&v, 23);
	EXPECT_EQ(items()[22], "Snap to grid");
}

// --- Delete with "Retain the links" ---

struct retain_case
{
	const char* name;
	// modules: 'a' analog generator, 'x' amplifier, 'c' Ctl2Note, 'g' Glide
	const char* types;
	std::vector<std::pair<int, int>> links;   // by position in types
	std::vector<int> selection;
	std::vector<rec> want;                    // by position in types, slots as they are
};

TEST_F(module_menu, RetainTheLinksRecordsTheBridgesOfTheDeletedModules)
{
	// In "A feeds B already" the bridge exists, so only the delete is recorded; with two outside
	// targets each gets its own bridge record.
	const std::vector<retain_case> cases = {
		{ "A->X->B", "axx", { { 0, 1 }, { 1, 2 } }, { 1 }, { { 0, 0, 2, 0 } } },
		{ "A->X->Y->B", "axxx", { { 0, 1 }, { 1, 2 }, { 2, 3 } }, { 1, 2 }, { { 0, 0, 3, 0 } } },
		{ "A feeds B already", "axx", { { 0, 2 }, { 0, 1 }, { 1, 2 } }, { 1 }, {} },
		{ "events only", "cga", { { 0, 1 }, { 1, 2 } }, { 1 }, { { 0, 0, 2, 0 } } },
		{ "two outside", "axxx", { { 0, 1 }, { 1, 2 }, { 1, 3 } }, { 1 }, { { 0, 0, 2, 0 }, { 0, -1, 3, 0 } } },
	};
	for (const retain_case& c : cases) {
		SCOPED_TRACE(c.name);
		reinit();
		std::vector<int> m;
		for (const char* t = c.types; *t; t++) {
			// Any other letter makes an amplifier slot.
			int type = *t == 'a' ? ANALOG : *t == 'c' ? CTL2NOTE : *t == 'g' ? GLIDE : AMP_SLOT;
			m.push_back(add(type, "m"));
			ASSERT_GT(m.back(), 0);
		}
		for (auto [s, d] : c.links) link(m[s], m[d]);
		for (uint32_t i = 0; i < e.net->mods_num; i++) tsynth_flags_clear(mod((int)i), TSYNTH_FLAG_SELECTED);
		for (int s : c.selection) tsynth_flags_set(mod(m[s]), TSYNTH_FLAG_SELECTED);
		// The delete record names the current module as par0, so it is set to the first selected
		// one.
		e.sel_module = m[c.selection[0]];
		std::string before = snap();
		// Answer 1 is the question's retain-the-links button.
		g_answer = 1;
		module_menu_op(&v, MODULE_MENU_DELETE);
		ASSERT_EQ(g_asked.size(), 1u);
		EXPECT_EQ(g_asked[0], app_get_string(533));
		g_asked.clear();
		std::vector<undo_action> l = level();
		// One action when no bridge is needed, else the delete followed by one ADD_LINKS action
		// holding every bridge.
		ASSERT_EQ(l.size(), c.want.empty() ? 1u : 2u);
		EXPECT_EQ(l[0].type, KALDER_ACTION_DELETE_MODULES);
		EXPECT_EQ(l[0].par0, m[c.selection[0]]);
		ASSERT_EQ(l[0].par1, (int)c.selection.size());
		std::vector<int32_t> deleted;
		for (int s : c.selection) deleted.push_back(m[s]);
		// The payload holds the deleted module numbers in selection order.
		EXPECT_EQ(ints(l[0], deleted.size()), deleted);
		if (!c.want.empty()) {
			EXPECT_EQ(l[1].type, KALDER_ACTION_ADD_LINKS);
			std::vector<rec> want;
			// Positions turn into module numbers; slots are compared as they stand.
			for (rec r : c.want) want.push_back({ m[r.src], r.src_slot, m[r.dst], r.dst_slot });
			EXPECT_EQ(recs(l[1]), want);
			for (rec r : want) EXPECT_TRUE(linked(r.src, r.dst));
		}
		for (int s : c.selection) EXPECT_FALSE(used(m[s]));
		check_undo_redo(before);
	}
}

TEST_F(module_menu, DeleteAnswersYesAndNo)
{
	int a = add(ANALOG, "a"), x = add(AMP_SLOT, "x"), b = add(AMP_SLOT, "b");
	link(a, x);
	link(x, b);
	select({ x });
	e.sel_module = x;
	uint64_t count = e.undo.count;
	// Answer 2 and a dismissed question (-1) both leave the module and the journal as they were.
	for (int no : { 2, -1 }) {
		g_answer = no;
		module_menu_op(&v, MODULE_MENU_DELETE);
		EXPECT_EQ(e.undo.count, count);
		EXPECT_TRUE(used(x));
	}
	// Answer 0 deletes without bridges, so a and b end up unlinked.
	g_answer = 0;
	module_menu_op(&v, MODULE_MENU_DELETE);
	EXPECT_EQ(types(level()), std::vector<int> { KALDER_ACTION_DELETE_MODULES });
	EXPECT_FALSE(used(x));
	EXPECT_FALSE(linked(a, b));
}

// --- path test ---

TEST_F(module_menu, PathTestEndsOnCyclesAndLongChains)
{
	int a = add(ANALOG, "a"), x = add(AMP_SLOT, "x"), y = add(AMP_SLOT, "y"), b = add(AMP_SLOT, "b");
	link(a, x);
	link(x, y);
	// y -> x as well: making that link would toggle x -> y away
	tsynth_add_link(0, y, x, -1, e.net);
	tsynth_add_link(1, x, y, -1, e.net);
	select({ x, y });
	// b is not reached yet, so neither kind of path exists.
	EXPECT_EQ(sound_net_path_exists(e.net, a, b, NET_PATH_SOUND), 0);
	EXPECT_EQ(sound_net_path_exists(e.net, a, b, NET_PATH_CONTROL), 0);
	link(y, b);
	// The ends a and b are not selected; only the modules between them, x and y, must be, and the
	// cycle between x and y does not stop the search.
	EXPECT_EQ(sound_net_path_exists(e.net, a, b, NET_PATH_SOUND), 1);
	// through an unselected module there is no path
	tsynth_flags_clear(mod(y), TSYNTH_FLAG_SELECTED);
	EXPECT_EQ(sound_net_path_exists(e.net, a, b, NET_PATH_SOUND), 0);

	// The search leaves no lock held.
	EXPECT_EQ(g_lock_depth, 0);
}

// Slot 0 is a generator, slots 1 to n are selected effects and slot n + 1 is the end; each slot
// links only to the next.
TEST(module_menu_path, TenThousandSelectedModulesInAChain)
{
	// A network record of plain slots: the test reads only flags and links.
	const int n = 10000;
	std::vector<tsynth_module> mods(n + 2);
	std::vector<int32_t> next(n + 2);
	for (int i = 0; i < n + 2; i++) {
		tsynth_module& m = mods[i];
		m.flags = TSYNTH_FLAG_USED | TSYNTH_FLAG_EFFECT | (i > 0 && i <= n ? TSYNTH_FLAG_SELECTED : 0);
		next[i] = i + 1;
		// The link arrays point into next, which lives as long as the network record.
		m.output_links = &next[i];
		// The last slot has no output.
		m.output_links_num = i <= n ? 1 : 0;
	}
	mods[0].flags = TSYNTH_FLAG_USED | TSYNTH_FLAG_GENERATOR;
	tsynth_net net {};
	net.mods = mods.data();
	net.mods_num = n + 2;
	// The chain of n + 1 links is found as a sound path; the control kind finds none over these
	// flags.
	EXPECT_EQ(sound_net_path_exists(&net, 0, n + 1, NET_PATH_SOUND), 1);
	EXPECT_EQ(sound_net_path_exists(&net, 0, n + 1, NET_PATH_CONTROL), 0);
	// One unselected module in the middle, slot 5000, breaks the path.
	mods[n / 2].flags &= ~TSYNTH_FLAG_SELECTED;
	EXPECT_EQ(sound_net_path_exists(&net, 0, n + 1, NET_PATH_SOUND), 0);
}

// --- Detach ---

TEST_F(module_menu, DetachRemovesEveryLinkAcrossTheSelectionInOneLevel)
{
	int a = add(ANALOG, "a"), x = add(AMP_SLOT, "x"), y = add(AMP_SLOT, "y"), b = add(AMP_SLOT, "b"),
	    c = add(AMP_SLOT, "c");
	link(a, x);
	link(x, y);
	link(y, b);
	link(x, c);
	link(c, b);
	select({ x, y });
	e.sel_module = x;
	std::string before = snap();
	// Detach removes the links that cross the selection's edge: a -> x, x -> c and y -> b; x -> y
	// inside it and c -> b outside it stay.
	module_menu_op(&v, MODULE_MENU_DETACH);
	std::vector<undo_action> l = level();
	ASSERT_EQ(types(l), std::vector<int> { KALDER_ACTION_REMOVE_LINKS });
	// par0 is the current module x.
	EXPECT_EQ(l[0].par0, x);
	// c's input from x is its first; b's input from y is its first, from c its second
	EXPECT_EQ(recs(l[0]), (std::vector<rec> { { a, 0, x, 0 }, { x, 1, c, 0 }, { y, 0, b, 0 } }));
	EXPECT_TRUE(linked(x, y));
	EXPECT_TRUE(linked(c, b));
	EXPECT_FALSE(linked(a, x) || linked(x, c) || linked(y, b));
	check_undo_redo(before);
	// nothing left to detach: nothing recorded
	uint64_t count = e.undo.count;
	// A second detach finds no crossing links and records nothing.
	module_menu_op(&v, MODULE_MENU_DETACH);
	EXPECT_EQ(e.undo.count, count);
}

// --- Save ---

TEST_F(module_menu, SaveWritesTheSelectionRenumberedWithOutputAndClearsTheMarks)
{
	int m[6];
	// m[0] is unused, so the module numbers equal their index, as the asserts check.
	for (int i = 1; i < 6; i++) m[i] = add(AMP_SLOT, ("m" + std::to_string(i)).c_str());
	ASSERT_EQ(m[3], 3);
	ASSERT_EQ(m[5], 5);
	link(3, 5);
	// Module 0 is Output, which the saved project carries along.
	link(5, 0);
	select({ 3, 5 });
	// "1:/" names the test's work directory, as the file read below shows.
	g_chosen = "1:/mods.kalder";
	module_menu_op(&v, MODULE_MENU_SAVE);
	EXPECT_TRUE(g_errors.empty());
	// The save marks put on the selection while saving are cleared from every module afterwards.
	for (uint32_t i = 0; i < e.net->mods_num; i++) EXPECT_FALSE(mod((int)i)->flags2 & TSYNTH_FLAG2_SAVE_MARK) << i;
	// A second engine, without MIDI, visuals or module buffers, loads the saved project to check
	// what was written.
	kalder_engine other;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_VISUAL | KALDER_ENGINE_FLAG_NO_MOD_BUFFERS |
			KALDER_ENGINE_FLAG_SELF_RENDER,
		44100, nullptr, nullptr, host_callback, nullptr, &other);
	ASSERT_EQ(kalder_load_proj("1:/mods.kalder", 0, &other), 0);
	std::vector<std::string> names;
	for (uint32_t i = 0; i < other.net->mods_num; i++)
		if (tsynth_module_used((int)i, other.net)) names.push_back(std::to_string(i) + other.net->mods[i].name);
	// Modules 3 and 5 come back renumbered as 1 and 2, after Output at 0.
	EXPECT_EQ(names, (std::vector<std::string> { "0Output", "1m3", "2m5" }));
	EXPECT_EQ(tsynth_check_link(1, 2, other.net), 2);
	EXPECT_EQ(tsynth_check_link(2, 0, other.net), 2);
	kalder_engine_close(&other);

	// one module: a module file; a save that cannot write shows the error
	select({ 3 });
	g_chosen = "1:/one.kalsynth";
	module_menu_op(&v, MODULE_MENU_SAVE);
	EXPECT_EQ(read_file(test_dir() + "/work/one.kalsynth").substr(0, 4), "KSYN");
	// A directory that does not exist makes the save fail with app string 546.
	g_chosen = "1:/no/such/dir/x.kalsynth";
	module_menu_op(&v, MODULE_MENU_SAVE);
	EXPECT_EQ(g_errors, std::vector<std::string> { app_get_string(546) });
}

// --- Make MetaModule ---

struct metamodule : module_menu
{
	int g1 = -1, g2 = -1, fx = -1;
	void build()
	{
		// build() places g1 at (100, 100) and g2 at (300, 200), so the MetaModule's position can
		// be checked against them.
		g1 = add(ANALOG, "g1", 100, 100);
		g2 = add(ANALOG, "g2", 300, 200);
		fx = add(AMP_SLOT, "fx", 200, 400);
		link(g1, fx);
		link(g2, fx);
		link(fx, 0);
		// g1 and g2 are selected, fx is the one outside module they feed, and fx feeds Output.
		select({ g1, g2 });
		e.sel_module = g1;
	}
};

TEST_F(metamodule, TwoGeneratorsIntoOneEffectBecomeOneMetaModule)
{
	build();
	std::string before = snap();
	module_menu_op(&v, MODULE_MENU_METAMODULE);
	EXPECT_EQ(g_lock_depth, 0);
	EXPECT_TRUE(g_errors.empty());
	std::vector<undo_action> l = level();
	ASSERT_EQ(types(l), (std::vector<int> { KALDER_ACTION_DELETE_MODULES, KALDER_ACTION_LOAD_MODULE,
							KALDER_ACTION_ADD_LINKS }));
	// LOAD_MODULE's par0 is the new module's number.
	int mm = l[1].par0;
	ASSERT_TRUE(used(mm));
	EXPECT_EQ(mod(mm)->handler, kalder_module_types[METAMODULE]);
	EXPECT_EQ(e.sel_module, mm);
	// The position equals the mean of g1's and g2's: ((100 + 300) / 2, (100 + 200) / 2) = (200,
	// 150).
	EXPECT_EQ(std::make_pair(mod(mm)->x, mod(mm)->y), std::make_pair(200, 150));
	// One link record, mm into fx, with both slots -1.
	EXPECT_EQ(recs(l[2]), (std::vector<rec> { { mm, -1, fx, -1 } }));
	EXPECT_FALSE(used(g1) || used(g2));
	EXPECT_TRUE(linked(mm, fx));
	EXPECT_TRUE(linked(fx, 0));
	ASSERT_GE(mod(mm)->ctls_num, 2u);
	EXPECT_EQ(*mod(mm)->ctls[0].val, 256);
	// the inner project: the two generators, linked to its Output
	kalder_engine* inner = metamodule_get_engine(mm, e.net);
	ASSERT_NE(inner, nullptr);
	std::vector<std::string> names;
	// Starts at 1 to skip the inner Output.
	for (uint32_t i = 1; i < inner->net->mods_num; i++)
		if (tsynth_module_used((int)i, inner->net)) names.push_back(inner->net->mods[i].name);
	EXPECT_EQ(names, (std::vector<std::string> { "g1", "g2" }));
	EXPECT_EQ(tsynth_check_link(1, 0, inner->net), 2);
	EXPECT_EQ(tsynth_check_link(2, 0, inner->net), 2);
	// the temporary links to Output are gone, and so is the file
	EXPECT_FALSE(linked(g1, 0));
	EXPECT_EQ(ofs_get_file_size(METAMODULE_TEMP_FILE), 0u);
	undo();
	// Undo brings back both generators with their links to fx; the redo after it removes them
	// again.
	EXPECT_TRUE(same_state(before, snap()));
	EXPECT_TRUE(linked(g1, fx) && linked(g2, fx));
	redo();
	EXPECT_TRUE(used(mm) && linked(mm, fx));
	EXPECT_FALSE(used(g1) || used(g2));
}

TEST_F(metamodule, SelectionFeedingTwoOutsideModulesShowsTheTopologyMessage)
{
	build();
	// g2 now also feeds fx2, so the selection has two outside targets.
	int fx2 = add(AMP_SLOT, "fx2");
	link(g2, fx2);
	std::string before = snap();
	uint64_t count = e.undo.count;
	module_menu_op(&v, MODULE_MENU_METAMODULE);
	// The topology message goes out as a question with app string 540, and nothing is recorded.
	EXPECT_EQ(g_asked, std::vector<std::string> { app_get_string(540) });
	EXPECT_EQ(e.undo.count, count);
	EXPECT_TRUE(same_state(before, snap()));   // the save marks are gone too
}

TEST_F(metamodule, FailedSaveLeavesNoTemporaryLinksAndNoRecord)
{
	build();
	// A directory in the file's place: the save cannot replace it.
	ASSERT_EQ(ofs_mkdir(METAMODULE_TEMP_FILE, 0755), 0);
	std::string before = snap();
	uint64_t count = e.undo.count;
	module_menu_op(&v, MODULE_MENU_METAMODULE);
	// The failed save shows app string 546; no record is left, the lock is released and the state
	// is unchanged.
	EXPECT_EQ(g_errors, std::vector<std::string> { app_get_string(546) });
	EXPECT_EQ(e.undo.count, count);
	EXPECT_EQ(g_lock_depth, 0);
	EXPECT_TRUE(same_state(before, snap()));
	// The real path of the temporary name, so rmdir can remove the directory.
	char* real = ofs_make_filename(METAMODULE_TEMP_FILE, 1);
	ASSERT_NE(real, nullptr);
	rmdir(real);   // the failed operation may have removed it already
	omem_free(real);
}

TEST_F(metamodule, FailedLoadLeavesNoModuleAndNoRecord)
{
	build();
	tsynth_handler saved = kalder_module_types[METAMODULE];
	// Swapped into the shared type table and put back right after the call, before any check.
	kalder_module_types[METAMODULE] = fake_metamodule;
	std::string before = snap();
	uint64_t count = e.undo.count;
	module_menu_op(&v, MODULE_MENU_METAMODULE);
	kalder_module_types[METAMODULE] = saved;
	// The failed load shows app string 541.
	EXPECT_EQ(g_errors, std::vector<std::string> { app_get_string(541) });
	EXPECT_EQ(e.undo.count, count);
	EXPECT_EQ(g_lock_depth, 0);
	EXPECT_TRUE(same_state(before, snap()));
	for (uint32_t i = 0; i < e.net->mods_num; i++)
		EXPECT_FALSE(mod((int)i)->handler == fake_metamodule && used((int)i)) << i;
	// The temporary file is gone on this path as well.
	EXPECT_EQ(ofs_get_file_size(METAMODULE_TEMP_FILE), 0u);
}

// --- Cut, Unmute all ---

TEST_F(module_menu, CutWritesTheClipboardThenDeletesInOneLevel)
{
	int a = add(ANALOG, "a"), x = add(AMP_SLOT, "x"), z = add(AMP_SLOT, "z");
	link(a, x);
	// Output 0 is in the selection but is not deleted: the record lists only a and x, and module 0
	// stays used.
	select({ 0, a, x });
	e.sel_module = a;
	std::string before = snap();
	module_menu_op(&v, MODULE_MENU_CUT);
	// The clipboard file is written before the delete, and it begins "KLDR".
	EXPECT_EQ(read_file(test_dir() + "/work/.kalder_clipboard.kalsynths").substr(0, 4), "KLDR");
	std::vector<undo_action> l = level();
	ASSERT_EQ(types(l), std::vector<int> { KALDER_ACTION_DELETE_MODULES });
	EXPECT_EQ(ints(l[0], 2), (std::vector<int32_t> { a, x }));
	EXPECT_TRUE(used(0));
	check_undo_redo(before);
	for (uint32_t i = 0; i < e.net->mods_num; i++) EXPECT_FALSE(mod((int)i)->flags2 & TSYNTH_FLAG2_SAVE_MARK) << i;

	// z was not in the cut; muting it gives Unmute all something to record.
	tsynth_flags_set(mod(z), TSYNTH_FLAG_MUTE);
	module_menu_op(&v, MODULE_MENU_UNMUTE_ALL);
	EXPECT_EQ(types(level()), std::vector<int> { KALDER_ACTION_UNMUTE_MODULES });
}

TEST_F(module_menu, CopyErrorStopsCut)
{
	int a = add(ANALOG, "a");
	select({ a });
	e.sel_module = a;
	// a directory in the clipboard's place: the save cannot replace it
	ASSERT_EQ(ofs_mkdir(MODULE_CLIPBOARD_FILE, 0755), 0);
	std::string before = snap();
	uint64_t count = e.undo.count;
	module_menu_op(&v, MODULE_MENU_CUT);
	// The copy error is app string 543; nothing is deleted and nothing recorded.
	EXPECT_EQ(g_errors, std::vector<std::string> { app_get_string(543) });
	EXPECT_EQ(e.undo.count, count);
	EXPECT_TRUE(same_state(before, snap()));
	// The directory is removed so later tests can write the clipboard.
	rmdir((test_dir() + "/work/.kalder_clipboard.kalsynths").c_str());
}

TEST_F(module_menu, SelectAllSelectsEveryModuleButThePreviewThenNone)
{
	int a = add(ANALOG, "a"), p = add(AMP_SLOT, "preview");
	// The preview mark is what makes Select all skip this module.
	tsynth_flags_set(mod(p), TSYNTH_FLAG_PREVIEW);
	select({ a });
	module_menu_op(&v, MODULE_MENU_SELECT_ALL);
	EXPECT_TRUE(is_selected(0) && is_selected(a));
	EXPECT_FALSE(is_selected(p));
	// A second Select all clears the marks again.
	module_menu_op(&v, MODULE_MENU_SELECT_ALL);
	EXPECT_FALSE(is_selected(0) || is_selected(a));
}

// --- Adding by type, exchange ---

TEST_F(module_menu, NewModuleLandsInTheMiddleOfTheShownAreaSnapped)
{
	struct pos_case
	{
		int xoff, yoff, snap, x, y;
	};
	// The expected positions equal the middle less the offsets, rounded to the nearest multiple of
	// 16 when snapping: (512 - 10, 512 + 3) is (502, 515) unsnapped and (496, 512) snapped.
	for (pos_case c : { pos_case { 0, 0, 1, 512, 512 }, pos_case { 10, -3, 1, 496, 512 }, pos_case { 10, -3, 0, 502, 515 } }) {
		e.mod_xoff = c.xoff;
		e.mod_yoff = c.yoff;
		v.snap = (uint8_t)c.snap;
		e.sel_module = 0;
		// With 0 as the second argument the module is added as new and becomes the current one.
		ASSERT_EQ(module_add_new(AMP_SLOT, 0, 1, &mw), 0);
		undo_action* a = newest();
		ASSERT_EQ(a->type, KALDER_ACTION_NEW_MODULE);
		EXPECT_EQ(a->par1, AMP_SLOT);
		// NEW_MODULE carries the type in par1 and the position in par2 and par3.
		EXPECT_EQ(std::make_pair(a->par2, a->par3), std::make_pair(c.x, c.y));
		EXPECT_EQ(std::make_pair(mod(e.sel_module)->x, mod(e.sel_module)->y), std::make_pair(c.x, c.y));
	}
	v.snap = 1;
	// A set new_module position is used instead of the middle: 330 and 390 snap to 336 and 384.
	md.new_module_x = 330;
	md.new_module_y = 390;
	ASSERT_EQ(module_add_new(AMP_SLOT, 0, 1, &mw), 0);
	EXPECT_EQ(std::make_pair(newest()->par2, newest()->par3), std::make_pair(336, 384));
	uint64_t count = e.undo.count;
	// Each rejected type returns -1, and none adds a record.
	for (int bad : { -1, 0, 11, 31, KALDER_MODULE_TYPES }) EXPECT_EQ(module_add_new(bad, 0, 1, &mw), -1) << bad;
	EXPECT_EQ(e.undo.count, count);
}

TEST_F(module_menu, ReplaceTakesTheOldModulesNumberAndLinksInOneLevel)
{
	int a = add(ANALOG, "a"), x = add(AMP_SLOT, "x"), b = add(AMP_SLOT, "b");
	link(a, x);
	link(x, b);
	e.sel_module = x;
	std::string before = snap();
	// With 1 as the second argument the new Ctl2Note replaces the current module x.
	ASSERT_EQ(module_add_new(CTL2NOTE, 1, 1, &mw), 0);
	std::vector<undo_action> l = level();
	ASSERT_EQ(types(l), (std::vector<int> { KALDER_ACTION_NEW_MODULE, KALDER_ACTION_EXCHANGE_MODULES,
							KALDER_ACTION_DELETE_MODULES }));
	int n = l[0].par0;
	EXPECT_EQ(std::make_pair(l[1].par0, l[1].par1), std::make_pair(x, n));
	EXPECT_EQ(ints(l[2], 1), std::vector<int32_t> { n });
	EXPECT_EQ(mod(x)->handler, kalder_module_types[CTL2NOTE]);
	EXPECT_TRUE(linked(a, x) && linked(x, b));
	EXPECT_FALSE(used(n));
	check_undo_redo(before);
	// Output and unused slots are never replaced
	uint64_t count = e.undo.count;
	// Output as the old module, a slot past the table and -1 are all refused without a record.
	EXPECT_EQ(module_add_exchange_action(0, x, &mw), -1);
	EXPECT_EQ(module_add_exchange_action(x, (int)e.net->mods_num, &mw), -1);
	EXPECT_EQ(module_add_exchange_action(-1, x, &mw), -1);
	EXPECT_EQ(e.undo.count, count);
}

// --- module_load ---

// A standard MIDI file with one note.
std::string tiny_midi()
{
	// The explicit lengths keep the embedded NUL bytes, at which a plain literal would stop.
	std::string trk("\x00\x90\x3c\x40\x60\x80\x3c\x40\x00\xff\x2f\x00", 12);
	std::string s("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0", 21);
	// trk.size(), 12, is appended as one byte.
	s += (char)trk.size();
	return s + trk;
}

std::string tiny_wav()
{
	return std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\x04\0\0\0\0\x10\0\xf0",
		48);
}

TEST_F(module_menu, NameRule)
{
	// The name part is what follows the last '/', except that a trailing '/' keeps the last
	// directory with its slash; a "1:" prefix is handled like any other directory.
	EXPECT_STREQ(module_load_name_part("d/x/"), "x/");
	EXPECT_STREQ(module_load_name_part("a/b.wav"), "b.wav");
	EXPECT_STREQ(module_load_name_part("s.mid"), "s.mid");
	EXPECT_STREQ(module_load_name_part("1:/t/song.mid"), "song.mid");
}

TEST_F(module_menu, LoadMakesAModuleFromEveryKindOfFile)
{
	std::string dir = test_dir() + "/work/t";
	mkdir(dir.c_str(), 0755);
	ASSERT_TRUE(write_file(dir + "/song.mid", tiny_midi()));
	ASSERT_TRUE(write_file(dir + "/beep.wav", tiny_wav()));
	ASSERT_TRUE(write_file(dir + "/notes.txt", "just some words, no sound at all\n"));
	// A module named "Stored name" is saved, so loading the file must bring that name back.
	int keep = add(AMP_SLOT, "Stored name");
	ASSERT_EQ(kalder_save_module(keep, "1:/t/m.kalsynth", 0, &e), 0);

	struct load_case
	{
		const char* path;
		int result;
		int type;
		const char* name;
		int action;       // first action of the level
		const char* error;
	};
	// A text file still makes a sampler module but returns -1 with error 542 and no sample chunk.
	const load_case cases[] = {
		{ "1:/t/m.kalsynth", 0, AMP_SLOT, "Stored name", KALDER_ACTION_LOAD_MODULE, nullptr },
		{ "1:/t/song.mid", 0, METAMODULE, "song.mid", KALDER_ACTION_NEW_MODULE, nullptr },
		{ "1:/t/beep.wav", 0, SAMPLER, "beep.wav", KALDER_ACTION_NEW_MODULE, nullptr },
		{ "1:/t/notes.txt", -1, SAMPLER, nullptr, KALDER_ACTION_NEW_MODULE, app_get_string(542) },
	};
	for (const load_case& c : cases) {
		SCOPED_TRACE(c.path);
		g_errors.clear();
		// keep is the current module before each load, so the new module's number differs from it
		// and LOAD_MODULE's par1 can name it.
		e.sel_module = keep;
		std::string before = snap();
		EXPECT_EQ(module_load(c.path, 0, 0, &mw), c.result);
		int m = e.sel_module;
		ASSERT_NE(m, keep);
		ASSERT_TRUE(used(m));
		EXPECT_EQ(mod(m)->handler, kalder_module_types[c.type]);
		if (c.name) {
			EXPECT_STREQ(mod(m)->name, c.name);
		}
		EXPECT_EQ(g_errors, c.error ? std::vector<std::string> { c.error } : std::vector<std::string> {});
		std::vector<undo_action> l = level();
		ASSERT_EQ(l.size(), 1u);
		EXPECT_EQ(l[0].type, c.action);
		if (c.action == KALDER_ACTION_LOAD_MODULE) {
			// par0 is the new module, par1 the module that was current before.
			EXPECT_EQ(std::make_pair(l[0].par0, l[0].par1), std::make_pair(m, keep));
		}
		if (c.type == SAMPLER) {
			// The sample chunk exists only when the load succeeded.
			EXPECT_EQ(tsynth_get_chunk(m, 1, e.net) != nullptr, c.result == 0);
		}
		undo();
		EXPECT_FALSE(used(m));
		EXPECT_TRUE(same_state(before, snap()));
		redo();
		EXPECT_TRUE(used(m));
		// The last undo returns to the state before this case, so the next case starts from the
		// same network.
		undo();
	}
	// a cancelled file dialog loads nothing
	uint64_t count = e.undo.count;
	// With a null name and 1 the menu asks the file dialog; an empty g_chosen cancels it, giving
	// -1 and no record.
	EXPECT_EQ(module_load(nullptr, 1, 0, &mw), -1);
	EXPECT_EQ(e.undo.count, count);
	// the file dialog's choice
	g_chosen = "1:/t/beep.wav";
	EXPECT_EQ(module_load(nullptr, 1, 0, &mw), 0);
	EXPECT_STREQ(mod(e.sel_module)->name, "beep.wav");
}

TEST_F(module_menu, LoadInReplaceModeTakesTheCurrentModulesPlace)
{
	int a = add(ANALOG, "a"), x = add(AMP_SLOT, "x"), b = add(AMP_SLOT, "b");
	link(a, x);
	link(x, b);
	// The saved module keeps its name "From file" in the file.
	int src = add(AMP_SLOT, "From file");
	ASSERT_EQ(kalder_save_module(src, "1:/r.kalsynth", 0, &e), 0);
	e.sel_module = x;
	std::string before = snap();
	// The last argument 1 asks for replacement: the loaded module takes x's number and links.
	ASSERT_EQ(module_load("1:/r.kalsynth", 0, 1, &mw), 0);
	std::vector<undo_action> l = level();
	ASSERT_EQ(types(l), (std::vector<int> { KALDER_ACTION_LOAD_MODULE, KALDER_ACTION_EXCHANGE_MODULES,
							KALDER_ACTION_DELETE_MODULES }));
	EXPECT_STREQ(mod(x)->name, "From file");
	EXPECT_TRUE(linked(a, x) && linked(x, b));
	check_undo_redo(before);
	ASSERT_TRUE(write_file(test_dir() + "/work/w.wav", tiny_wav()));
	e.sel_module = x;
	ASSERT_EQ(module_load("1:/w.wav", 0, 1, &mw), 0);
	// A sound file starts the level with NEW_MODULE instead of LOAD_MODULE, with the same exchange
	// and delete after it.
	EXPECT_EQ(types(level()), (std::vector<int> { KALDER_ACTION_NEW_MODULE, KALDER_ACTION_EXCHANGE_MODULES,
								  KALDER_ACTION_DELETE_MODULES }));
	EXPECT_STREQ(mod(x)->name, "w.wav");
	EXPECT_TRUE(linked(a, x) && linked(x, b));
}

}
