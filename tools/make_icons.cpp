// Draws the button-icon atlases: 8 x 8 cells of 16, 32 and 64 pixels, written
// as greyscale PNGs (grey = coverage, used as an alpha mask). Every icon is
// built from lines, circles, rectangles and triangles in cell units 0..1 and
// rendered with 4 x 4 supersampling; unused cells stay black.
//   make_icons DIR   writes DIR/icons_128.png, icons_256.png, icons_512.png
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int GRID = 8;
const int SUB = 4;   // supersampling per axis

// One icon: a coverage test at a point of the unit cell.
struct shape
{
	int kind;   // 0 capsule (segment + radius), 1 disc, 2 ring, 3 rect, 4 triangle
	double a, b, c, d, e, f;
};

struct icon
{
	std::vector<shape> parts;
};

double seg_dist(double px, double py, double ax, double ay, double bx, double by)
{
	double dx = bx - ax, dy = by - ay;
	double len2 = dx * dx + dy * dy;
	double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
	t = std::clamp(t, 0.0, 1.0);
	double qx = ax + t * dx - px, qy = ay + t * dy - py;
	return std::sqrt(qx * qx + qy * qy);
}

double edge(double px, double py, double ax, double ay, double bx, double by)
{
	return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

bool inside(const shape& s, double x, double y)
{
	switch (s.kind) {
	case 0: return seg_dist(x, y, s.a, s.b, s.c, s.d) <= s.e;
	case 1: return std::hypot(x - s.a, y - s.b) <= s.c;
	case 2: {
		double r = std::hypot(x - s.a, y - s.b);
		return r <= s.c && r >= s.c - s.d;
	}
	case 3: return x >= s.a && x <= s.c && y >= s.b && y <= s.d;
	case 4: {
		double e1 = edge(x, y, s.a, s.b, s.c, s.d);
		double e2 = edge(x, y, s.c, s.d, s.e, s.f);
		double e3 = edge(x, y, s.e, s.f, s.a, s.b);
		return (e1 >= 0 && e2 >= 0 && e3 >= 0) || (e1 <= 0 && e2 <= 0 && e3 <= 0);
	}
	}
	return false;
}

// Line width in cell units; thick enough to survive the 16-pixel atlas.
const double W = 0.055;

void line(icon& ic, double x1, double y1, double x2, double y2, double w = W)
{
	ic.parts.push_back({ 0, x1, y1, x2, y2, w, 0 });
}
void disc(icon& ic, double x, double y, double r) { ic.parts.push_back({ 1, x, y, r, 0, 0, 0 }); }
void ring(icon& ic, double x, double y, double r, double w = 2 * W) { ic.parts.push_back({ 2, x, y, r, w, 0, 0 }); }
void rect(icon& ic, double x1, double y1, double x2, double y2) { ic.parts.push_back({ 3, x1, y1, x2, y2, 0, 0 }); }
void tri(icon& ic, double x1, double y1, double x2, double y2, double x3, double y3)
{
	ic.parts.push_back({ 4, x1, y1, x2, y2, x3, y3 });
}
void frame(icon& ic, double x1, double y1, double x2, double y2)
{
	line(ic, x1, y1, x2, y1);
	line(ic, x2, y1, x2, y2);
	line(ic, x2, y2, x1, y2);
	line(ic, x1, y2, x1, y1);
}
// A curve y = f(t) over t 0..1 drawn in the box (x1, y1)-(x2, y2), bottom = 0.
template <class F> void curve(icon& ic, double x1, double y1, double x2, double y2, F f)
{
	const int n = 24;
	for (int i = 0; i < n; i++) {
		double t0 = (double)i / n, t1 = (double)(i + 1) / n;
		line(ic, x1 + (x2 - x1) * t0, y2 - (y2 - y1) * f(t0), x1 + (x2 - x1) * t1, y2 - (y2 - y1) * f(t1));
	}
}
// An arrow along a segment with its head at (x2, y2).
void arrow(icon& ic, double x1, double y1, double x2, double y2, double head = 0.16)
{
	double dx = x2 - x1, dy = y2 - y1, len = std::hypot(dx, dy);
	dx /= len;
	dy /= len;
	line(ic, x1, y1, x2 - dx * head * 0.8, y2 - dy * head * 0.8);
	tri(ic, x2, y2, x2 - dx * head - dy * head * 0.7, y2 - dy * head + dx * head * 0.7,
		x2 - dx * head + dy * head * 0.7, y2 - dy * head - dx * head * 0.7);
}
// A half-ring arc from angle a0 to a1 (radians, y down).
void arc(icon& ic, double cx, double cy, double r, double a0, double a1)
{
	const int n = 16;
	for (int i = 0; i < n; i++) {
		double t0 = a0 + (a1 - a0) * i / n, t1 = a0 + (a1 - a0) * (i + 1) / n;
		line(ic, cx + r * std::cos(t0), cy + r * std::sin(t0), cx + r * std::cos(t1), cy + r * std::sin(t1));
	}
}

void undo_arrow(icon& ic, bool mirror)
{
	double m = mirror ? -1 : 1;
	auto X = [&](double x) { return mirror ? 1 - x : x; };
	arc(ic, 0.5, 0.58, 0.24, M_PI, 2 * M_PI);
	line(ic, X(0.74), 0.58, X(0.74), 0.72);
	tri(ic, X(0.26) - m * 0.14, 0.5, X(0.26) + m * 0.14, 0.5, X(0.26), 0.68);
}

std::vector<icon> make_icons()
{
	std::vector<icon> ic(GRID * GRID);
	const double PI = M_PI;
	// 0 edit / menu of a view: a pencil
	line(ic[0], 0.25, 0.75, 0.72, 0.28, 0.09);
	tri(ic[0], 0.16, 0.84, 0.2, 0.66, 0.34, 0.8);
	// 1 record
	disc(ic[1], 0.5, 0.5, 0.27);
	// 2 delete note: a cross
	line(ic[2], 0.28, 0.28, 0.72, 0.72, 0.07);
	line(ic[2], 0.72, 0.28, 0.28, 0.72, 0.07);
	// 3 note off: a bar between two stops
	rect(ic[3], 0.22, 0.44, 0.78, 0.56);
	line(ic[3], 0.2, 0.3, 0.2, 0.7);
	line(ic[3], 0.8, 0.3, 0.8, 0.7);
	// 4 insert: an arrow pushing into a gap
	arrow(ic[4], 0.5, 0.18, 0.5, 0.62);
	line(ic[4], 0.2, 0.78, 0.8, 0.78);
	// 5 backspace: a left arrow into a bar
	arrow(ic[5], 0.78, 0.5, 0.3, 0.5);
	line(ic[5], 0.2, 0.28, 0.2, 0.72);
	// 7 modules: three linked nodes
	line(ic[7], 0.28, 0.3, 0.72, 0.5);
	line(ic[7], 0.28, 0.72, 0.72, 0.5);
	disc(ic[7], 0.28, 0.3, 0.11);
	disc(ic[7], 0.28, 0.72, 0.11);
	disc(ic[7], 0.72, 0.5, 0.13);
	// 10 play
	tri(ic[10], 0.3, 0.22, 0.3, 0.78, 0.78, 0.5);
	// 11 play the pattern: play inside a frame
	frame(ic[11], 0.16, 0.18, 0.84, 0.82);
	tri(ic[11], 0.38, 0.32, 0.38, 0.68, 0.66, 0.5);
	// 12 play from the beginning: a bar and play
	rect(ic[12], 0.2, 0.22, 0.3, 0.78);
	tri(ic[12], 0.38, 0.22, 0.38, 0.78, 0.82, 0.5);
	// 13 stop
	rect(ic[13], 0.26, 0.26, 0.74, 0.74);
	// 14 zoom in, 15 zoom out
	line(ic[14], 0.22, 0.5, 0.78, 0.5, 0.07);
	line(ic[14], 0.5, 0.22, 0.5, 0.78, 0.07);
	line(ic[15], 0.22, 0.5, 0.78, 0.5, 0.07);
	// 21 scroll mode: arrows in four directions
	line(ic[21], 0.3, 0.5, 0.7, 0.5);
	line(ic[21], 0.5, 0.3, 0.5, 0.7);
	tri(ic[21], 0.5, 0.12, 0.38, 0.28, 0.62, 0.28);
	tri(ic[21], 0.5, 0.88, 0.38, 0.72, 0.62, 0.72);
	tri(ic[21], 0.12, 0.5, 0.28, 0.38, 0.28, 0.62);
	tri(ic[21], 0.88, 0.5, 0.72, 0.38, 0.72, 0.62);
	// 22 select mode: a dashed selection box
	for (int i = 0; i < 3; i++) {
		double a = 0.18 + i * 0.24, b = a + 0.14;
		line(ic[22], a, 0.2, b, 0.2);
		line(ic[22], a, 0.8, b, 0.8);
		line(ic[22], 0.2, a, 0.2, b);
		line(ic[22], 0.8, a, 0.8, b);
	}
	// 23 show or hide the arrow buttons: four heads around a dot
	disc(ic[23], 0.5, 0.5, 0.08);
	tri(ic[23], 0.5, 0.14, 0.38, 0.3, 0.62, 0.3);
	tri(ic[23], 0.5, 0.86, 0.38, 0.7, 0.62, 0.7);
	tri(ic[23], 0.14, 0.5, 0.3, 0.38, 0.3, 0.62);
	tri(ic[23], 0.86, 0.5, 0.7, 0.38, 0.7, 0.62);
	// 26 handle: three grip bars
	for (int i = 0; i < 3; i++) line(ic[26], 0.32 + i * 0.18, 0.24, 0.32 + i * 0.18, 0.76);
	// 27 up, 28 down, 29 page up, 30 page down, 31 left, 32 right
	tri(ic[27], 0.5, 0.28, 0.22, 0.68, 0.78, 0.68);
	tri(ic[28], 0.5, 0.72, 0.22, 0.32, 0.78, 0.32);
	tri(ic[29], 0.5, 0.16, 0.24, 0.46, 0.76, 0.46);
	tri(ic[29], 0.5, 0.48, 0.24, 0.78, 0.76, 0.78);
	tri(ic[30], 0.5, 0.84, 0.24, 0.54, 0.76, 0.54);
	tri(ic[30], 0.5, 0.52, 0.24, 0.22, 0.76, 0.22);
	tri(ic[31], 0.28, 0.5, 0.68, 0.22, 0.68, 0.78);
	tri(ic[32], 0.72, 0.5, 0.32, 0.22, 0.32, 0.78);
	// 33 edit off: an empty ring; 34 edit on: a ring around a dot
	ring(ic[33], 0.5, 0.5, 0.3);
	ring(ic[34], 0.5, 0.5, 0.3);
	disc(ic[34], 0.5, 0.5, 0.14);
	// 35 visibility: an eye
	arc(ic[35], 0.5, 0.82, 0.46, 1.25 * PI, 1.75 * PI);
	arc(ic[35], 0.5, 0.18, 0.46, 0.25 * PI, 0.75 * PI);
	disc(ic[35], 0.5, 0.5, 0.12);
	// 36 menu: three bars
	for (int i = 0; i < 3; i++) rect(ic[36], 0.2, 0.25 + i * 0.22, 0.8, 0.33 + i * 0.22);
	// 37 special command: an asterisk
	for (int i = 0; i < 3; i++) {
		double a = i * PI / 3;
		line(ic[37], 0.5 - 0.3 * std::sin(a), 0.5 - 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a),
			0.5 + 0.3 * std::cos(a), 0.065);
	}
	// 38 undo, 39 redo
	undo_arrow(ic[38], false);
	undo_arrow(ic[39], true);
	// 40 cut: scissors
	ring(ic[40], 0.3, 0.72, 0.12, 0.08);
	ring(ic[40], 0.7, 0.72, 0.12, 0.08);
	line(ic[40], 0.37, 0.62, 0.68, 0.16);
	line(ic[40], 0.63, 0.62, 0.32, 0.16);
	// 41 copy: two overlapping sheets
	frame(ic[41], 0.18, 0.18, 0.6, 0.64);
	frame(ic[41], 0.4, 0.36, 0.82, 0.82);
	// 42 paste: a board with a clip
	frame(ic[42], 0.22, 0.22, 0.78, 0.84);
	rect(ic[42], 0.36, 0.14, 0.64, 0.3);
	// 43 duplicate: a sheet and a plus
	frame(ic[43], 0.16, 0.16, 0.58, 0.58);
	line(ic[43], 0.72, 0.56, 0.72, 0.88);
	line(ic[43], 0.56, 0.72, 0.88, 0.72);
	// 48..53 curves and modes: linear, fast rise, slow rise, smooth, step, falling
	auto box = [&](icon& c) { line(c, 0.16, 0.84, 0.84, 0.84, 0.035); };
	curve(ic[48], 0.18, 0.2, 0.82, 0.8, [](double t) { return t; });
	curve(ic[49], 0.18, 0.2, 0.82, 0.8, [](double t) { return 1 - (1 - t) * (1 - t); });
	curve(ic[50], 0.18, 0.2, 0.82, 0.8, [](double t) { return t * t; });
	curve(ic[51], 0.18, 0.2, 0.82, 0.8, [&](double t) { return (std::sin(t * PI - PI / 2) + 1) / 2; });
	line(ic[52], 0.18, 0.8, 0.5, 0.8);
	line(ic[52], 0.5, 0.8, 0.5, 0.2);
	line(ic[52], 0.5, 0.2, 0.82, 0.2);
	curve(ic[53], 0.18, 0.2, 0.82, 0.8, [](double t) { return 1 - t; });
	for (int i = 48; i <= 53; i++) box(ic[i]);
	// 54 ping-pong: a two-headed arrow
	arrow(ic[54], 0.5, 0.5, 0.86, 0.5);
	arrow(ic[54], 0.5, 0.5, 0.14, 0.5);
	// 56..62 pattern drawing modes
	// 56 brush: a dot with a stroke
	disc(ic[56], 0.32, 0.66, 0.14);
	curve(ic[56], 0.4, 0.22, 0.82, 0.56, [&](double t) { return std::sin(t * PI); });
	// 57 note off: a pencil over a bar
	line(ic[57], 0.3, 0.6, 0.76, 0.16, 0.07);
	rect(ic[57], 0.16, 0.76, 0.84, 0.86);
	// 58 levels of one column: bars of rising height
	for (int i = 0; i < 4; i++) rect(ic[58], 0.16 + i * 0.18, 0.74 - i * 0.16, 0.28 + i * 0.18, 0.84);
	// 59 levels of two columns: paired bars
	for (int i = 0; i < 3; i++) {
		double x = 0.16 + i * 0.24;
		rect(ic[59], x, 0.6 - i * 0.14, x + 0.08, 0.84);
		rect(ic[59], x + 0.1, 0.7 - i * 0.14, x + 0.18, 0.84);
	}
	// 60 erase: an eraser block
	line(ic[60], 0.3, 0.7, 0.66, 0.34, 0.14);
	line(ic[60], 0.16, 0.86, 0.84, 0.86, 0.035);
	// 61 erase everything: an eraser and a cross
	line(ic[61], 0.22, 0.62, 0.5, 0.34, 0.12);
	line(ic[61], 0.6, 0.6, 0.84, 0.84, 0.05);
	line(ic[61], 0.84, 0.6, 0.6, 0.84, 0.05);
	// 62 play and copy: play over a sheet
	frame(ic[62], 0.5, 0.44, 0.84, 0.84);
	tri(ic[62], 0.16, 0.16, 0.16, 0.6, 0.5, 0.38);
	return ic;
}

void render(const std::vector<icon>& icons, int cell, std::vector<uint8_t>& px)
{
	int side = cell * GRID;
	px.assign((size_t)side * side, 0);
	for (int n = 0; n < GRID * GRID; n++) {
		const icon& ic = icons[n];
		if (ic.parts.empty()) continue;
		int ox = (n % GRID) * cell, oy = (n / GRID) * cell;
		for (int y = 0; y < cell; y++)
			for (int x = 0; x < cell; x++) {
				int hits = 0;
				for (int sy = 0; sy < SUB; sy++)
					for (int sx = 0; sx < SUB; sx++) {
						double u = (x + (sx + 0.5) / SUB) / cell, v = (y + (sy + 0.5) / SUB) / cell;
						for (const shape& s : ic.parts)
							if (inside(s, u, v)) {
								hits++;
								break;
							}
					}
				px[(size_t)(oy + y) * side + ox + x] = (uint8_t)(hits * 255 / (SUB * SUB));
			}
	}
}

int write_png(const std::string& name, int side, const std::vector<uint8_t>& px)
{
	FILE* f = fopen(name.c_str(), "wb");
	if (!f) return -1;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	if (!info) {
		png_destroy_write_struct(&png, nullptr);
		fclose(f);
		return -1;
	}
	png_init_io(png, f);
	png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
		PNG_FILTER_TYPE_DEFAULT);
	png_set_compression_level(png, 9);
	png_write_info(png, info);
	for (int y = 0; y < side; y++) png_write_row(png, px.data() + (size_t)y * side);
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return fclose(f) == 0 ? 0 : -1;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: make_icons OUTPUT_DIR\n");
		return 2;
	}
	std::vector<icon> icons = make_icons();
	for (int cell : { 16, 32, 64 }) {
		std::vector<uint8_t> px;
		render(icons, cell, px);
		std::string name = std::string(argv[1]) + "/icons_" + std::to_string(cell * GRID) + ".png";
		if (write_png(name, cell * GRID, px) != 0) {
			fprintf(stderr, "make_icons: cannot write %s\n", name.c_str());
			return 1;
		}
	}
	return 0;
}
