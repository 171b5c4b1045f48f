// Pictures of a window read back from the X server (XGetImage), the way the
// tests of the program a user starts see it, and the top-level window found
// by its title.
//
// KALDER_JOURNEY_SHOTS=dir writes each grabbed picture there (PPM) for a look.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

struct x_picture
{
	int w = 0, h = 0;
	std::vector<uint32_t> px;   // 0xRRGGBB, row by row
	uint32_t at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h ? px[(size_t)y * w + x] : 0; }
	// The part x0..x1, y0..y1 (exclusive) as its own picture.
	x_picture part(int x0, int y0, int x1, int y1) const;
	bool operator==(const x_picture& o) const { return w == o.w && h == o.h && px == o.px; }
};

// The window's pixels as the X server holds them; empty when it cannot be read.
x_picture x_grab(_XDisplay* dpy, unsigned long win);

// The first mapped top-level window whose title begins with `prefix`; 0 when none.
unsigned long x_find_window(_XDisplay* dpy, const char* prefix);
