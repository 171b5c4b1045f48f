// Journeys through the editors of the program a user starts: build/kalder on a
// private Xvfb with a dummy JACK server, driven by xdotool, its pixels read
// back from the X server. A project made here gives the network view modules
// of known colours, so the pointer finds them in what the screen shows.
//
// KALDER_JOURNEY_SHOTS=dir writes each grabbed picture there (PPM) for a look.
#include "support/app_journey_fixture.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

struct editor_journey : app_journey_fixture
{
	// Starts the program with the arguments, its last session restored at start.
	void launch(const std::vector<std::string>& args)
	{
		app_journey_fixture::launch(args, "auto_session_restore 1\n");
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

	// Waits until the part holds still over three grabs in a row: what it shows.
	picture still(int x0, int y0, int x1, int y1)
	{
		picture last;
		int same = 0;
		wait_for(
			[&] {
				picture now = grab().part(x0, y0, x1, y1);
				same = now == last ? same + 1 : 0;
				last = now;
				return same >= 2;
			},
			HANG_MS, 50);
		return last;
	}

	// Waits until the part changed from `before` and then holds still over
	// three grabs in a row: what it settled on.
	picture settled(int x0, int y0, int x1, int y1, const picture& before)
	{
		picture last;
		int same = 0;
		wait_for(
			[&] {
				picture now = grab().part(x0, y0, x1, y1);
				if (now == before) {
					same = 0;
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
			shown[m][0] = settled(px0, py0, px1, py1, before);
			before = shown[m][0];
		} else {
			picture last;
			EXPECT_TRUE(wait_part(px0, py0, px1, py1, [&](const picture& q) { return q == shown[m][0]; }, &last));
			before = last;
		}
		visits[m]++;
	}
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
	xdo("click --window " + win_id + " 4");
	picture turned = settled(px0, py0, px1, py1, original);
	ASSERT_FALSE(turned == original) << "the wheel changed nothing";
	key("ctrl+z");
	picture last;
	EXPECT_TRUE(wait_part(px0, py0, px1, py1, [&](const picture& q) { return q == original; }, &last))
		<< "Ctrl+Z did not put the bar back";
}

// RUR has more controllers than the panel shows: the divider's marker scrolls
// the panel down to its last controller and the module's window under it, and
// a drag on that bar changes the controller.
TEST_F(editor_journey, TheLastControllerOfALongModuleIsReachedAndDragged)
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
	// The lowest bar: the lowest row where a bar's two arrow buttons show,
	// drawn alike on the bar's fill.
	int last_y = -1;
	for (int y = end.h - 1; y >= 0 && last_y < 0; y--)
		if (end.at(221, y) == end.at(243, y) && end.at(221, y) != end.at(232, y)) last_y = y;
	ASSERT_GT(last_y, 0);
	const int bar_y = py0 + last_y - 4;
	drag(40, bar_y, 180, bar_y);
	picture dragged = settled(px0, py0, px1, py1, end);
	EXPECT_FALSE(dragged == end) << "the drag changed nothing";
}
