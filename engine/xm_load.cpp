// Reading XM and MOD songs into the tracker song model, and writing one of its
// instruments as an XI instrument file.
//
// A file beginning with "Extended Module" is an XM song; anything else is tried
// as a MOD: with a tracker tag at byte 1080 a 31-sample MOD, without one only
// when its header looks like a 15-sample MOD. Every count and size is bounded
// where it is read; pattern cells come only from a pattern's own packed bytes;
// sample data never exceeds what the file still holds; and the whole song may
// allocate at most XM_MAX_ALLOC bytes.
#include "engine/xm.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oftype.h"
#include "engine/import.h"
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "envelope points are read as they lie in the file");
static_assert(offsetof(xm_instrument, samples) - offsetof(xm_instrument, sample_map) == XM_INSTRUMENT_PARAMS,
	"the instrument block is the XI file's 208 bytes");

namespace {

// Far above any real song (a few MB); a hostile file's sizes stop here.
const int64_t XM_MAX_ALLOC = (int64_t)256 << 20;
const uint32_t XM_MAX_HEADER = 0x100000;

const int MOD_ROWS = 64;
const int MOD_TAG_AT = 1080;
const int MOD15_PATTERNS_AT = 600;   // 20 + 15 x 30 + 2 + 128
static_assert(MOD15_PATTERNS_AT == OFS_MOD15_HEADER);

// Why the last load refused its file, for the one who asked for it.
thread_local char g_refusal[160];

void refuse(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* fmt, ...)
{
	va_list a;
	va_start(a, fmt);
	vsnprintf(g_refusal, sizeof(g_refusal), fmt, a);
	va_end(a);
	olog_message("%s\n", g_refusal);
}

uint16_t le16(const uint8_t* p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put16(uint8_t* p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
	for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

struct reader
{
	int f;
	int64_t budget;   // bytes the song may still allocate
};

// Reads up to n bytes; what the file does not hold reads as zeros.
size_t rd(reader* r, void* buf, size_t n)
{
	size_t got = n ? ofs_read(buf, 1, n, r->f) : 0;
	if (got < n) memset((uint8_t*)buf + got, 0, n - got);
	return got;
}

bool spend(reader* r, int64_t bytes)
{
	if (bytes < 0 || bytes > r->budget) return false;
	r->budget -= bytes;
	return true;
}

void copy_name(char* dst, size_t size, const char* src)
{
	memset(dst, 0, size);
	if (!src) return;
	size_t n = strnlen(src, size);
	memcpy(dst, src, n);
}

// Bytes per frame: 2 for 16-bit data, twice that for the stereo bit.
uint32_t frame_bytes(const xm_sample* s)
{
	uint32_t b = (s->type & XM_SAMPLE_16BIT) ? 2 : 1;
	return (s->type & XM_SAMPLE_STEREO) ? b * 2 : b;
}

template <typename T> void delta_encode(T* v, size_t n)
{
	T prev = 0;
	for (size_t i = 0; i < n; i++) {
		T cur = v[i];
		v[i] = (T)(cur - prev);
		prev = cur;
	}
}

template <typename T> void delta_decode(T* v, size_t n)
{
	T sum = 0;
	for (size_t i = 0; i < n; i++) {
		sum = (T)(sum + v[i]);
		v[i] = sum;
	}
}

// Running sums over 16-bit words or bytes, over each half of stereo data on its
// own; an odd last byte of 16-bit data (or an odd last value of stereo data) stays.
template <typename T> void code_sample(xm_sample* s, bool decode)
{
	const size_t values = (size_t)omem_get_size(s->data) / sizeof(T);
	const bool stereo = s->type & XM_SAMPLE_STEREO;
	const size_t half = stereo ? values / 2 : values;
	T* v = (T*)s->data;
	for (int part = 0; part < (stereo ? 2 : 1); part++) {
		if (decode) delta_decode(v + part * half, half);
		else delta_encode(v + part * half, half);
	}
}

void decode_sample(xm_sample* s)
{
	if (!s->data) return;
	if (s->type & XM_SAMPLE_16BIT) code_sample<int16_t>(s, true);
	else code_sample<int8_t>(s, true);
}

void encode_sample(xm_sample* s)
{
	if (!s->data) return;
	if (s->type & XM_SAMPLE_16BIT) code_sample<int16_t>(s, false);
	else code_sample<int8_t>(s, false);
}

void header_bytes(const xm_sample* s, uint8_t* h)
{
	memset(h, 0, XM_SAMPLE_HEADER_SIZE);
	if (!s) return;
	put32(h, s->length);
	put32(h + 4, s->loop_start);
	put32(h + 8, s->loop_length);
	h[12] = s->volume;
	h[13] = (uint8_t)s->finetune;
	h[14] = s->type;
	h[15] = s->panning;
	h[16] = (uint8_t)s->relative_note;
	h[17] = s->reserved;
	memcpy(h + 18, s->name, 22);
}

// ---- XM ----

// The song header after its first 64 bytes: `h` holds bytes 60..335 of a full
// header (size field first); only the first `n` of them were in the file.
void take_song_fields(xm_song* song, const uint8_t* h, size_t n)
{
	const uint8_t* p = h + 4;
	size_t have = n > 4 ? n - 4 : 0;
	uint16_t* fields[] = { &song->song_length, &song->restart, &song->channels, &song->patterns_num,
		&song->instruments_num, &song->flags, &song->speed, &song->bpm };
	for (size_t i = 0; i < 8; i++)
		if (have >= 2 * i + 2) *fields[i] = le16(p + 2 * i);
	if (have > 16) memcpy(song->order, p + 16, have - 16 > 256 ? 256 : have - 16);
}

// Cells of one pattern from its packed bytes only.
void unpack_cells(xm_pattern* pat, int file_channels, const uint8_t* d, size_t size)
{
	size_t pos = 0;
	for (int row = 0; row < pat->rows; row++) {
		for (int ch = 0; ch < file_channels; ch++) {
			uint8_t v[5] = {};
			if (pos >= size) return;
			uint8_t first = d[pos++];
			if (first & 0x80) {
				for (int k = 0; k < 5; k++)
					if ((first & (1 << k)) && pos < size) v[k] = d[pos++];
			} else {
				v[0] = first;
				for (int k = 1; k < 5 && pos < size; k++) v[k] = d[pos++];
			}
			if (ch >= pat->channels || !pat->cells) continue;
			xm_cell* c = &pat->cells[(size_t)row * pat->channels + (size_t)ch];
			c->note = v[0];
			c->instrument = v[1];
			c->volume = v[2];
			c->effect = v[3];
			c->parameter = v[4];
		}
	}
}

bool read_xm_patterns(reader* r, xm_song* song)
{
	int file_channels = song->channels;
	for (int n = 0; n < song->patterns_num; n++) {
		uint8_t h[9];
		rd(r, h, 9);
		int rows = le16(h + 5);
		uint32_t packed = le16(h + 7);
		if (rows > XM_MAX_ROWS) rows = XM_MAX_ROWS;
		// Every cell takes at least one packed byte: more rows than the bytes
		// could hold are not there.
		if (packed && file_channels && (uint64_t)rows * (uint64_t)file_channels > packed)
			rows = (int)(packed / (uint32_t)file_channels);
		int kept = !packed ? 0 : file_channels < XM_MAX_CHANNELS ? file_channels : XM_MAX_CHANNELS;
		int64_t cell_bytes = (int64_t)rows * kept * (int64_t)sizeof(xm_cell);
		if (!spend(r, cell_bytes + (int64_t)packed)) return false;
		xm_pattern* pat = xm_new_pattern(n, rows, kept, song);
		if (!pat) return false;
		if (!packed) continue;
		uint8_t* d = (uint8_t*)omem_new(packed, "xm_load");
		if (!d) return false;
		rd(r, d, packed);
		unpack_cells(pat, file_channels, d, packed);
		omem_free(d);
		r->budget += packed;
	}
	return true;
}

// Header fields of one sample from `m` bytes (the reserved byte only when m > 17,
// the name only when m >= 40).
void take_sample_header(xm_sample* s, const uint8_t* h, uint32_t m)
{
	s->length = le32(h);
	s->loop_start = le32(h + 4);
	s->loop_length = le32(h + 8);
	s->volume = h[12];
	s->finetune = (int8_t)h[13];
	s->type = h[14];
	if (s->type & (XM_SAMPLE_STEREO | XM_SAMPLE_STEREO_ALT))
		s->type = (uint8_t)((s->type & ~XM_SAMPLE_STEREO_ALT) | XM_SAMPLE_STEREO);
	s->panning = h[15];
	s->relative_note = (int8_t)h[16];
	s->reserved = m > 17 ? h[17] : 0;
	if (m >= 40) memcpy(s->name, h + 18, 22);
}

// -1: the sample data ends early (the whole song fails); 0: go on; 1: stop
// reading instruments.
int read_xm_instrument(reader* r, int num, xm_song* song)
{
	uint8_t b[29];
	if (ofs_read(b, 1, 4, r->f) != 4) return 1;
	uint32_t s = le32(b);
	if (s > XM_MAX_HEADER) return 1;
	rd(r, b + 4, 25);
	char name[23] = {};
	memcpy(name, b + 4, 22);
	int count = le16(b + 27);
	int kept = count < XM_MAX_SAMPLES ? count : XM_MAX_SAMPLES;
	if (!spend(r, (int64_t)sizeof(xm_instrument) + kept * (int64_t)sizeof(xm_sample))) return 1;
	xm_instrument* ins = xm_new_instrument(num, name, kept, song);
	if (!ins) return 1;
	if (s < 30) return 0;
	if (count == 0 || s <= 242) {
		ofs_seek(r->f, (int64_t)s - 29, SEEK_CUR);
		return 0;
	}
	uint8_t m4[4];
	if (ofs_read(m4, 1, 4, r->f) != 4) return 1;
	uint32_t m = le32(m4);
	if (m > XM_MAX_HEADER) return 1;
	// The envelope points are little-endian words, as the host's.
	rd(r, ins->sample_map, XM_INSTRUMENT_PARAMS);
	ofs_seek(r->f, (int64_t)s - 241, SEEK_CUR);

	xm_sample headers[XM_MAX_SAMPLES];
	memset(headers, 0, sizeof(headers));
	uint32_t data_bytes[XM_MAX_SAMPLES] = {};
	int64_t skipped = 0;   // data of the samples past XM_MAX_SAMPLES
	uint32_t take = m >= 40 ? 40 : m > 17 ? 18 : m;
	for (int k = 0; k < count; k++) {
		uint8_t h[XM_SAMPLE_HEADER_SIZE] = {};
		rd(r, h, take);
		if (m > take) ofs_seek(r->f, (int64_t)m - take, SEEK_CUR);
		if (k < kept) {
			take_sample_header(&headers[k], h, m);
			data_bytes[k] = headers[k].length;
		} else
			skipped += le32(h);
	}
	for (int k = 0; k < kept; k++) {
		const xm_sample& h = headers[k];
		uint32_t len = data_bytes[k];
		int64_t left = ofs_bytes_left(r->f);
		if (len && (left < 0 || (int64_t)len > left)) return -1;
		// Beyond the song's allocation cap, or out of memory: what was read stays.
		if (!spend(r, len)) return 1;
		xm_sample* smp = xm_new_sample(k, num, h.name, len, h.type, song);
		if (!smp) return 1;
		uint8_t* data = smp->data;
		*smp = h;
		smp->data = data;
		if (len && ofs_read(data, 1, len, r->f) != len) return -1;
		decode_sample(smp);
		xm_bytes_to_frames(smp);
	}
	int64_t left = ofs_bytes_left(r->f);
	if (skipped > 0 && (left < 0 || skipped > left)) return -1;
	if (skipped > 0) ofs_seek(r->f, skipped, SEEK_CUR);
	return 0;
}

xm_song* read_xm(reader* r, xm_song* song)
{
	uint8_t h[64 + 272] = {};
	rd(r, h, 64);
	memcpy(song->id, h, 17);
	memcpy(song->name, h + 17, 20);
	song->eof_mark = h[37];
	memcpy(song->tracker, h + 38, 20);
	song->version = le16(h + 58);
	song->header_size = le32(h + 60);
	uint32_t hs = song->header_size;
	if (hs >= 4 && hs <= 276) {
		size_t got = rd(r, h + 64, hs - 4);
		take_song_fields(song, h + 60, 4 + got);
	} else {
		size_t got = rd(r, h + 64, 272);
		take_song_fields(song, h + 60, 4 + got);
		ofs_seek(r->f, (int64_t)hs - 276, SEEK_CUR);
	}
	if (song->song_length > 256) song->song_length = 256;
	if (song->patterns_num > XM_MAX_PATTERNS) song->patterns_num = XM_MAX_PATTERNS;
	if (song->instruments_num > XM_MAX_INSTRUMENTS) song->instruments_num = XM_MAX_INSTRUMENTS;
	if (!read_xm_patterns(r, song)) {
		olog_message("XM: the patterns need more memory than a song may take\n");
		return song;
	}
	for (int i = 0; i < song->instruments_num; i++) {
		int k = read_xm_instrument(r, i, song);
		if (k < 0) {
			refuse("not an XM file: the sample data of instrument %d ends early", i + 1);
			return nullptr;
		}
		if (k > 0) break;
	}
	return song;
}

// ---- MOD ----

int mod_channels(const uint8_t* tag)
{
	if (!memcmp(tag, "CD81", 4)) return 8;
	if (tag[0] == '6') return 6;
	if (tag[0] == '8' || tag[0] == 'O') return 8;
	return 4;
}

uint8_t mod_note(int period)
{
	if (period <= 0) return 0;
	int n = (int)(12.0 * std::log2(6848.0 / period) + 0.5) + 1;
	return (uint8_t)(n > 96 ? 96 : n);
}

xm_song* read_mod(reader* r, xm_song* song, int64_t file_size)
{
	uint8_t tag[4] = {};
	bool tagged = ofs_seek(r->f, MOD_TAG_AT, SEEK_SET) == 0 && ofs_read(tag, 1, 4, r->f) == 4 && ofs_is_mod_tag(tag);
	int samples = tagged ? 31 : 15;
	ofs_rewind(r->f);
	uint8_t head[20 + 31 * 30 + 2 + 128] = {};
	size_t head_size = 20 + (size_t)samples * 30 + 2 + 128;
	rd(r, head, head_size);
	const uint8_t* sh = head + 20;
	const uint8_t* tail = sh + samples * 30;
	int song_length = tail[0];
	const uint8_t* order = tail + 2;
	int highest = 0;
	for (int i = 0; i < 128; i++)
		if (order[i] > highest) highest = order[i];
	int patterns = highest + 1;
	int channels = tagged ? mod_channels(tag) : 4;
	int64_t pattern_bytes = (int64_t)MOD_ROWS * channels * 4;
	// Without a tag anything could look like a MOD: only a header that holds
	// together counts (the same test as the file-type detection).
	char why[96];
	if (!tagged && ofs_mod15_header_fault(head, file_size, why, sizeof(why))) {
		refuse("not a MOD file: %s", why);
		return nullptr;
	}
	// Orders may name patterns past the end of the file; those patterns are
	// not made, so the conversion passes over their positions (jumps keep
	// their targets). A song whose orders name none of the file's patterns is
	// no song.
	const int64_t patterns_at = tagged ? MOD_TAG_AT + 4 : MOD15_PATTERNS_AT;
	const int64_t held = file_size > patterns_at ? (file_size - patterns_at) / pattern_bytes : 0;
	bool playable = false;
	for (int i = 0; i < song_length && i < 128; i++) playable = playable || order[i] < held;
	if (!playable) {
		refuse("not a MOD file: the song's orders name no pattern the file holds");
		return nullptr;
	}
	memcpy(song->name, head, 20);
	song->mod = 1;
	song->song_length = (uint16_t)(song_length > 128 ? 128 : song_length);
	song->channels = (uint16_t)channels;
	song->patterns_num = (uint16_t)patterns;
	song->instruments_num = (uint16_t)samples;
	song->speed = 6;
	song->bpm = 125;
	memcpy(song->order, order, 128);

	uint32_t lengths[31] = {};
	for (int k = 0; k < samples; k++) {
		const uint8_t* p = sh + k * 30;
		char name[23] = {};
		memcpy(name, p, 22);
		if (!spend(r, (int64_t)sizeof(xm_instrument) + (int64_t)sizeof(xm_sample))) return song;
		if (!xm_new_instrument(k, name, 1, song)) return song;
		lengths[k] = (uint32_t)(p[22] << 8 | p[23]) * 2;
	}

	if (tagged) ofs_seek(r->f, MOD_TAG_AT + 4, SEEK_SET);
	else ofs_seek(r->f, MOD15_PATTERNS_AT, SEEK_SET);
	uint8_t* raw = (uint8_t*)omem_new((size_t)pattern_bytes, "xm_load");
	if (!raw) return song;
	for (int n = 0; n < patterns && n < held; n++) {
		rd(r, raw, (size_t)pattern_bytes);
		if (!spend(r, (int64_t)MOD_ROWS * channels * (int64_t)sizeof(xm_cell))) break;
		xm_pattern* pat = xm_new_pattern(n, MOD_ROWS, channels, song);
		if (!pat) break;
		for (int i = 0; i < MOD_ROWS * channels; i++) {
			const uint8_t* b = raw + i * 4;
			xm_cell* c = &pat->cells[i];
			c->note = mod_note((b[0] & 0x0F) << 8 | b[1]);
			c->instrument = (uint8_t)((b[0] & 0xF0) | (b[2] >> 4));
			c->effect = b[2] & 0x0F;
			c->parameter = b[3];
			if ((c->effect == 1 || c->effect == 2 || c->effect == 0xA) && c->parameter == 0) c->effect = 0;
		}
	}
	omem_free(raw);
	// Sample data follows every pattern the orders name, held or not.
	ofs_seek(r->f, patterns_at + patterns * pattern_bytes, SEEK_SET);

	for (int k = 0; k < samples; k++) {
		const uint8_t* p = sh + k * 30;
		uint32_t len = lengths[k];
		if (!len) continue;
		// Data the file does not hold would only be silence: it is left out.
		int64_t left = ofs_bytes_left(r->f);
		if (left < 0) left = 0;
		if ((int64_t)len > left) len = (uint32_t)left;
		if (!len || !spend(r, len)) continue;
		char name[23] = {};
		memcpy(name, p, 22);
		xm_sample* s = xm_new_sample(0, k, name, len, 0, song);
		if (!s) continue;
		rd(r, s->data, len);
		uint32_t loop_start = (uint32_t)(p[26] << 8 | p[27]) * 2;
		uint32_t loop_len = (uint32_t)(p[28] << 8 | p[29]) * 2;
		if (loop_len <= 2) loop_len = 0;
		if (loop_start >= len) loop_len = 0;
		else if (loop_len > len - loop_start) loop_len = len - loop_start;
		s->loop_start = loop_len ? loop_start : 0;
		s->loop_length = loop_len;
		s->type = loop_len > 2 ? 1 : 0;
		s->volume = p[25] > 64 ? 64 : p[25];
		s->finetune = (int8_t)((p[24] & 0x0F) << 4);
	}
	return song;
}

}

xm_song* xm_new_song()
{
	xm_song* s = (xm_song*)omem_znew(sizeof(xm_song), "xm_new_song");
	if (!s) return nullptr;
	s->song_length = 1;
	s->patterns_num = 1;
	s->speed = 6;
	s->bpm = 125;
	return s;
}

xm_pattern* xm_new_pattern(int num, int rows, int channels, xm_song* song)
{
	if (!song || num < 0 || num >= XM_MAX_PATTERNS || rows < 0 || rows > XM_MAX_ROWS || channels < 0 ||
		channels > XM_MAX_CHANNELS)
		return nullptr;
	xm_remove_pattern(num, song);
	xm_pattern* p = (xm_pattern*)omem_znew(sizeof(xm_pattern), "xm_new_pattern");
	if (!p) return nullptr;
	p->rows = (uint16_t)rows;
	p->channels = (uint16_t)channels;
	size_t cells = (size_t)rows * (size_t)channels;
	if (cells) {
		p->cells = (xm_cell*)omem_znew(cells * sizeof(xm_cell), "xm_new_pattern");
		if (!p->cells) {
			omem_free(p);
			return nullptr;
		}
	}
	song->patterns[num] = p;
	return p;
}

void xm_remove_pattern(int num, xm_song* song)
{
	if (!song || num < 0 || num >= XM_MAX_PATTERNS || !song->patterns[num]) return;
	omem_free(song->patterns[num]->cells);
	omem_free(song->patterns[num]);
	song->patterns[num] = nullptr;
}

const xm_cell* xm_get_cell(const xm_pattern* p, int row, int channel)
{
	if (!p || !p->cells || row < 0 || row >= p->rows || channel < 0 || channel >= p->channels) return nullptr;
	return &p->cells[(size_t)row * p->channels + (size_t)channel];
}

xm_instrument* xm_new_instrument(int num, const char* name, int samples_num, xm_song* song)
{
	if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS) return nullptr;
	xm_remove_instrument(num, song);
	xm_instrument* ins = (xm_instrument*)omem_znew(sizeof(xm_instrument), "xm_new_instrument");
	if (!ins) return nullptr;
	copy_name(ins->name, sizeof(ins->name), name);
	ins->samples_num = (uint16_t)(samples_num < 0 ? 0 : samples_num > XM_MAX_SAMPLES ? XM_MAX_SAMPLES : samples_num);
	ins->volume_points = 1;
	ins->panning_points = 1;
	song->instruments[num] = ins;
	return ins;
}

void xm_remove_instrument(int num, xm_song* song)
{
	if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS || !song->instruments[num]) return;
	for (int k = 0; k < XM_MAX_SAMPLES; k++) xm_remove_sample(k, num, song);
	omem_free(song->instruments[num]);
	song->instruments[num] = nullptr;
}

xm_sample* xm_new_sample(int num, int instrument, const char* name, uint32_t length, uint8_t type, xm_song* song)
{
	if (!song || num < 0 || num >= XM_MAX_SAMPLES || instrument < 0 || instrument >= XM_MAX_INSTRUMENTS) return nullptr;
	xm_instrument* ins = song->instruments[instrument];
	if (!ins) return nullptr;
	xm_remove_sample(num, instrument, song);
	xm_sample* s = (xm_sample*)omem_znew(sizeof(xm_sample), "xm_new_sample");
	if (!s) return nullptr;
	if (length) {
		s->data = (uint8_t*)omem_znew(length, "xm_new_sample");
		if (!s->data) {
			omem_free(s);
			return nullptr;
		}
	}
	copy_name(s->name, sizeof(s->name), name);
	s->length = length;
	s->type = type;
	s->volume = 64;
	s->panning = 128;
	ins->samples[num] = s;
	return s;
}

void xm_remove_sample(int num, int instrument, xm_song* song)
{
	if (!song || num < 0 || num >= XM_MAX_SAMPLES || instrument < 0 || instrument >= XM_MAX_INSTRUMENTS) return;
	xm_instrument* ins = song->instruments[instrument];
	if (!ins || !ins->samples[num]) return;
	omem_free(ins->samples[num]->data);
	omem_free(ins->samples[num]);
	ins->samples[num] = nullptr;
}

void xm_bytes_to_frames(xm_sample* s)
{
	if (!s) return;
	uint32_t b = frame_bytes(s);
	s->length /= b;
	s->loop_start /= b;
	s->loop_length /= b;
}

void xm_frames_to_bytes(xm_sample* s)
{
	if (!s) return;
	uint32_t b = frame_bytes(s);
	s->length *= b;
	s->loop_start *= b;
	s->loop_length *= b;
}

const char* xm_load_refusal()
{
	return g_refusal;
}

xm_song* xm_load(int fd)
{
	g_refusal[0] = 0;
	if (fd <= 0) return nullptr;
	ofs_rewind(fd);
	int64_t file_size = ofs_bytes_left(fd);
	if (file_size < 0) file_size = 0;
	char id[15] = {};
	size_t got = ofs_read(id, 1, 15, fd);
	ofs_rewind(fd);
	xm_song* song = xm_new_song();
	if (!song) return nullptr;
	reader r{ fd, XM_MAX_ALLOC };
	xm_song* result = got == 15 && !memcmp(id, "Extended Module", 15) ? read_xm(&r, song) : read_mod(&r, song, file_size);
	if (!result) xm_remove_song(song);
	return result;
}

void xm_remove_song(xm_song* song)
{
	if (!song) return;
	for (int i = 0; i < XM_MAX_PATTERNS; i++) xm_remove_pattern(i, song);
	for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) xm_remove_instrument(i, song);
	omem_free(song);
}

// Bytes of sample data xm_write_instrument writes for one sample: exactly what
// the header announced; an odd last byte of 16-bit data belongs to no frame.
static size_t written_sample_bytes(const xm_sample* s)
{
	if (!s || !s->length || !s->data) return 0;
	uint64_t announced = (uint64_t)s->length * frame_bytes(s);
	size_t bytes = (size_t)omem_get_size(s->data);
	return announced < bytes ? (size_t)announced : bytes;
}

int64_t xm_instrument_file_size(int num, const xm_song* song)
{
	if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS || !song->instruments[num]) return -1;
	const xm_instrument* ins = song->instruments[num];
	int64_t size = 298 + (int64_t)ins->samples_num * XM_SAMPLE_HEADER_SIZE;
	for (int k = 0; k < ins->samples_num; k++) size += (int64_t)written_sample_bytes(ins->samples[k]);
	return size;
}

int xm_write_instrument(int num, int f, xm_song* song)
{
	if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS || !song->instruments[num] || f <= 0) return -1;
	xm_instrument* ins = song->instruments[num];
	uint8_t h[298] = {};
	memcpy(h, "Extended Instrument: ", 21);
	memcpy(h + 21, ins->name, 22);
	h[64] = 0x02;
	h[65] = 0x01;
	memcpy(h + 66, ins->sample_map, XM_INSTRUMENT_PARAMS);
	put16(h + 296, ins->samples_num);
	bool ok = ofs_write(h, 1, sizeof(h), f) == sizeof(h);
	int n = ins->samples_num;
	for (int k = 0; ok && k < n; k++) {
		xm_sample* s = ins->samples[k];
		uint8_t sh[XM_SAMPLE_HEADER_SIZE];
		xm_frames_to_bytes(s);
		header_bytes(s, sh);
		xm_bytes_to_frames(s);
		ok = ofs_write(sh, 1, sizeof(sh), f) == sizeof(sh);
	}
	for (int k = 0; ok && k < n; k++) {
		xm_sample* s = ins->samples[k];
		if (!s || !s->length || !s->data) continue;
		size_t bytes = written_sample_bytes(s);
		encode_sample(s);
		ok = ofs_write(s->data, 1, bytes, f) == bytes;
		decode_sample(s);
	}
	return ok ? 0 : -1;
}

void xm_save_instrument(int num, const char* path, xm_song* song)
{
	if (!song || num < 0 || num >= XM_MAX_INSTRUMENTS || !song->instruments[num] || !path) return;
	int f = ofs_save_open(path);
	if (!f) return;
	ofs_save_close(f, xm_write_instrument(num, f, song) == 0);
}
