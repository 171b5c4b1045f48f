// The program a user starts, seen from outside: what the X server shows of
// its window (pixels read back with XGetImage) and the pointer and keys that
// xdotool sends it. For tests of build/kalder on a private Xvfb.
//
// KALDER_JOURNEY_SHOTS=dir writes each grabbed picture there (PPM) for a look.
#pragma once
#include "support/test_env.h"
#include "support/wait.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>
// after gtest: Xlib defines None and Bool
#include <X11/Xlib.h>
#include <X11/Xutil.h>

struct x_rgb
{
	int r, g, b;
};

struct x_picture
{
	int w = 0, h = 0;
	std::vector<uint32_t> px;   // 0xRRGGBB
	uint32_t at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h ? px[(size_t)y * w + x] : 0; }
	// The part x0..x1, y0..y1 (exclusive) as its own picture.
	x_picture part(int x0, int y0, int x1, int y1) const
	{
		x_picture p;
		p.w = std::max(0, x1 - x0);
		p.h = std::max(0, y1 - y0);
		for (int y = y0; y < y1; y++)
			for (int x = x0; x < x1; x++) p.px.push_back(at(x, y));
		return p;
	}
	bool operator==(const x_picture& o) const { return w == o.w && h == o.h && px == o.px; }
};

// A rectangle in a picture, inclusive; empty until a point is added.
struct x_box
{
	int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
	bool found() const { return x1 >= x0; }
	int cx() const { return (x0 + x1) / 2; }
	int cy() const { return (y0 + y1) / 2; }
	int w() const { return x1 - x0 + 1; }
	int h() const { return y1 - y0 + 1; }
	void add(int x, int y)
	{
		x0 = std::min(x0, x);
		y0 = std::min(y0, y);
		x1 = std::max(x1, x);
		y1 = std::max(y1, y);
	}
};

// Distinct colours on the root window of $DISPLAY, a sample of every 4th
// pixel; -1 when the display does not open. A window drawn shows many.
inline int x_screen_colours()
{
	Display* dpy = XOpenDisplay(nullptr);
	if (!dpy) return -1;
	Window root = DefaultRootWindow(dpy);
	XWindowAttributes a;
	XGetWindowAttributes(dpy, root, &a);
	XImage* img = XGetImage(dpy, root, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
	std::set<unsigned long> seen;
	if (img) {
		for (int y = 0; y < a.height; y += 4)
			for (int x = 0; x < a.width; x += 4) seen.insert(XGetPixel(img, x, y));
		XDestroyImage(img);
	}
	XCloseDisplay(dpy);
	return (int)seen.size();
}

// The window `win` of the server as a picture; empty when it could not be read.
inline x_picture x_grab(Display* dpy, unsigned long win)
{
	x_picture p;
	XWindowAttributes a;
	if (!dpy || !XGetWindowAttributes(dpy, win, &a)) return p;
	XImage* img = XGetImage(dpy, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
	if (!img) return p;
	p.w = a.width;
	p.h = a.height;
	p.px.resize((size_t)p.w * p.h);
	// The usual 24-bit visual row by row (tests grab many times a second),
	// any other through Xlib.
	bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
		img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
	for (int y = 0; y < p.h; y++) {
		uint32_t* row = &p.px[(size_t)y * p.w];
		if (direct) {
			memcpy(row, img->data + (size_t)y * img->bytes_per_line, (size_t)p.w * 4);
			for (int x = 0; x < p.w; x++) row[x] &= 0xFFFFFF;
		} else {
			for (int x = 0; x < p.w; x++) row[x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFF;
		}
	}
	XDestroyImage(img);
	const char* dir = getenv("KALDER_JOURNEY_SHOTS");
	if (dir && *dir) {
		static int shots = 0;
		std::ofstream f(std::string(dir) + "/shot" + std::to_string(shots++) + ".ppm", std::ios::binary);
		f << "P6\n" << p.w << " " << p.h << "\n255\n";
		for (uint32_t c : p.px) {
			char b[3] = { (char)(c >> 16), (char)(c >> 8), (char)c };
			f.write(b, 3);
		}
	}
	return p;
}

// The bounds of the pixels where two pictures of one size differ.
inline x_box x_changed(const x_picture& a, const x_picture& b)
{
	x_box r;
	if (a.w != b.w || a.h != b.h) return r;
	for (int y = 0; y < a.h; y++)
		for (int x = 0; x < a.w; x++)
			if (a.px[(size_t)y * a.w + x] != b.px[(size_t)y * a.w + x]) r.add(x, y);
	return r;
}

// The top edge of the status line that runs across the window's bottom for
// some seconds after a start (the loading note, then the project's name or,
// with none given, the program's name and version): its text colour at an
// eighth over its black, a row of one colour from edge to edge. Nothing else
// in the window has that colour. A picture taken while the line is up
// changes when it goes by itself, which on a busy machine may be in the
// middle of a step.
constexpr uint32_t X_STATUS_EDGE = 0x1F1F1F;

inline bool x_status_line_shown(const x_picture& p)
{
	for (int y = 0; y < p.h; y++) {
		const uint32_t* row = p.px.data() + (size_t)y * p.w;
		if (std::all_of(row, row + p.w, [](uint32_t c) { return c == X_STATUS_EDGE; })) return true;
	}
	return false;
}

// The status line of a start, seen over grabs: it may come only after the
// first drawings, so it has gone once it was up and is up no more.
struct x_status_watch
{
	bool seen = false;
	bool gone(const x_picture& p)
	{
		bool up = x_status_line_shown(p);
		seen |= up;
		return seen && !up;
	}
};

// The program's main window, once it is mapped: its X id as xdotool names it
// ("" when none came up in time).
inline std::string x_main_window()
{
	std::string out;
	bool found = wait_for(
		[&] {
			out.clear();
			return run_shell("xdotool search --onlyvisible --name '^Kalder v'", &out) == 0 && !out.empty();
		},
		HANG_MS, 50);
	return found ? out.substr(0, out.find('\n')) : std::string();
}

// Runs xdotool with the arguments; true when it succeeded.
inline bool x_do(const std::string& args)
{
	std::string out;
	return run_shell("xdotool " + args, &out) == 0;
}

// Pointer actions at points of the window `win_id` (in its coordinates).
inline bool x_click(const std::string& win_id, int x, int y, int button = 1)
{
	return x_do("mousemove --window " + win_id + " " + std::to_string(x) + " " + std::to_string(y) + " click " +
		std::to_string(button));
}

// Presses at (x0, y0), moves in a few steps to (x1, y1) and lets go there.
inline bool x_drag(const std::string& win_id, int x0, int y0, int x1, int y1)
{
	std::string cmd = "mousemove --window " + win_id + " " + std::to_string(x0) + " " + std::to_string(y0) +
		" mousedown 1";
	for (int i = 1; i <= 4; i++)
		cmd += " mousemove --window " + win_id + " " + std::to_string(x0 + (x1 - x0) * i / 4) + " " +
			std::to_string(y0 + (y1 - y0) * i / 4);
	cmd += " mouseup 1";
	return x_do(cmd);
}
