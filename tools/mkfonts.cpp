// Host tool behind `make fonts`: turns two BDF files (the X11 misc-fixed 5x8
// and 6x12 fonts, converted by pcf2bdf) and the hand-drawn special glyphs of
// tools/picture_glyphs.txt into wm/font_data.cpp, the three built-in fonts.
//
//   mkfonts 5x8.bdf 6x12.bdf picture_glyphs.txt out.cpp
//
// Glyph layout of one font: byte 0 the height h, bytes 1..256 the advance
// widths, then 256 glyphs of h bytes (one byte per row, bit 7 leftmost).
// Glyphs 32..126 come from the same code points, glyph 0x80 | (cp & 0x7F) from
// U+0400..U+047F. Font 0 ("Medium monospace") is the 5x8 font one column
// right, every advance 8; fonts 1 ("Big", 6x12) and 2 ("Small", 5x8) move each
// glyph to its first set column and advance by its used columns + 1.
// Everything is checked before the output is written, so a failed run leaves
// the committed file as it was.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int FONTS = 3;
constexpr int MAX_H = 12;
constexpr int SPECIAL_FIRST = 0x0C;
constexpr int SPECIAL_LAST = 0x1F;
constexpr int SPECIAL_SKIP = 0x1D;
// Cyrillic letters kept in the proportional fonts: U+0401, U+0410..U+044F, U+0451.
bool is_cyrillic_letter(int cp) { return cp == 0x401 || (cp >= 0x410 && cp <= 0x44F) || cp == 0x451; }
bool is_special(int g) { return g >= SPECIAL_FIRST && g <= SPECIAL_LAST && g != SPECIAL_SKIP; }

struct pixel
{
	int row, col; // in the source font's cell: row 0 at the top (ascent rows above the baseline)
};

// Pixels of one source code point; only U+0000..U+047F are kept.
struct src_glyph
{
	bool present = false;
	std::vector<pixel> pixels;
};

struct src_font
{
	const char* path = nullptr;
	int ascent = -1;
	std::vector<src_glyph> glyphs; // index: code point 0..0x47F
};

struct special_set
{
	int h = 0;
	bool present[256] = {};
	uint8_t rows[256][MAX_H] = {};
	std::string names[256];
};

struct exception_entry
{
	int font, glyph, x, y;
};

struct font_out
{
	const char* name;
	const char* symbol;
	int h;
	uint8_t width[256];
	uint8_t rows[256][MAX_H];
	std::vector<exception_entry> exceptions;
};

[[noreturn]] __attribute__((format(printf, 1, 2))) void die(const char* fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "mkfonts: ");
	vfprintf(stderr, fmt, ap);
	fprintf(stderr, "\n");
	va_end(ap);
	exit(1);
}

bool read_file(const char* path, std::string& out)
{
	FILE* f = fopen(path, "rb");
	if (!f) return false;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
	bool ok = !ferror(f);
	fclose(f);
	return ok;
}

std::vector<std::string> split_lines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos) end = text.size();
		std::string line = text.substr(pos, end - pos);
		if (!line.empty() && line.back() == '\r') line.pop_back();
		lines.push_back(line);
		pos = end + 1;
	}
	return lines;
}

// Parses an integer (decimal, or hexadecimal after 0x) within [lo, hi]; false on anything else.
bool parse_int(const char* s, long lo, long hi, long* out)
{
	char* end;
	long v = strtol(s, &end, 0);
	if (end == s || v < lo || v > hi) return false;
	*out = v;
	return true;
}

int hex_digit(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

// Reads the BDF glyphs of U+0000..U+047F into cell coordinates:
// bitmap row i goes to row ascent - (BBX y offset + BBX height) + i, column BBX x offset + j.
void load_bdf(const char* path, src_font* font)
{
	std::string text;
	if (!read_file(path, text)) die("cannot read font file %s", path);
	font->path = path;
	font->glyphs.assign(0x480, src_glyph());
	std::vector<std::string> lines = split_lines(text);
	long encoding = -1, bbw = 0, bbh = 0, bbx = 0, bby = 0;
	bool in_bitmap = false;
	int bitmap_row = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		const std::string& l = lines[i];
		const char* s = l.c_str();
		if (!strncmp(s, "FONT_ASCENT ", 12)) {
			long v;
			if (!parse_int(s + 12, 0, 64, &v)) die("%s: bad FONT_ASCENT", path);
			font->ascent = (int)v;
		} else if (!strncmp(s, "STARTCHAR", 9)) {
			encoding = -1;
			bbw = bbh = 0;
			in_bitmap = false;
		} else if (!strncmp(s, "ENCODING ", 9)) {
			if (!parse_int(s + 9, -1, 0x7FFFFFFF, &encoding)) die("%s: bad ENCODING line %ld", path, (long)i + 1);
		} else if (!strncmp(s, "BBX ", 4)) {
			if (sscanf(s + 4, "%ld %ld %ld %ld", &bbw, &bbh, &bbx, &bby) != 4 || bbw < 0 || bbw > 64 || bbh < 0 ||
				bbh > 64 || bbx < -64 || bbx > 64 || bby < -64 || bby > 64)
				die("%s: bad BBX line %ld", path, (long)i + 1);
		} else if (!strcmp(s, "BITMAP")) {
			in_bitmap = true;
			bitmap_row = 0;
			if (encoding >= 0 && encoding < (long)font->glyphs.size()) {
				if (font->glyphs[encoding].present) die("%s: glyph U+%04lX defined twice", path, encoding);
				font->glyphs[encoding].present = true;
			}
		} else if (!strcmp(s, "ENDCHAR")) {
			if (in_bitmap && bitmap_row != bbh) die("%s: glyph with wrong bitmap row count, line %ld", path, (long)i + 1);
			in_bitmap = false;
		} else if (in_bitmap) {
			if (bitmap_row >= bbh) die("%s: too many bitmap rows, line %ld", path, (long)i + 1);
			if ((long)l.size() < (bbw + 7) / 8 * 2) die("%s: short bitmap row, line %ld", path, (long)i + 1);
			if (encoding >= 0 && encoding < (long)font->glyphs.size()) {
				if (font->ascent < 0) die("%s: FONT_ASCENT missing before the glyphs", path);
				for (long j = 0; j < bbw; j++) {
					int d = hex_digit(l[j / 4]);
					if (d < 0) die("%s: bad bitmap row, line %ld", path, (long)i + 1);
					if (d & (8 >> (j & 3)))
						font->glyphs[encoding].pixels.push_back(
							{(int)(font->ascent - (bby + bbh) + bitmap_row), (int)(bbx + j)});
				}
			}
			bitmap_row++;
		}
	}
}

// Table of hand-drawn glyphs: "height N" starts a set, "glyph 0xNN name"
// starts a glyph followed by N rows of 8 '#'/'.', "except FONT 0xGLYPH X Y"
// names a smoothing exception; "//" starts a comment line.
void load_special(const char* path, special_set sets[2], std::vector<exception_entry>& exceptions)
{
	std::string text;
	if (!read_file(path, text)) die("cannot read glyph table %s", path);
	std::vector<std::string> lines = split_lines(text);
	special_set* set = nullptr;
	int glyph = -1, row = 0;
	for (size_t i = 0; i < lines.size(); i++) {
		const std::string& l = lines[i];
		const char* s = l.c_str();
		long ln = (long)i + 1;
		if (l.empty() || !strncmp(s, "//", 2)) continue;
		if (glyph >= 0) {
			if (l.size() != 8 || l.find_first_not_of("#.") != std::string::npos)
				die("%s:%ld: a glyph row is 8 characters of '#' and '.'", path, ln);
			uint8_t bits = 0;
			for (int x = 0; x < 8; x++)
				if (l[x] == '#') bits |= 0x80 >> x;
			set->rows[glyph][row++] = bits;
			if (row == set->h) glyph = -1;
			continue;
		}
		char word[16], name[64] = "";
		if (sscanf(s, "%15s", word) != 1) die("%s:%ld: unreadable line", path, ln);
		if (!strcmp(word, "height")) {
			long h;
			if (!parse_int(s + 6, 1, MAX_H, &h)) die("%s:%ld: bad height", path, ln);
			set = sets[0].h == 0 || sets[0].h == h ? &sets[0] : &sets[1];
			if (set->h && set->h != h) die("%s:%ld: only two heights are allowed", path, ln);
			set->h = (int)h;
		} else if (!strcmp(word, "glyph")) {
			char code[16];
			long g;
			if (!set) die("%s:%ld: glyph before height", path, ln);
			if (sscanf(s + 5, "%15s %63[^\n]", code, name) < 1 || !parse_int(code, 0, 255, &g) || !is_special((int)g))
				die("%s:%ld: glyph number must be 0x0C..0x1F except 0x1D", path, ln);
			if (set->present[g]) die("%s:%ld: glyph drawn twice", path, ln);
			set->present[g] = true;
			set->names[g] = name;
			glyph = (int)g;
			row = 0;
		} else if (!strcmp(word, "except")) {
			char f[16], g[16], x[16], y[16];
			long fv, gv, xv, yv;
			if (sscanf(s + 6, "%15s %15s %15s %15s", f, g, x, y) != 4 || !parse_int(f, 0, FONTS - 1, &fv) ||
				!parse_int(g, 1, 255, &gv) || !parse_int(x, 0, 7, &xv) || !parse_int(y, 0, MAX_H - 1, &yv))
				die("%s:%ld: expected except FONT GLYPH X Y", path, ln);
			exceptions.push_back({(int)fv, (int)gv, (int)xv, (int)yv});
		} else
			die("%s:%ld: unknown line", path, ln);
	}
	if (glyph >= 0) die("%s: the last glyph has too few rows", path);
	for (int k = 0; k < 2; k++) {
		if (!sets[k].h) die("%s: two sets of special glyphs are needed", path);
		for (int g = 0; g < 256; g++)
			if (is_special(g) && !sets[k].present[g]) die("%s: glyph 0x%02X missing in the set of height %d", path, g, sets[k].h);
	}
}

// Places one source glyph into glyph g of the font. shift: columns to the right
// (font 0); proportional: move to the first set column and take its width.
void place_glyph(font_out* f, int g, const src_font& src, int cp, int shift, bool proportional)
{
	const std::vector<pixel>& px = src.glyphs[cp].pixels;
	int minc = 1 << 20, maxc = -1;
	for (const pixel& p : px) {
		minc = std::min(minc, p.col + shift);
		maxc = std::max(maxc, p.col + shift);
	}
	int move = proportional && !px.empty() ? minc : 0;
	for (const pixel& p : px) {
		int x = p.col + shift - move;
		if (p.row < 0 || p.row >= f->h || x < 0 || x > 7)
			die("glyph U+%04X of %s does not fit 8 x %d", cp, src.path, f->h);
		f->rows[g][p.row] |= 0x80 >> x;
	}
	if (!proportional)
		f->width[g] = 8;
	else if (px.empty())
		f->width[g] = 0;
	else {
		int w = maxc - minc + 2; // used columns + 1 for the gap to the next glyph
		if (w > 8) die("glyph U+%04X of %s is too wide for 8 columns", cp, src.path);
		f->width[g] = (uint8_t)w;
	}
}

void build_font(font_out* f, const src_font& src, const special_set& special, bool proportional, int space, int shift)
{
	memset(f->width, proportional ? 0 : 8, sizeof(f->width));
	memset(f->rows, 0, sizeof(f->rows));
	for (int cp = 33; cp <= 126; cp++) {
		if (!src.glyphs[cp].present) die("%s has no glyph U+%04X", src.path, cp);
		place_glyph(f, cp, src, cp, shift, proportional);
	}
	if (proportional) f->width[32] = (uint8_t)space;
	for (int cp = 0x400; cp < 0x480; cp++) {
		bool wanted = proportional ? is_cyrillic_letter(cp) : src.glyphs[cp].present;
		if (proportional && wanted && !src.glyphs[cp].present) die("%s has no glyph U+%04X", src.path, cp);
		if (wanted) place_glyph(f, 0x80 | (cp & 0x7F), src, cp, shift, proportional);
	}
	for (int g = 0; g < 256; g++)
		if (is_special(g)) {
			memcpy(f->rows[g], special.rows[g], (size_t)f->h);
			f->width[g] = 8;
		}
}

void attach_exceptions(font_out fonts[FONTS], const std::vector<exception_entry>& all)
{
	for (const exception_entry& e : all) {
		font_out& f = fonts[e.font];
		if (e.y >= f.h || !(f.rows[e.glyph][e.y] & (0x80 >> e.x)))
			die("exception (font %d, glyph 0x%02X, %d, %d) names no set pixel", e.font, e.glyph, e.x, e.y);
		for (const exception_entry& o : f.exceptions)
			if (o.glyph == e.glyph && o.x == e.x && o.y == e.y) die("exception (font %d, glyph 0x%02X, %d, %d) listed twice", e.font, e.glyph, e.x, e.y);
		f.exceptions.push_back(e);
	}
	for (int k = 0; k < FONTS; k++)
		std::sort(fonts[k].exceptions.begin(), fonts[k].exceptions.end(), [](const exception_entry& a, const exception_entry& b) {
			return a.glyph != b.glyph ? a.glyph < b.glyph : (a.x << 4 | a.y) < (b.x << 4 | b.y);
		});
}

std::string glyph_label(int g, const special_set& special)
{
	char buf[96];
	if (g >= 33 && g <= 126)
		snprintf(buf, sizeof(buf), "0x%02X '%c'", g, g);
	else if (g >= 0x80)
		snprintf(buf, sizeof(buf), "0x%02X U+%04X", g, 0x400 | (g & 0x7F));
	else if (is_special(g))
		snprintf(buf, sizeof(buf), "0x%02X %s", g, special.names[g].c_str());
	else
		snprintf(buf, sizeof(buf), "0x%02X", g);
	return buf;
}

void write_font(FILE* out, const font_out& f, const special_set& special)
{
	fprintf(out, "\nconst uint8_t %s[font_data_size(%d)] = {\n\t%d, // height\n\t// advance widths of glyphs 0..255\n", f.symbol, f.h, f.h);
	for (int g = 0; g < 256; g += 16) {
		fprintf(out, "\t");
		for (int k = 0; k < 16; k++) fprintf(out, "%d,%s", f.width[g + k], k < 15 ? " " : "\n");
	}
	fprintf(out, "\t// glyph rows, top first, bit 7 leftmost\n");
	for (int g = 0; g < 256; g++) {
		fprintf(out, "\t");
		for (int r = 0; r < f.h; r++) fprintf(out, "0x%02X,%s", f.rows[g][r], r < f.h - 1 ? " " : "");
		fprintf(out, " // %s\n", glyph_label(g, special).c_str());
	}
	fprintf(out, "};\n");
}

void write_output(const char* path, const font_out fonts[FONTS], const special_set* sets[FONTS], int argc, char** argv)
{
	std::string tmp = std::string(path) + ".tmp";
	FILE* out = fopen(tmp.c_str(), "wb");
	if (!out) die("cannot write %s", tmp.c_str());
	fprintf(out, "// The three built-in bitmap fonts and their smoothing-exception lists.\n"
				 "// Generated by `make fonts`; do not edit: change tools/mkfonts.cpp or\n"
				 "// tools/picture_glyphs.txt and run it again. Command:\n//  ");
	for (int i = 0; i < argc; i++) fprintf(out, " %s", argv[i]);
	fprintf(out, "\n//\n"
				 "// Letters, digits, signs and Cyrillic from Debian xfonts-base, font-misc-misc\n"
				 "// 5x8 and 6x12 (\"Public domain font. Share and enjoy.\"), converted with pcf2bdf;\n"
				 "// glyphs 0x0C..0x1F except 0x1D drawn for this program.\n"
				 "#include \"wm/font_data.h\"\n");
	for (int k = 0; k < FONTS; k++) write_font(out, fonts[k], *sets[k]);
	static const char* exc_names[FONTS] = {"font_exceptions_medium", "font_exceptions_big", "font_exceptions_small"};
	fprintf(out, "\n// {glyph, x << 4 | y} pairs sorted by glyph, 0 where the next glyph would be.\n");
	for (int k = 0; k < FONTS; k++) {
		fprintf(out, "static const uint8_t %s[] = {", exc_names[k]);
		for (const exception_entry& e : fonts[k].exceptions) fprintf(out, "\n\t0x%02X, 0x%02X,", e.glyph, e.x << 4 | e.y);
		fprintf(out, "%s0};\n", fonts[k].exceptions.empty() ? "" : "\n\t");
	}
	fprintf(out, "\nconst font_table_entry font_table[FONTS_NUM] = {\n");
	for (int k = 0; k < FONTS; k++) fprintf(out, "\t{\"%s\", %s, %s},\n", fonts[k].name, fonts[k].symbol, exc_names[k]);
	fprintf(out, "};\n");
	bool ok = !ferror(out);
	ok = fclose(out) == 0 && ok;
	if (!ok || rename(tmp.c_str(), path) != 0) {
		remove(tmp.c_str());
		die("cannot write %s", path);
	}
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: mkfonts 5x8.bdf 6x12.bdf picture_glyphs.txt out.cpp\n");
		return 2;
	}
	static src_font small_src, big_src;
	static special_set sets[2];
	std::vector<exception_entry> exceptions;
	load_bdf(argv[1], &small_src);
	load_bdf(argv[2], &big_src);
	load_special(argv[3], sets, exceptions);
	const special_set* set8 = sets[0].h == 8 ? &sets[0] : sets[1].h == 8 ? &sets[1] : nullptr;
	const special_set* set12 = sets[0].h == 12 ? &sets[0] : sets[1].h == 12 ? &sets[1] : nullptr;
	if (!set8 || !set12) die("%s: the special glyph sets must have heights 8 and 12", argv[3]);

	static font_out fonts[FONTS] = {
		{"Medium monospace", "font_data_medium", 8, {}, {}, {}},
		{"Big", "font_data_big", 12, {}, {}, {}},
		{"Small", "font_data_small", 8, {}, {}, {}},
	};
	build_font(&fonts[0], small_src, *set8, false, 0, 1);
	build_font(&fonts[1], big_src, *set12, true, 4, 0);
	build_font(&fonts[2], small_src, *set8, true, 3, 0);
	attach_exceptions(fonts, exceptions);
	const special_set* font_sets[FONTS] = {set8, set12, set8};
	write_output(argv[4], fonts, font_sets, argc, argv);
	return 0;
}
