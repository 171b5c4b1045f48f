// Journeys through the editors of the program a user starts: build/kalder on a
// private Xvfb with a dummy JACK server, driven by xdotool, its pixels read
// back from the X server. A project made here gives the network view modules
// of known colours, so the pointer finds them in what the screen shows.
//
// KALDER_JOURNEY_SHOTS=dir writes each grabbed picture there (PPM) for a look.
#include "support/app_journey_fixture.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>

namespace {

using rgb = x_rgb;
using picture = x_picture;

// A module box as the view draws it: its fill is the module colour darkened,
// so a box is found by the channel that dominates.
struct box
{
	int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
	bool found() const { return x1 >= x0; }
	int cx() const { return (x0 + x1) / 2; }
	int cy() const { return (y0 + y1) / 2; }
};

// Items of the pattern editor's menu, from the top.
constexpr int PAT_MENU_INTERPOLATE = 9;
constexpr int PAT_MENU_DRAW = 16;
// Items of the main menu and of its "Export/import" menu, from the top.
constexpr int MAIN_MENU_EXPORT = 5;
constexpr int EXPORT_MENU_FILE_EXCHANGE = 3;

// A row of cells side by side, each filled with one colour and parted from
// the next by a thin gap: a column selector's columns and its buttons.
struct cell_row
{
	int y = -1, h = 0;                          // the cells' top row and height
	std::vector<std::pair<int, int>> x;         // each cell's first and last column
	bool found() const { return y >= 0; }
	int cx(size_t i) const { return (x[i].first + x[i].second) / 2; }
	int cy() const { return y + h / 2; }
};

struct editor_journey : app_journey_fixture
{
	// The top of the window: the pattern editor and the piano, which hold
	// still while nothing plays (the clock, the meters and the timeline's
	// blink lie below it).
	static constexpr int TOP_H = 390;
	// The pattern editor's menu button and its edit-mode button, top right.
	static constexpr int PAT_MENU_X = 959, EDIT_X = 985, HEADER_Y = 13;

	// Starts the program with the arguments, its last session restored at start.
	void launch(const std::vector<std::string>& args)
	{
		app_journey_fixture::launch(args, "auto_session_restore 1\n");
	}

	// Quits the program and starts it again with the same home; returns
	// once it has restored its last session and its window is mapped. (How
	// it ends is the matter of the tests of its start and end.)
	void restart(const std::vector<std::string>& args)
	{
		app.stop();
		ASSERT_TRUE(app.start(args));
		// The line that ends the start, after the session came back; the
		// window shows it only from the next frame on.
		ASSERT_TRUE(app.wait_for("driver:")) << app.output();
		win_id = x_main_window();
		ASSERT_FALSE(win_id.empty()) << app.output();
		win = std::stoul(win_id);
	}

	picture top() { return grab().part(0, 0, 1024, TOP_H); }

	// Whether a stretch of the picture is left unlit: a run of pure black
	// wider than any icon, where no window drew.
	static bool has_hole(const picture& p)
	{
		for (int y = 0; y < p.h; y++)
			for (int x = 0, run = 0; x < p.w; x++) {
				run = p.at(x, y) == 0 ? run + 1 : 0;
				if (run >= 64) return true;
			}
		return false;
	}

	// The top of the window once the program shows the project it started
	// with: its module box of colour `c` in the network view and the pattern
	// editor laid out for it. The first frame after a load is drawn before
	// the editor knows that its tracks fit; it lets its horizontal scroll bar
	// go only for the next frame, which leaves the bar's place unlit until
	// then, and a busy machine may hold that frame on the screen for long.
	picture started_top(rgb c)
	{
		EXPECT_TRUE(wait_for(
			[&] {
				picture p = grab();
				return find_box(p, c, 330, 390, 577).found() && !has_hole(p.part(0, 0, 1024, TOP_H));
			},
			HANG_MS, 50))
			<< "the program does not show the project it started with";
		return still(0, 0, 1024, TOP_H);
	}

	// The topmost row within `in` where `count` cells of one height and at
	// least 24 pixels wide stand side by side, parted by gaps of one colour
	// at most 4 pixels wide; a cell touching the edge of `in` is not whole
	// and does not count.
	static cell_row find_cells(const picture& p, const x_box& in, size_t count)
	{
		struct run
		{
			int x0, x1;
			uint32_t c;
		};
		const int x_end = std::min(p.w - 1, in.x1);
		for (int y = std::max(0, in.y0); y <= std::min(p.h - 1, in.y1); y++) {
			std::vector<run> runs;
			for (int x = std::max(0, in.x0); x <= x_end;) {
				int r = x;
				while (r < x_end && p.at(r + 1, y) == p.at(x, y)) r++;
				runs.push_back({ x, r, p.at(x, y) });
				x = r + 1;
			}
			for (size_t i = 1; i + 1 < runs.size(); i++) {
				cell_row row;
				uint32_t gap = runs[i + 1].c;
				for (size_t j = i; j + 1 < runs.size() && row.x.size() < count; j += 2) {
					const run &cell = runs[j], &next = runs[j + 1];
					if (cell.x1 - cell.x0 < 23 || cell.c == gap || next.c != gap || next.x1 - next.x0 > 3) break;
					row.x.push_back({ cell.x0, cell.x1 });
				}
				if (row.x.size() < count) continue;
				row.y = y;
				const int x0 = row.x[0].first + 1;
				while (row.y + row.h < p.h && p.at(x0, row.y + row.h) == p.at(x0, y)) row.h++;
				return row;
			}
		}
		return {};
	}

	// Which cells of the row are filled with `on` (S), with `off` (U) or
	// with neither (?), seen at their top left.
	static std::string cell_states(const picture& p, const cell_row& row, uint32_t on, uint32_t off)
	{
		std::string s;
		for (const auto& c : row.x) {
			uint32_t v = p.at(c.first + 1, row.y + 1);
			s += v == on ? 'S' : v == off ? 'U' : '?';
		}
		return s;
	}

	// A tool window as the screen shows it where `now` differs from
	// `before`: the bars of its frame (the colour of its left edge) run
	// down both sides, equally wide, over the whole height of the change.
	// Nothing found when a bar is missing or cut.
	static x_box tool_frame(const picture& now, const picture& before)
	{
		x_box b = x_changed(now, before);
		if (!b.found()) return b;
		uint32_t f = now.at(b.x0, b.cy());
		int left = 0, right = 0;
		while (b.x0 + left <= b.x1 && now.at(b.x0 + left, b.cy()) == f) left++;
		while (b.x1 - right >= b.x0 && now.at(b.x1 - right, b.cy()) == f) right++;
		bool whole = left > 0 && left == right && b.x1 - b.x0 > 2 * left;
		for (int y = b.y0; whole && y <= b.y1; y++) whole = now.at(b.x0, y) == f && now.at(b.x1, y) == f;
		return whole ? b : x_box();
	}

	// Clicks at (x, y), where a menu opens, and chooses item `index` of
	// it with the menu's keys: the picture of the menu.
	picture menu_item(int x, int y, int index)
	{
		picture before = still(0, 0, 1024, TOP_H);
		click(x, y);
		return choose(index, { before });
	}

	// Chooses item `index` of a menu that comes in place of the pictures
	// `gone` (the window before it, the menu that opened it) with the
	// menu's keys, once the top of the window differs from each of them
	// over a menu's size (a pressed button alone does not) and holds still:
	// the picture of the menu.
	picture choose(int index, const std::vector<picture>& gone)
	{
		picture last;
		int same = 0;
		EXPECT_TRUE(wait_for(
			[&] {
				picture now = top();
				bool other = std::all_of(gone.begin(), gone.end(), [&](const picture& g) {
					x_box b = x_changed(now, g);
					return b.found() && b.w() >= 100 && b.h() >= 100;
				});
				same = other && now == last ? same + 1 : 0;
				last = now;
				return same >= 2;
			},
			HANG_MS, 50))
			<< "no menu";
		std::string keys;
		for (int i = 0; i <= index; i++) keys += "Down ";
		key(keys + "Return");
		return last;
	}

	// The main window takes clicks: the edit-mode button switches the
	// pattern editor's edit mode on and off again, and the top of the window
	// comes back to `shown`. A question left open would hold the clicks.
	void main_window_answers(const picture& shown)
	{
		picture last;
		click(EDIT_X, HEADER_Y);
		EXPECT_TRUE(wait_part(0, 0, 1024, TOP_H, [&](const picture& q) { return !(q == shown); }, &last))
			<< "the edit-mode button does not answer";
		click(EDIT_X, HEADER_Y);
		EXPECT_TRUE(wait_part(0, 0, 1024, TOP_H, [&](const picture& q) { return q == shown; }, &last))
			<< "the window is not as it was";
	}

	// Pixels right of x_from whose colour has the module colour's dominant
	// channel clearly above the others.
	static box find_box(const picture& p, rgb c, int x_from, int y_from, int y_to)
	{
		box b;
		for (int y = y_from; y < std::min(p.h, y_to); y++)
			for (int x = x_from; x < p.w; x++) {
				uint32_t v = p.at(x, y);
				int r = (int)(v >> 16) & 255, g = (int)(v >> 8) & 255, bl = (int)v & 255;
				bool hit = (c.r ? r > 40 : r < 20) && (c.g ? g > 40 : g < 20) && (c.b ? bl > 40 : bl < 20);
				if (!hit) continue;
				b.x0 = std::min(b.x0, x);
				b.y0 = std::min(b.y0, y);
				b.x1 = std::max(b.x1, x);
				b.y1 = std::max(b.y1, y);
			}
		return b;
	}

	// The rows of the controller panel (a picture of it from its left edge)
	// where a bar's two arrow buttons show, drawn alike on the bar's fill.
	static std::vector<int> bar_arrow_rows(const picture& panel)
	{
		std::vector<int> rows;
		for (int y = 0; y < panel.h; y++)
			if (panel.at(221, y) == panel.at(243, y) && panel.at(221, y) != panel.at(232, y)) rows.push_back(y);
		return rows;
	}

	// The bars in the picture of the panel: runs of rows with arrow buttons.
	static int bar_rows(const picture& panel)
	{
		std::vector<int> rows = bar_arrow_rows(panel);
		int n = 0;
		for (size_t i = 0; i < rows.size(); i++) n += i == 0 || rows[i] != rows[i - 1] + 1;
		return n;
	}

	// Whether the rows y0..y1 (exclusive) of `strip_of` show anywhere in `p`, row for row.
	static bool shows_strip(const picture& p, const picture& strip_of, int y0, int y1)
	{
		for (int at = 0; at + (y1 - y0) <= p.h; at++) {
			bool same = true;
			for (int y = y0; y < y1 && same; y++)
				for (int x = 0; x < std::min(p.w, strip_of.w) && same; x++)
					same = p.at(x, at + y - y0) == strip_of.at(x, y);
			if (same) return true;
		}
		return false;
	}

	void xdo(const std::string& args)
	{
		std::string out;
		ASSERT_EQ(run_shell("xdotool " + args, &out), 0) << out;
	}

	void click(int x, int y, int button = 1)
	{
		xdo("mousemove --window " + win_id + " " + std::to_string(x) + " " + std::to_string(y) + " click " +
			std::to_string(button));
	}

	void key(const std::string& k) { xdo("key --window " + win_id + " " + k); }

	// Waits until the part of the screen satisfies `ok`; its last picture.
	bool wait_part(int x0, int y0, int x1, int y1, const std::function<bool(const picture&)>& ok, picture* last,
		int ms = HANG_MS)
	{
		return wait_for(
			[&] {
				*last = grab().part(x0, y0, x1, y1);
				return ok(*last);
			},
			ms, 50);
	}

	// Waits until the part is drawn (a window the program has not drawn yet
	// is one colour) and holds still over three grabs in a row: what it shows.
	picture still(int x0, int y0, int x1, int y1)
	{
		picture last;
		int same = 0;
		EXPECT_TRUE(wait_for(
			[&] {
				picture now = grab().part(x0, y0, x1, y1);
				const bool drawn = std::any_of(now.px.begin(), now.px.end(), [&](uint32_t c) { return c != now.px[0]; });
				same = drawn && now == last ? same + 1 : 0;
				last = now;
				return same >= 2;
			},
			HANG_MS, 50))
			<< "the window is never drawn and still";
		return last;
	}

	// Waits until the part changed from `before` and then holds still over
	// three grabs in a row: what it settled on; `before` when it stayed so.
	picture settled(int x0, int y0, int x1, int y1, const picture& before)
	{
		picture last = before;
		int same = 0;
		wait_for(
			[&] {
				picture now = grab().part(x0, y0, x1, y1);
				if (now == before) {
					same = 0;
					last = before;
					return false;
				}
				same = now == last ? same + 1 : 0;
				last = now;
				return same >= 2;
			},
			HANG_MS, 50);
		return last;
	}
};

}

// The controller panel rebuilds for every module made current: after a
// module with many controllers and after one with few, each module shows the
// same bars and window.
TEST_F(editor_journey, ThePanelShowsEachModulesOwnBarsAndWindow)
{
	const rgb red = { 255, 0, 0 }, green = { 0, 255, 0 }, blue = { 0, 0, 255 };
	std::string project = make_project({ { "SpectraVoice", red, 300, 0 }, { "RUR", green, 500, 0 },
		{ "Kicker", blue, 700, 0 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	// The network view lies right of the panel in the middle band.
	const int view_x = 330, band_y0 = 390, band_y1 = 560;
	picture p;
	box boxes[3];
	ASSERT_TRUE(wait_for(
		[&] {
			p = grab();
			boxes[0] = find_box(p, red, view_x, band_y0, band_y1);
			boxes[1] = find_box(p, green, view_x, band_y0, band_y1);
			boxes[2] = find_box(p, blue, view_x, band_y0, band_y1);
			return boxes[0].found() && boxes[1].found() && boxes[2].found();
		},
		HANG_MS, 50));
	const int px0 = 0, py0 = 390, px1 = 250, py1 = 560;   // the panel
	picture shown[3][2];
	picture before = grab().part(px0, py0, px1, py1);
	const int order[6] = { 2, 1, 0, 1, 2, 0 };   // Kicker, RUR, SpectraVoice, RUR, Kicker, SpectraVoice
	int visits[3] = {};
	for (int m : order) {
		SCOPED_TRACE(m);
		click(boxes[m].cx(), boxes[m].cy());
		if (visits[m] == 0) {
			// Each module's bars (their names and values) differ from the
			// others': the panel changes at every module made current first.
			shown[m][0] = settled(px0, py0, px1, py1, before);
			ASSERT_FALSE(shown[m][0] == before) << "the panel did not change for the module clicked";
			ASSERT_GT(bar_rows(shown[m][0]), 0) << "the panel shows no controller bars";
			before = shown[m][0];
		} else {
			picture last;
			EXPECT_TRUE(wait_part(px0, py0, px1, py1, [&](const picture& q) { return q == shown[m][0]; }, &last));
			before = last;
		}
		visits[m]++;
	}
	// Each module's own bars: no two modules show the same panel.
	EXPECT_FALSE(shown[0][0] == shown[1][0]) << "SpectraVoice and RUR show the same panel";
	EXPECT_FALSE(shown[0][0] == shown[2][0]) << "SpectraVoice and Kicker show the same panel";
	EXPECT_FALSE(shown[1][0] == shown[2][0]) << "RUR and Kicker show the same panel";
}


// A wheel turn over a controller bar is one undo level: Ctrl+Z puts the bar
// back as it was.
TEST_F(editor_journey, AWheelTurnOnTheControllerPanelIsUndoneByCtrlZ)
{
	const rgb blue = { 0, 0, 255 };
	std::string project = make_project({ { "Kicker", blue, 700, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	const int view_x = 330, band_y0 = 410, band_y1 = 577;
	picture p;
	box b;
	ASSERT_TRUE(wait_for(
		[&] {
			p = grab();
			b = find_box(p, blue, view_x, band_y0, band_y1);
			return b.found();
		},
		HANG_MS, 50));
	// The first bars of the panel, under its header.
	const int px0 = 0, py0 = 436, px1 = 250, py1 = 500;
	picture before = grab().part(px0, py0, px1, py1);
	click(b.cx(), b.cy());
	settled(px0, py0, px1, py1, before);
	xdo("mousemove --window " + win_id + " 120 448");
	picture original = still(px0, py0, px1, py1);
	// Down, where the pointer is, as a wheel turns (the volume stands at its
	// top; a click sent to the window instead is an event the program never
	// takes).
	xdo("click 5");
	picture turned = settled(px0, py0, px1, py1, original);
	ASSERT_FALSE(turned == original) << "the wheel changed nothing";
	key("ctrl+z");
	picture last;
	EXPECT_TRUE(wait_part(px0, py0, px1, py1, [&](const picture& q) { return q == original; }, &last))
		<< "Ctrl+Z did not put the bar back";
}

// RUR has more controllers than the panel shows: the divider's marker scrolls
// the panel down to its last controller and the module's window under it, a
// drag on that bar changes the controller, and Ctrl+Z puts it back where the
// panel still shows it.
TEST_F(editor_journey, TheLastControllerOfALongModuleIsDraggedAndUndoneInView)
{
	const rgb green = { 0, 255, 0 };
	std::string project = make_project({ { "RUR", green, 500, 0 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	picture p;
	box b;
	ASSERT_TRUE(wait_for(
		[&] {
			p = grab();
			b = find_box(p, green, 330, 390, 560);
			return b.found();
		},
		HANG_MS, 50));
	const int px0 = 0, py0 = 390, px1 = 250, py1 = 576;   // the panel
	picture before = grab().part(px0, py0, px1, py1);
	click(b.cx(), b.cy());
	picture top = settled(px0, py0, px1, py1, before);
	// The divider between the panel and the view: its marker starts at the top.
	const int div_x = 269, div_top = 412;
	drag(div_x, div_top + 12, div_x, 760);
	picture end = settled(px0, py0, px1, py1, top);
	ASSERT_FALSE(end == top) << "the panel did not scroll";
	// The lowest bar: the lowest row where a bar's two arrow buttons show,
	// drawn alike on the bar's fill.
	std::vector<int> rows = bar_arrow_rows(end);
	ASSERT_FALSE(rows.empty()) << "no bar in the scrolled panel";
	int last_y = rows.back();
	ASSERT_GT(last_y, 0);
	// That bar (its name, its value, its fill) came into view with the
	// scroll: before it, no part of the panel showed it.
	const int strip_y0 = std::max(0, last_y - 12), strip_y1 = last_y + 1;
	EXPECT_FALSE(shows_strip(top, end, strip_y0, strip_y1)) << "the last bar was in view before the scroll";
	const int bar_y = py0 + last_y - 4;
	drag(40, bar_y, 180, bar_y);
	picture dragged = settled(px0, py0, px1, py1, end);
	EXPECT_FALSE(dragged == end) << "the drag changed nothing";
	key("ctrl+z");
	picture last;
	EXPECT_TRUE(wait_part(px0, py0, px1, py1, [&](const picture& q) { return q == end; }, &last))
		<< "Ctrl+Z did not put the bar back in view";
}

// The interpolator is as wide as its column selector: every column up to
// XXYY (the default), "All" and "+" show inside the window and act when
// clicked. Escape after those clicks closes it without the exit question,
// and the main window goes on taking clicks.
TEST_F(editor_journey, TheInterpolatorsColumnsActAndEscapeClosesIt)
{
	const rgb blue = { 0, 0, 255 };
	std::string project = make_project({ { "Kicker", blue, 700, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	picture before = started_top(blue);
	menu_item(PAT_MENU_X, HEADER_Y, PAT_MENU_INTERPOLATE);
	// Eight columns, "All" and "+".
	cell_row sel;
	picture p;
	ASSERT_TRUE(wait_part(
		0, 0, 1024, TOP_H,
		[&](const picture& q) {
			sel = find_cells(q, x_changed(q, before), 10);
			return sel.found();
		},
		&p))
		<< "no interpolator with eight columns, All and +";
	const uint32_t off = p.at(sel.x[0].first + 1, sel.y + 1), on = p.at(sel.x[7].first + 1, sel.y + 1);
	ASSERT_NE(on, off);
	EXPECT_EQ(cell_states(p, sel, on, off), "UUUUUUUSUU");
	const struct
	{
		int cell;
		const char* shows;
	} clicks[] = {
		{ 8, "SSSSSSSUUU" },   // "All": the seven byte columns
		{ 8, "UUUUUUUUUU" },   // "All" again: none
		{ 7, "UUUUUUUSUU" },   // XXYY alone
		{ 9, "UUUUUUUSUS" },   // "+": clicks add columns
		{ 4, "UUUUSUUSUS" },   // EE beside XXYY
		{ 9, "UUUUSUUSUU" },   // "+" off
		{ 0, "SUUUUUUUUU" },   // NN alone
	};
	for (const auto& c : clicks) {
		SCOPED_TRACE(c.shows);
		click(sel.cx((size_t)c.cell), sel.cy());
		picture last;
		EXPECT_TRUE(wait_part(
			0, 0, 1024, TOP_H, [&](const picture& q) { return cell_states(q, sel, on, off) == c.shows; }, &last))
			<< cell_states(last, sel, on, off);
	}
	key("Escape");
	picture last;
	EXPECT_TRUE(wait_part(0, 0, 1024, TOP_H, [&](const picture& q) { return q == before; }, &last))
		<< "Escape did not close the interpolator";
	main_window_answers(before);
}

// Pattern menu, Draw: the toolbar opens inside the window, its frame whole
// on both sides and its title where a drag takes it, with nothing more of it
// coming into view; so again after a restart of the program with the same
// home.
TEST_F(editor_journey, TheDrawToolbarOpensInsideTheWindowAlsoAfterARestart)
{
	const rgb blue = { 0, 0, 255 };
	std::string project = make_project({ { "Kicker", blue, 700, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	picture first;
	for (int run = 0; run < 2; run++) {
		SCOPED_TRACE(run);
		picture before;
		if (run == 0) {
			before = first = started_top(blue);
		} else {
			// The restored session shows the editor as the first start did;
			// until then the window is blank or still building up.
			ASSERT_NO_FATAL_FAILURE(restart({}));
			ASSERT_TRUE(wait_part(0, 0, 1024, TOP_H, [&](const picture& q) { return q == first; }, &before))
				<< "the restored session does not show the editor as it was";
		}
		menu_item(PAT_MENU_X, HEADER_Y, PAT_MENU_DRAW);
		x_box tb;
		picture p;
		// Seven columns, "All" and "+" inside the frame.
		ASSERT_TRUE(wait_part(
			0, 0, 1024, TOP_H,
			[&](const picture& q) {
				tb = tool_frame(q, before);
				return tb.found() && find_cells(q, tb, 9).found();
			},
			&p))
			<< "no draw toolbar inside the window";
		EXPECT_LT(tb.y1, TOP_H - 1) << "the toolbar reaches below the pattern editor";
		// The title bar, a little right of the frame's left edge.
		const int dx = 60, dy = 60;
		const int tx = tb.x0 + 40, ty = tb.y0 + 6;
		drag(tx, ty, tx + dx, ty + dy);
		x_box moved;
		picture last;
		EXPECT_TRUE(wait_part(
			0, 0, 1024, TOP_H,
			[&](const picture& q) {
				moved = tool_frame(q, before);
				return moved.found() && moved.x0 == tb.x0 + dx && moved.y0 == tb.y0 + dy;
			},
			&last))
			<< "the title did not take the toolbar along";
		EXPECT_EQ(moved.w(), tb.w());
		EXPECT_EQ(moved.h(), tb.h()) << "more of the toolbar came into view";
	}
}

// Main menu, Export/import, the file-exchange window: it covers the main
// window, and Escape right away closes it without the exit question.
TEST_F(editor_journey, EscapeClosesTheFileExchangeWindow)
{
	const rgb blue = { 0, 0, 255 };
	std::string project = make_project({ { "Kicker", blue, 700, 512 } });
	ASSERT_FALSE(project.empty());
	ASSERT_NO_FATAL_FAILURE(launch({ project }));
	picture before = started_top(blue);
	picture menu = menu_item(12, 12, MAIN_MENU_EXPORT);
	choose(EXPORT_MENU_FILE_EXCHANGE, { before, menu });
	picture p;
	ASSERT_TRUE(wait_part(
		0, 0, 1024, TOP_H,
		[&](const picture& q) {
			x_box b = x_changed(q, before);
			return b.found() && b.w() > 1000 && b.h() > TOP_H - 10;
		},
		&p))
		<< "no file-exchange window over the main window";
	key("Escape");
	picture last;
	EXPECT_TRUE(wait_part(0, 0, 1024, TOP_H, [&](const picture& q) { return q == before; }, &last))
		<< "Escape did not close the file-exchange window";
	main_window_answers(before);
}
