/*
 * Tests the window records of the window manager on the wm_fixture. Creation reuses pooled records
 * under fresh ids, with data blocks sized by EVT_GET_DATA_SIZE and zero-filled. Removal sends
 * close events in tree order and clears the focus, capture and fallback pointers. Also covered are
 * showing and hiding by the hidden mark, tree searches and reordering, named string values on
 * holder children, and the modal result handlers. Most tests build windows with make, which gives
 * each one a visible region without a region pass, and compare the handlers' calls logged in the
 * shared s_seen.
 */
#include "wm/wm.h"
#include "base/omem.h"
#include "wm/wm_fixture.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {
using WindowsTest = wm_fixture;

// Reduces the log to (name, type) pairs so a whole expected sequence is checked by one EXPECT_EQ;
// it dereferences s.target, so only window-handler entries may be passed, never the filter's
// null-target ones.
std::vector<std::pair<std::string, int>> names_and_types(const std::vector<seen_event>& seen)
{
	std::vector<std::pair<std::string, int>> out;
	for (const seen_event& s : seen) out.push_back({ s.target->name, s.evt.type });
	return out;
}

// The size sized_handler answers to EVT_GET_DATA_SIZE; each test sets it before the new_window it
// applies to.
int g_data_size;
// Set at EVT_AFTER_CREATE: true only when the data block exists, is exactly g_data_size bytes, and
// every byte is zero.
bool g_data_zero;
// Checks the new data block at creation and then fills it with 0x5A, so a later creation on the
// same record passes only if the block is cleared again.
int sized_handler(wm_event* evt, window_manager*)
{
	window* w = evt->window;
	if (evt->type == EVT_GET_DATA_SIZE) return g_data_size;
	if (evt->type == EVT_AFTER_CREATE) {
		// The size must match exactly, so a 64-byte request met by a larger pooled block would
		// fail.
		g_data_zero = w->data && omem_get_size(w->data) == (uint64_t)g_data_size;
		// The loop ends at the first nonzero byte because g_data_zero turns false.
		for (int i = 0; g_data_zero && i < g_data_size; i++) g_data_zero = ((uint8_t*)w->data)[i] == 0;
		if (w->data) memset(w->data, 0x5A, (size_t)g_data_size);   // reuse must not see this
	}
	return 1;
}

// Creates two children while its own creation event is being delivered.
int nesting_handler(wm_event* evt, window_manager* wm)
{
	// Logs the creation event first, before the nested creations add their own entries.
	wm_fixture::record_handler(evt, wm);
	if (evt->type == EVT_AFTER_CREATE) {
		window* self = evt->window;
		new_window("kid1", 0, 0, 1, 1, 0, self, wm_fixture::record_handler, wm);
		new_window("kid2", 0, 0, 1, 1, 0, self, wm_fixture::record_handler, wm);
		// Copied after both nested new_window calls, so if nested creation overwrote the event
		// being delivered, this copy would show another type or window.
		wm_fixture::s_seen.push_back({ self, *evt });   // the event as it is now
	}
	return 1;
}

// A handler that differs from the fixture's, used as a search key and for windows no test
// inspects.
int other_handler(wm_event*, window_manager*) { return 1; }
}

// Removal marks the record, drops the focus and unlinks it; the next make gets the same record
// back with a new id, cleared flags and its own name.
TEST_F(WindowsTest, ReusedRecordsGetNewIdsAndLoseTheFocus)
{
	window* root = make("root", nullptr, 0, 0, 100, 100);
	EXPECT_EQ(wm.root, root);
	EXPECT_EQ(root->id, 1);
	window* a = make("a", root, 0, 0, 10, 10);
	uint16_t old_id = a->id;
	set_focus_window(a, &wm);
	remove_window(a, &wm);
	EXPECT_TRUE(a->flags & WIN_FLAG_REMOVED);
	EXPECT_EQ(wm.focus_window, nullptr);
	EXPECT_EQ(wm.focus_id, 0);
	EXPECT_EQ(root->children_count, 0);
	window* b = make("b", root, 0, 0, 10, 10);
	EXPECT_EQ(b, a);
	EXPECT_NE(b->id, old_id);
	EXPECT_EQ(b->flags, 0);
	EXPECT_STREQ(b->name, "b");
	EXPECT_EQ(wm.focus_window, nullptr);

	// identifiers wrap around without handing out 0
	wm.next_window_id = 65535;
	window* c = make("c", root, 0, 0, 10, 10);
	EXPECT_EQ(c->id, 1);

	// removing twice only logs
	remove_window(c, &wm);
	// The second removal reports to stdout and returns; capturing lets the test match the message.
	testing::internal::CaptureStdout();
	remove_window(c, &wm);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("ERROR: can't remove already removed window (c)\n"), std::string::npos) << out;
}

// Expects EVT_BEFORE_CLOSE depth first: the window before its children, and each child's whole
// subtree before the next sibling.
TEST_F(WindowsTest, RemovalClosesParentsBeforeChildren)
{
	window* root = make("root", nullptr, 0, 0, 100, 100);
	window* p = make("p", root, 0, 0, 10, 10);
	window* c1 = make("c1", p, 0, 0, 10, 10);
	make("g1", c1, 0, 0, 10, 10);
	make("g2", c1, 0, 0, 10, 10);
	make("c2", p, 0, 0, 10, 10);
	// The capture is a child, not the removed window itself, so clearing it shows the whole
	// subtree is checked.
	wm.capture_window = c1;
	// Drops the creation events make logged, leaving only the removal's.
	s_seen.clear();
	remove_window(p, &wm);
	std::vector<std::pair<std::string, int>> expected = {
		{ "p", EVT_BEFORE_CLOSE }, { "c1", EVT_BEFORE_CLOSE }, { "g1", EVT_BEFORE_CLOSE },
		{ "g2", EVT_BEFORE_CLOSE }, { "c2", EVT_BEFORE_CLOSE } };
	EXPECT_EQ(names_and_types(s_seen), expected);
	EXPECT_EQ(wm.capture_window, nullptr);
	EXPECT_EQ(root->children_count, 0);
}

TEST_F(WindowsTest, DataBlocksAreZeroFilledAndSized)
{
	window* root = make("root", nullptr, 0, 0, 100, 100);
	g_data_size = 64;
	window* w = new_window("w", 0, 0, 1, 1, 0, root, sized_handler, &wm);
	EXPECT_TRUE(g_data_zero);
	remove_window(w, &wm);
	// Reset so a pass can only come from the second creation's check.
	g_data_zero = false;
	window* again = new_window("again", 0, 0, 1, 1, 0, root, sized_handler, &wm);
	// The removed record is reused, and its block reads zero although the first creation filled it
	// with 0x5A.
	EXPECT_EQ(again, w);
	EXPECT_TRUE(g_data_zero);
	g_data_size = 0;
	window* none = new_window("none", 0, 0, 1, 1, 0, root, sized_handler, &wm);
	// A data size of 0 leaves the window without a block.
	EXPECT_EQ(none->data, nullptr);
	// the host comes from the parent unless given
	root->host = &wm;
	EXPECT_EQ(new_window("h", 0, 0, 1, 1, 0, root, nullptr, &wm)->host, &wm);
	EXPECT_EQ(new_window_with_host("x", 0, 0, 1, 1, 0, root, root, nullptr, &wm)->host, root);
	// Without a parent there is no host; it is removed here because it is outside root's tree,
	// which TearDown removes.
	window* loose = new_window("loose", 0, 0, 1, 1, 0, nullptr, nullptr, &wm);
	EXPECT_EQ(loose->host, nullptr);
	EXPECT_EQ(loose->parent, nullptr);
	remove_window(loose, &wm);
}

TEST_F(WindowsTest, CreationEventSurvivesNestedCreation)
{
	window* root = make("root", nullptr, 0, 0, 100, 100);
	s_seen.clear();
	window* w = new_window("w", 0, 0, 1, 1, 0, root, nesting_handler, &wm);
	// The children made inside w's own AFTER_CREATE attach to w.
	ASSERT_EQ(w->children_count, 2);
	// The last entry is nesting_handler's own copy, taken after the nested creations.
	const seen_event& last = s_seen.back();
	EXPECT_EQ(last.target, w);
	EXPECT_EQ(last.evt.type, EVT_AFTER_CREATE);
	EXPECT_EQ(last.evt.window, w);
	// Only w joined root; the nested windows did not go to root.
	EXPECT_EQ(root->children_count, 1);
}

// The value lives on a hidden zero-width child of w; a second set reuses it (one child), and a
// lookup from root finds it too, so the search goes down the tree.
TEST_F(WindowsTest, NamedValuesLiveOnHiddenHolders)
{
	window* root = make("root", nullptr, 0, 0, 100, 100);
	window* w = make("w", root, 0, 0, 10, 10);
	set_window_string_value(w, "path", omem_strdup("first"));
	window* holder = set_window_string_value(w, "path", omem_strdup("second"));
	EXPECT_STREQ(get_window_string_value(w, "path"), "second");
	EXPECT_STREQ(get_window_string_value(root, "path"), "second");
	EXPECT_EQ(get_window_string_value(w, "other"), nullptr);
	EXPECT_EQ(w->children_count, 1);
	EXPECT_TRUE(holder->flags & WIN_FLAG_HIDDEN);
	EXPECT_EQ(holder->xsize, 0);
	// a window of the same name but another handler is not a holder
	make("path", w, 0, 0, 1, 1);
	EXPECT_STREQ(get_window_string_value(w, "path"), "second");
	// the value is freed with the window (the leak check of the fixture)
}

TEST_F(WindowsTest, ShowingAndHidingFollowTheHiddenMark)
{
	window* root = make("root", nullptr, 0, 0, 100, 100);
	window* w = new_window("w", 0, 0, 10, 10, 0, root, record_handler, &wm);
	window* kid = new_window("kid", 0, 0, 10, 10, 0, w, record_handler, &wm);
	window* marked = new_window("marked", 0, 0, 10, 10, 0, w, record_handler, &wm);
	marked->flags |= WIN_FLAG_HIDDEN;
	w->flags |= WIN_FLAG_HIDDEN;
	s_seen.clear();
	// show_window leaves a window carrying WIN_FLAG_HIDDEN unshown and sends no event.
	show_window(w, &wm);
	EXPECT_FALSE(w->visible);
	EXPECT_TRUE(s_seen.empty());
	// unhide_window clears the mark and shows w and its unmarked children, sending EVT_SHOW to w
	// then kid; it returns 1, and 0 when w was not marked.
	EXPECT_EQ(unhide_window(w, &wm), 1);
	EXPECT_TRUE(w->visible);
	EXPECT_TRUE(kid->visible);
	EXPECT_FALSE(marked->visible);
	std::vector<std::pair<std::string, int>> shown = { { "w", EVT_SHOW }, { "kid", EVT_SHOW } };
	EXPECT_EQ(names_and_types(s_seen), shown);
	EXPECT_EQ(unhide_window(w, &wm), 0);

	// hiding the focus window drops the focus without telling it
	set_focus_window(kid, &wm);
	s_seen.clear();
	// Only EVT_HIDE reaches kid; its loss of focus sends no event.
	hide_window(kid, &wm);
	EXPECT_EQ(wm.focus_window, nullptr);
	std::vector<std::pair<std::string, int>> hidden = { { "kid", EVT_HIDE } };
	EXPECT_EQ(names_and_types(s_seen), hidden);
	// Marks and hides w and returns 1; a second call finds the mark and returns 0.
	EXPECT_EQ(hide_window_persistently(w, &wm), 1);
	EXPECT_FALSE(w->visible);
	EXPECT_EQ(hide_window_persistently(w, &wm), 0);
	// do_show_window ignores the window's own mark
	do_show_window(w, &wm);
	EXPECT_TRUE(w->visible);
	EXPECT_TRUE(kid->visible);
	EXPECT_FALSE(marked->visible);
	EXPECT_EQ(is_window_visible(w), 0);   // no visible region yet
}

TEST_F(WindowsTest, SearchesAndOrder)
{
	window* root = make("root", nullptr, 0, 0, 100, 100, pass_handler);
	window* a = make("a", root, 0, 0, 1, 1, pass_handler);
	window* a1 = make("a1", a, 0, 0, 1, 1, pass_handler);
	window* deep = make("x", a1, 0, 0, 1, 1, other_handler);
	window* b = make("b", root, 0, 0, 1, 1, pass_handler);
	window* b1 = make("x", b, 0, 0, 1, 1, other_handler);
	window* c = make("x", root, 0, 0, 1, 1, record_handler);

	// a child with the name wins over deeper matches; the filter skips c
	EXPECT_EQ(find_window_by_name(root, "x", nullptr), c);
	// With the other_handler filter c is skipped, and deep (under the first child a) is found
	// before b1 although b1 is shallower.
	EXPECT_EQ(find_window_by_name(root, "x", other_handler), deep);
	EXPECT_EQ(find_window_by_name(root, "none", nullptr), nullptr);
	// the first child's whole subtree is searched before the second child
	EXPECT_EQ(find_child_by_handler(root, other_handler), deep);
	EXPECT_EQ(find_window_by_handler(root, record_handler), c);
	// find_window_by_handler tests the start window itself; find_child_by_handler skips it and
	// returns a.
	EXPECT_EQ(find_window_by_handler(root, pass_handler), root);
	EXPECT_EQ(find_child_by_handler(root, pass_handler), a);
	EXPECT_EQ(find_parent_by_handler(b1, pass_handler), b);
	// The search up begins at the window itself, and yields null when no ancestor matches.
	EXPECT_EQ(find_parent_by_handler(deep, other_handler), deep);
	EXPECT_EQ(find_parent_by_handler(deep, record_handler), nullptr);

	// The front is the last child slot; the others keep their order one slot lower, and raising
	// the front window leaves the order unchanged.
	EXPECT_EQ(bring_window_to_front(a), a);
	ASSERT_EQ(root->children_count, 3);
	EXPECT_EQ(root->children[0], b);
	EXPECT_EQ(root->children[1], c);
	EXPECT_EQ(root->children[2], a);
	EXPECT_EQ(raise_window(a), a);
	EXPECT_EQ(root->children[2], a);

	set_window_name(a, "renamed");
	EXPECT_STREQ(a->name, "renamed");
	// remove_child unlinks and clears the parent; add_child appends at the end, and null arguments
	// change nothing.
	remove_child(root, b, &wm);
	EXPECT_EQ(b->parent, nullptr);
	EXPECT_EQ(root->children_count, 2);
	add_child(root, b, &wm);
	EXPECT_EQ(root->children[2], b);
	EXPECT_EQ(b->parent, root);
	add_child(nullptr, b, &wm);
	add_child(root, nullptr, &wm);
	EXPECT_EQ(root->children_count, 3);
}

// After the fallback is forgotten, an event sent to a handler-less window returns 0 and prints
// nothing about a removed window.
TEST_F(WindowsTest, RemovingTheFallbackWindowForgetsIt)
{
	window* root = make("root", nullptr, 0, 0, 100, 100);
	window* fallback = make("fallback", root, 0, 0, 10, 10);
	wm.fallback_window = fallback;
	remove_window(fallback, &wm);
	EXPECT_EQ(wm.fallback_window, nullptr);
	window* bare = make("bare", root, 0, 0, 10, 10, nullptr);
	testing::internal::CaptureStdout();
	EXPECT_EQ(send_event_now(bare, EVT_TOGGLE, &wm), 0);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out.find("removed window"), std::string::npos) << out;
}

// The dialog and popup handlers copy action_result into the int and return 1; the file-dialog one
// returns 0 for a window that is not a file dialog, leaves the result string null and gives no
// filename.
TEST_F(WindowsTest, ModalActionHandlersHandBackResults)
{
	window* root = make("root", nullptr, 0, 0, 100, 100);
	root->action_result = 3;
	int result = -1;
	EXPECT_EQ(dialog_modal_action_handler(&result, root, &wm), 1);
	EXPECT_EQ(result, 3);
	root->action_result = 5;
	EXPECT_EQ(popup_menu_modal_action_handler(&result, root, &wm), 1);
	EXPECT_EQ(result, 5);
	wm.result_strings[WM_RESULT_FDIALOG] = omem_strdup("old");
	EXPECT_EQ(fdialog_modal_action_handler(nullptr, root, &wm), 0);
	EXPECT_EQ(wm.result_strings[WM_RESULT_FDIALOG], nullptr);   // not a file dialog
	EXPECT_EQ(fdialog_get_filename(root), nullptr);
}

namespace {
// The window removes_ancestor_on_close removes again; g_closes counts its close events.
window* g_ancestor;
int g_closes;
// A child that removes its (already closing) ancestor when told it closes.
int removes_ancestor_on_close(wm_event* evt, window_manager* wm)
{
	if (evt->type == EVT_BEFORE_CLOSE) {
		g_closes++;
		remove_window(g_ancestor, wm);
	}
	return 1;
}
}

// A record must reach the pool once: a second removal from inside the first
// one's handlers would otherwise hand the record out to two new windows.
TEST_F(WindowsTest, RemovingAClosingWindowAgainIsIgnored)
{
	window* root = make("root", nullptr, 0, 0, 100, 100);
	struct Case
	{
		const char* what;
		bool via_parent;   // the ancestor removed is the window's parent (else its grandparent)
	} cases[] = { { "parent", true }, { "grandparent", false } };
	for (const Case& c : cases) {
		window* top = make("top", root, 0, 0, 10, 10);
		// When via_parent is set, kid sits directly under top; otherwise a mid window lies between
		// them.
		window* mid = c.via_parent ? top : make("mid", top, 0, 0, 10, 10);
		window* kid = make("kid", mid, 0, 0, 10, 10, removes_ancestor_on_close);
		make("sibling", mid, 0, 0, 10, 10);
		g_ancestor = top;
		g_closes = 0;
		// kid's close handler removes top again mid-removal; one close event and an empty root
		// show the nested call was ignored.
		remove_window(top, &wm);
		EXPECT_EQ(g_closes, 1) << c.what;
		EXPECT_TRUE(kid->flags & WIN_FLAG_REMOVED) << c.what;
		EXPECT_EQ(root->children_count, 0) << c.what;
		// every pooled record is in the pool exactly once
		std::vector<window*> pooled;
		// Slot count comes from the pool block's size over pointer size; null slots are free.
		size_t slots = wm.window_pool ? omem_get_size(wm.window_pool) / sizeof(window*) : 0;
		for (size_t i = 0; i < slots; i++)
			if (wm.window_pool[i]) pooled.push_back(wm.window_pool[i]);
		// Sorted and deduplicated, the copy is shorter than the original only if some record was
		// pooled twice.
		std::vector<window*> unique = pooled;
		std::sort(unique.begin(), unique.end());
		unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
		EXPECT_EQ(unique.size(), pooled.size()) << c.what;
		// and new windows get distinct records
		window* n1 = make("n1", root, 0, 0, 1, 1, other_handler);
		window* n2 = make("n2", root, 0, 0, 1, 1, other_handler);
		window* n3 = make("n3", root, 0, 0, 1, 1, other_handler);
		window* n4 = make("n4", root, 0, 0, 1, 1, other_handler);
		std::vector<window*> fresh = { n1, n2, n3, n4 };
		std::sort(fresh.begin(), fresh.end());
		// After sorting, std::unique returns end only when no two records are equal.
		EXPECT_EQ(std::unique(fresh.begin(), fresh.end()), fresh.end()) << c.what;
		// Removed so the next case starts again with root empty.
		for (window* n : { n1, n2, n3, n4 }) remove_window(n, &wm);
	}
	g_ancestor = nullptr;
}
