/*
 * Implements the picture helpers declared in the header. x_grab asks the X server for a window's
 * pixels with XGetImage, turns them into 0xRRGGBB values row by row, and can also save each grab
 * as a PPM file. part cuts a rectangle out of a picture, and x_find_window searches the root
 * window's children for a window by title.
 */
#include "support/x_picture.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <cstring>
#include <fstream>

// Copies each pixel through at(), so any point outside the picture reads 0. A reversed range gives
// w or h of 0 and no pixels. For example, part(8, 0, 12, 2) of a 10-wide picture is 4 by 2, and
// the last two columns of each row are 0.
x_picture x_picture::part(int x0, int y0, int x1, int y1) const
{
	x_picture p;
	p.w = x1 > x0 ? x1 - x0 : 0;
	p.h = y1 > y0 ? y1 - y0 : 0;
	p.px.reserve((size_t)p.w * p.h);
	for (int y = y0; y < y1; y++)
		for (int x = x0; x < x1; x++) p.px.push_back(at(x, y));
	return p;
}

x_picture x_grab(Display* dpy, unsigned long win)
{
	x_picture p;
	XWindowAttributes a;
	// A null window id, failed attributes, or a window that is not viewable all give the empty 0
	// by 0 picture that callers test for.
	if (!win || !XGetWindowAttributes(dpy, win, &a) || a.map_state != IsViewable) return p;
	XImage* img = XGetImage(dpy, win, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
	if (!img) return p;
	p.w = a.width;
	p.h = a.height;
	p.px.resize((size_t)p.w * p.h);
	// The usual 24-bit visual, read row by row; any other through Xlib.
	bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
		img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
	for (int y = 0; y < p.h; y++) {
		uint32_t* row = &p.px[(size_t)y * p.w];
		if (direct) {
			memcpy(row, img->data + (size_t)y * img->bytes_per_line, (size_t)p.w * 4);
			// Clearing the top byte, which holds no colour, makes equal colours compare equal
			// however the server filled it.
			for (int x = 0; x < p.w; x++) row[x] &= 0xFFFFFF;
		} else {
			for (int x = 0; x < p.w; x++) row[x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFF;
		}
	}
	XDestroyImage(img);
	const char* dir = getenv("KALDER_JOURNEY_SHOTS");
	if (dir && *dir) {
		// The counter is shared by every grab in the process, so each shot gets a new file name
		// instead of overwriting the last.
		static int shots;
		std::ofstream f(std::string(dir) + "/shot" + std::to_string(shots++) + ".ppm", std::ios::binary);
		f << "P6\n" << p.w << " " << p.h << "\n255\n";
		for (uint32_t c : p.px) {
			char b[3] = { (char)(c >> 16), (char)(c >> 8), (char)c };
			f.write(b, 3);
		}
	}
	return p;
}

unsigned long x_find_window(Display* dpy, const char* prefix)
{
	Window root_ret, parent, *children = nullptr;
	unsigned n = 0;
	unsigned long found = 0;
	if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return 0;
	// Stops at the first match, in the order XQueryTree lists the children; windows that are not
	// viewable are skipped before their title is read.
	for (unsigned i = 0; i < n && !found; i++) {
		XWindowAttributes a;
		if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
		char* name = nullptr;
		if (XFetchName(dpy, children[i], &name) && name) {
			if (strncmp(name, prefix, strlen(prefix)) == 0) found = children[i];
			XFree(name);
		}
	}
	if (children) XFree(children);
	return found;
}
