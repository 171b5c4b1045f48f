// The sample editor's operations on a Sampler slot: property bars, note-map
// key width, view zoom, drag and paint, and the "Sample" menu's commands with
// the raw sample clipboard (a 32-byte header, then interleaved frames).
//
// The clipboard is shared by every Sampler and outlives the run, so it is
// written whole or not at all, and anything read back is checked: it counts
// as empty unless byte 0 is 8, 16 or 32 and byte 1 is 1 or 2.
#include "synth/sample_edit.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/othread.h"
#include "synth/sampler_files.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Largest sample data an edit makes: lengths stay signed 32-bit numbers.
constexpr int64_t k_max_bytes = INT32_MAX;

struct clip_info
{
	bool valid;
	int bits, channels;
	int64_t frames;   // K
};

// Gives the chunk's size only when both the info call succeeds and the chunk exists, and 0
// otherwise. Callers compare it with a minimum size, so a missing chunk fails that test in the
// same way as a short one.
size_t chunk_size(int mod_num, int n, tsynth_net* net)
{
	size_t size = 0;
	if (tsynth_get_chunk_info(mod_num, n, net, &size, nullptr, nullptr) != 0) return 0;
	return tsynth_get_chunk(mod_num, n, net) ? size : 0;
}

uint8_t* instrument(const sample_edit_view* v)
{
	if (chunk_size(v->mod_num, 0, v->net) < SAMPLER_INSTR_SIZE) return nullptr;
	return (uint8_t*)tsynth_get_chunk(v->mod_num, 0, v->net);
}

// Slot n's header is chunk 2n + 1 and its data is chunk 2n + 2, so slot 3 uses chunks 7 and 8. An
// out-of-range slot or a header shorter than SAMPLER_SHDR_SIZE gives null.
uint8_t* slot_header(const sample_edit_view* v)
{
	if (v->slot < 0 || v->slot >= SAMPLER_SLOTS) return nullptr;
	const int n = 2 * v->slot + 1;
	if (chunk_size(v->mod_num, n, v->net) < SAMPLER_SHDR_SIZE) return nullptr;
	return (uint8_t*)tsynth_get_chunk(v->mod_num, n, v->net);
}

// Returns null both when the module has no mutex (logged as error -1) and when locking fails, so
// callers test only the pointer.
omutex* lock(const sample_edit_view* v, const char* fmt)
{
	omutex* m = tsynth_get_module_mutex(v->mod_num, v->net);
	const int err = m ? omutex_lock(m) : -1;
	if (err != 0) {
		olog_message(fmt, err);
		return nullptr;
	}
	return m;
}

const char* const k_cmd_lock_error = "sample_editor menu command: mutex lock error %d\n";

// The size is taken from the bytes left right after opening, which is the whole file. A file
// holding only the header counts as empty. For example, 16-bit stereo with 4000 bytes after the
// header gives 4000 / 4 = 1000 frames, and a trailing partial frame is dropped by the division.
clip_info read_clip_info()
{
	clip_info c = { false, 0, 0, 0 };
	const int f = ofs_open(SAMPLE_CLIPBOARD_PATH, "rb");
	if (!f) return c;
	const int64_t size = ofs_bytes_left(f);
	uint8_t head[2] = { 0, 0 };
	const size_t got = ofs_read(head, 1, 2, f);
	ofs_close(f);
	if (got != 2 || size <= SAMPLE_CLIPBOARD_HEADER) return c;
	if ((head[0] != 8 && head[0] != 16 && head[0] != 32) || (head[1] != 1 && head[1] != 2)) return c;
	c.valid = true;
	c.bits = head[0];
	c.channels = head[1];
	c.frames = (size - SAMPLE_CLIPBOARD_HEADER) / (int64_t)(c.bits / 8 * c.channels);
	return c;
}

// The clipboard's K frames, or null (unreadable, or no memory).
void* read_clip_data(const clip_info& c)
{
	// The byte count is rebuilt from whole frames, so a partial trailing frame is never read.
	// Counts above k_max_bytes are refused before any allocation.
	const int64_t bytes = c.frames * (c.bits / 8) * c.channels;
	if (bytes <= 0 || bytes > k_max_bytes) return nullptr;
	const int f = ofs_open(SAMPLE_CLIPBOARD_PATH, "rb");
	if (!f) return nullptr;
	void* buf = omem_new((size_t)bytes, "sample clipboard");
	bool ok = buf && ofs_seek(f, SAMPLE_CLIPBOARD_HEADER, SEEK_SET) == 0 &&
		ofs_read(buf, 1, (size_t)bytes, f) == (size_t)bytes;
	ofs_close(f);
	if (!ok) buf = omem_free(buf);
	return buf;
}

struct clip_out
{
	const sample_edit_target* t;
};

// The save callback for ofs_save_output_file writes the header (bits, channels, the rest zero) and
// then frames lo..hi-1 as stored. A short write returns -1. An empty range writes only the header,
// which read_clip_info later treats as an empty clipboard.
int write_clip(int f, void* user)
{
	const sample_edit_target* t = ((clip_out*)user)->t;
	uint8_t head[SAMPLE_CLIPBOARD_HEADER];
	memset(head, 0, sizeof(head));
	head[0] = (uint8_t)t->bits;
	head[1] = (uint8_t)t->C;
	if (ofs_write(head, 1, sizeof(head), f) != sizeof(head)) return -1;
	const size_t bytes = (size_t)(t->hi - t->lo) * (size_t)t->F;
	if (bytes && ofs_write(t->data + (size_t)t->lo * (size_t)t->F, 1, bytes, f) != bytes) return -1;
	return 0;
}

int copy_to_clipboard(const sample_edit_target* t)
{
	clip_out out = { t };
	if (ofs_save_output_file(SAMPLE_CLIPBOARD_PATH, write_clip, &out) != 0) {
		olog_message("Can't write the sample clipboard %s\n", SAMPLE_CLIPBOARD_PATH);
		return -1;
	}
	return 0;
}

// One clipboard value on the 16-bit scale (8-bit x 256; float x 32768, clamped).
int32_t clip_value16(const void* buf, int bits, int64_t i)
{
	// Only 8 and 16 are matched; any other width is read as float. NaN (x != x) gives 0. For
	// example, 0.5 gives 16384 and 1.5 is clamped to 32767.
	switch (bits) {
	case 8: return ((const int8_t*)buf)[i] * 256;
	case 16: return ((const int16_t*)buf)[i];
	default: {
		const float x = ((const float*)buf)[i] * 32768.0f;
		if (!(x == x)) return 0;
		return (int32_t)std::clamp(x, -32768.0f, 32767.0f);
	}
	}
}

float clip_value_float(const void* buf, int bits, int64_t i)
{
	switch (bits) {
	// 8-bit values use the same scale as clip_value16, so -128 gives -128 * 256 / 32768 = -1.0.
	case 8: return ((const int8_t*)buf)[i] * 256 / 32768.0f;
	case 16: return ((const int16_t*)buf)[i] / 32768.0f;
	default: return ((const float*)buf)[i];
	}
}

// Adds clipboard frames 0..K-1 to frames lo.. of the data (which holds them).
void mix_clip(const sample_edit_target* t, int64_t lo, const void* buf, const clip_info& c)
{
	// A mono clipboard feeds every target channel from its one value. A stereo clipboard pasted
	// into a mono target gives only its left channel, because ch stays 0. Integer targets sum on
	// the 16-bit scale and clamp; float targets add without a limit.
	for (int64_t k = 0; k < c.frames; k++) {
		for (int ch = 0; ch < t->C; ch++) {
			const int64_t src = k * c.channels + (c.channels == 2 ? ch : 0);
			const int64_t dst = (lo + k) * t->C + ch;
			// 8-bit sums are done at 16-bit scale, then shifted back. For example, 100 (25600)
			// plus 10000 gives 35600, clamped to 32767, and 32767 >> 8 = 127.
			if (t->bits == 8) {
				int8_t* p = (int8_t*)t->data + dst;
				const int32_t s = std::clamp(clip_value16(buf, c.bits, src) + *p * 256, -32768, 32767);
				*p = (int8_t)(s >> 8);
			} else if (t->bits == 16) {
				int16_t* p = (int16_t*)t->data + dst;
				*p = (int16_t)std::clamp(clip_value16(buf, c.bits, src) + *p, -32768, 32767);
			} else {
				((float*)t->data)[dst] += clip_value_float(buf, c.bits, src);
			}
		}
	}
}

void set_loop(uint8_t* h, int64_t start, int64_t len)
{
	// Negative starts or lengths are stored as 0, because the header fields are unsigned.
	sampler_wr32(h + SAMPLER_S_LOOP_START, (uint32_t)std::max<int64_t>(start, 0));
	sampler_wr32(h + SAMPLER_S_LOOP_LEN, (uint32_t)std::max<int64_t>(len, 0));
}

void loop_off(uint8_t* h, int64_t start)
{
	set_loop(h, start, 0);
	h[SAMPLER_S_TYPE] &= (uint8_t)~SAMPLER_TYPE_LOOP;
}

int64_t loop_start(const uint8_t* h)
{
	// The field is read as signed 32-bit, so the loop arithmetic in the callers is done on int64
	// values.
	return (int32_t)sampler_rd32(h + SAMPLER_S_LOOP_START);
}

int64_t loop_len(const uint8_t* h)
{
	return (int32_t)sampler_rd32(h + SAMPLER_S_LOOP_LEN);
}

// Keeps the header length and the target's L equal, so later reads in the same command use the new
// length.
void set_length(sample_edit_target* t, int64_t frames)
{
	sampler_wr32(t->header + SAMPLER_S_LENGTH, (uint32_t)frames);
	t->L = frames;
}

// Removes [lo, hi): the later frames move down and the data shrinks.
void remove_range(sample_edit_view* v, sample_edit_target* t)
{
	// The tail is moved down before the chunk shrinks, because shrinking first would drop it. If
	// the resize fails, the larger block and its pointer are kept but the length still drops by d.
	const int64_t d = t->hi - t->lo;
	memmove(t->data + t->lo * t->F, t->data + t->hi * t->F, (size_t)((t->L - t->hi) * t->F));
	if (void* p = tsynth_resize_chunk(v->mod_num, 2 * v->slot + 2, (size_t)((t->L - d) * t->F), v->net))
		t->data = (uint8_t*)p;
	set_length(t, t->L - d);
	v->sel_len = 0;
}

int cut_or_delete(int command, sample_edit_view* v, sample_edit_target* t)
{
	// A failed clipboard write leaves the sample as it was.
	if (command == SAMPLE_CMD_CUT && copy_to_clipboard(t) != 0) return SAMPLE_EDIT_FAILED;
	uint8_t* h = t->header;
	const int64_t lo = t->lo, hi = t->hi, d = hi - lo;
	const int64_t ls = loop_start(h), ll = loop_len(h), e = ls + ll;
	// The loop starts before the removed range. If the loop reaches hi or beyond, it shrinks by d:
	// loop 100..300 with 150..200 removed becomes length 150. If it ends inside the range, it is
	// cut at lo. If it ends before lo, it is unchanged.
	if (ls < lo) {
		if (e >= hi) set_loop(h, ls, ll - d);
		else if (e > lo) set_loop(h, ls, lo - ls);
	} else if (ls < hi) {
		if (e > hi) set_loop(h, lo, e - hi);
		else loop_off(h, lo);
	} else {
		set_loop(h, ls - d, ll);
	}
	remove_range(v, t);
	return SAMPLE_EDIT_DONE;
}

int paste(int command, sample_edit_view* v, sample_edit_target* t, const clip_info& c)
{
	if (!c.valid || c.frames <= 0) return SAMPLE_EDIT_NOTHING;
	// For example, with L = 1000, F = 2, lo = 400 and K = 100, inserting needs (1000 + 100) * 2 =
	// 2200 bytes. Mixing needs only (400 + 100) * 2 = 1000 bytes and grows nothing when data_bytes
	// is 2000.
	const int64_t lo = t->lo, K = c.frames;
	const bool mix_only = command == SAMPLE_CMD_PASTE_MIX;
	const int64_t need = mix_only ? (lo + K) * t->F : (t->L + K) * t->F;
	if (need > k_max_bytes) return SAMPLE_EDIT_FAILED;
	// The clipboard is read before any resize, so a failed read leaves the slot untouched.
	void* buf = read_clip_data(c);
	if (!buf) return SAMPLE_EDIT_FAILED;
	if (!mix_only || need > (int64_t)t->data_bytes) {
		void* p = tsynth_resize_chunk(v->mod_num, 2 * v->slot + 2, (size_t)need, v->net);
		if (!p) {
			omem_free(buf);
			return SAMPLE_EDIT_FAILED;
		}
		t->data = (uint8_t*)p;
		t->data_bytes = (size_t)need;
	}
	if (!mix_only) {
		// Frames lo..L-1 move up by K and the gap is zeroed. mix_clip then adds into silence, so
		// an insert ends up as a plain copy. Inserting before the loop moves it; inserting inside
		// the loop lengthens it; inserting at or after its end leaves it alone.
		memmove(t->data + (lo + K) * t->F, t->data + lo * t->F, (size_t)((t->L - lo) * t->F));
		memset(t->data + lo * t->F, 0, (size_t)(K * t->F));
		uint8_t* h = t->header;
		const int64_t ls = loop_start(h), ll = loop_len(h);
		if (lo < ls) set_loop(h, ls + K, ll);
		else if (lo < ls + ll) set_loop(h, ls, ll + K);
	}
	mix_clip(t, lo, buf, c);
	omem_free(buf);
	// The new length comes from the data chunk's byte size. The pasted frames become the
	// selection.
	set_length(t, (int64_t)t->data_bytes / t->F);
	v->sel_start = (int32_t)lo;
	v->sel_len = (int32_t)K;
	return SAMPLE_EDIT_DONE;
}

int crop(sample_edit_view* v, sample_edit_target* t)
{
	uint8_t* h = t->header;
	const int64_t lo = t->lo, hi = t->hi;
	// The loop is first clipped to end at hi, then shifted by lo or cut at lo. For example, loop
	// 50..250 cropped to 100..200 becomes start 0, length 100. Loop 300..400 cropped the same way
	// ends up with length -100 and is switched off.
	int64_t ls = loop_start(h), ll = loop_len(h), e = ls + ll;
	if (e > hi) {
		ll = hi - ls;
		e = hi;
	}
	if (lo < ls) {
		ls -= lo;
	} else {
		ls = 0;
		ll = e - lo;
	}
	if (ll <= 0) loop_off(h, 0);
	else set_loop(h, ls, ll);
	const int64_t n = hi - lo;
	// Kept frames move to the front before the chunk shrinks to n frames.
	memmove(t->data, t->data + lo * t->F, (size_t)(n * t->F));
	if (void* p = tsynth_resize_chunk(v->mod_num, 2 * v->slot + 2, (size_t)(n * t->F), v->net)) t->data = (uint8_t*)p;
	set_length(t, n);
	v->sel_start = 0;
	v->sel_len = (int32_t)n;
	return SAMPLE_EDIT_DONE;
}

// The first call anchors at the current sel_start. The second spans from the anchor to wherever
// sel_start is then, which may give a negative length; that length is clamped to int32.
void select_step(sample_edit_view* v)
{
	if (!v->sel_begin_mode) {
		v->anchor = v->sel_start;
		v->sel_len = 0;
		v->sel_begin_mode = 1;
	} else {
		const int64_t len = (int64_t)v->sel_start - v->anchor;
		v->sel_start = v->anchor;
		v->sel_len = (int32_t)std::clamp<int64_t>(len, INT32_MIN, INT32_MAX);
		v->sel_begin_mode = 0;
	}
}

// The range [lo, hi) of the selection within 0..L; an empty one is the whole
// sample, except for pasting, which then works at lo.
void set_range(const sample_edit_view* v, sample_edit_target* t, bool paste)
{
	// Negative lengths are normalised here: start 500 with length -200 gives [300, 500). A start
	// beyond L becomes an empty range at L.
	const int64_t a = v->sel_start, b = (int64_t)v->sel_start + v->sel_len;
	int64_t lo = std::min(a, b), hi = std::max(a, b);
	if (lo < 0) lo = 0;
	if (lo > t->L) lo = hi = t->L;
	hi = std::clamp<int64_t>(hi, 0, t->L);
	if (lo == hi && !paste) {
		lo = 0;
		hi = t->L;
	}
	t->lo = lo;
	t->hi = hi;
}

// A null answers record means Cancel. Delete all and New need OK, and Load and Save need a path;
// every other command number here is Save. Zoom -1 makes the next drawing fit the new data.
int file_command(int command, sample_edit_view* v, const sample_edit_answers* a)
{
	if (!a) return SAMPLE_EDIT_NOTHING;
	int r = 0;
	switch (command) {
	case SAMPLE_CMD_DELETE_ALL:
		if (!a->ok) return SAMPLE_EDIT_NOTHING;
		r = sampler_remove_sample(v->mod_num, v->slot, v->net);
		break;
	case SAMPLE_CMD_NEW:
		if (!a->ok) return SAMPLE_EDIT_NOTHING;
		r = sampler_new_sample(v->mod_num, v->slot, v->net, a->bits, a->channels, a->frames, a->rate);
		if (r == 0) v->zoom = -1;
		break;
	case SAMPLE_CMD_LOAD:
		if (!a->path) return SAMPLE_EDIT_NOTHING;
		r = sampler_load(a->path, 0, v->mod_num, v->net, v->slot, 1);
		if (r == 0) v->zoom = -1;
		break;
	default:
		if (!a->path) return SAMPLE_EDIT_NOTHING;
		r = sampler_save_wav(a->path, v->mod_num, v->slot, v->net);
		break;
	}
	return r == 0 ? SAMPLE_EDIT_DONE : SAMPLE_EDIT_FAILED;
}

// A missing slot that a paste fills: one byte of the clipboard's format.
void make_paste_slot(sample_edit_view* v, const clip_info& c)
{
	// If the lock fails, no slot is made, so the caller's next sample_edit_get_target finds
	// nothing and the command returns NOTHING.
	omutex* m = lock(v, k_cmd_lock_error);
	if (!m) return;
	sampler_new_sample_slot("sample", v->mod_num, 1, c.bits, c.channels, SAMPLER_DEFAULT_RATE, v->net, v->slot);
	omutex_unlock(m);
}

void write_paint_value(sample_edit_target* t, int64_t frame, int channel, int32_t p)
{
	// Frames outside 0..L-1 are skipped. For example, p = 511 stores 127 at 8 bits, 32704 at 16
	// bits and about 0.998 as float.
	if (frame < 0 || frame >= t->L) return;
	const int64_t i = frame * t->C + channel;
	switch (t->bits) {
	case 8: ((int8_t*)t->data)[i] = (int8_t)(p >> 2); break;
	case 16: ((int16_t*)t->data)[i] = (int16_t)(p * 64); break;
	default: ((float*)t->data)[i] = (float)p / 512.0f; break;
	}
}

int32_t clamp_frame(int64_t f)
{
	return (int32_t)std::clamp<int64_t>(f, INT32_MIN, INT32_MAX);
}

}  // namespace

// The zeroed record means 0 results leave no stale pointers. L is the smaller of the header length
// and the whole frames in the data chunk. For example, 1000 header frames over 1800 bytes of
// 16-bit stereo (F = 4) gives L = 450.
int sample_edit_get_target(const sample_edit_view* v, sample_edit_target* t)
{
	memset(t, 0, sizeof(*t));
	uint8_t* h = slot_header(v);
	if (!h) return 0;
	const int n = 2 * v->slot + 2;
	uint8_t* data = (uint8_t*)tsynth_get_chunk(v->mod_num, n, v->net);
	if (!data || tsynth_get_chunk_info(v->mod_num, n, v->net, &t->data_bytes, &t->flags, &t->rate) != 0) return 0;
	switch (h[SAMPLER_S_TYPE] & SAMPLER_TYPE_FORMAT) {
	case 0x00: t->bits = 8; break;
	case 0x10: t->bits = 16; break;
	case 0x20: t->bits = 32; break;
	default: return 0;   // a format that plays nothing is not edited either
	}
	t->header = h;
	t->data = data;
	t->B = t->bits / 8;
	t->C = (h[SAMPLER_S_TYPE] & SAMPLER_TYPE_STEREO) ? 2 : 1;
	t->F = t->B * t->C;
	t->L = std::min<int64_t>(sampler_rd32(h + SAMPLER_S_LENGTH), (int64_t)(t->data_bytes / (size_t)t->F));
	t->lo = 0;
	t->hi = t->L;
	return 1;
}

void sample_edit_view_init(sample_edit_view* v, int mod_num, tsynth_net* net)
{
	memset(v, 0, sizeof(*v));
	v->mod_num = mod_num;
	v->net = net;
	v->key_width = 8;
	v->zoom = -1;
	v->fade_initial = 100;
	v->fade_final = 100;
}

int sample_editor_ctl_handler(int bar, int value, sample_edit_view* v)
{
	// The change is counted even when the call then returns -1.
	v->net->change_counter++;
	uint8_t* s = slot_header(v);
	if (!instrument(v) || !s) return -1;
	const int byte = std::clamp(value, 0, 255);
	switch (bar) {
	case 0: s[SAMPLER_S_VOLUME] = (uint8_t)std::clamp(value, 0, 64); break;
	case 1: s[SAMPLER_S_PANNING] = (uint8_t)byte; break;
	// Stored as signed bytes: a value of 100 is stored as -28, and 255 as 127.
	case 2: s[SAMPLER_S_FINETUNE] = (uint8_t)(int8_t)(byte - 128); break;
	case 3: s[SAMPLER_S_RELNOTE] = (uint8_t)(int8_t)(byte - 128); break;
	case 4: {
		omutex* m = lock(v, "sample_editor_ctl_handler: mutex lock error %d\n");
		if (!m) return -1;
		// This read-modify-write of the type byte keeps its other bits (format, stereo) and
		// replaces only the loop bits, under the mutex.
		s[SAMPLER_S_TYPE] = (uint8_t)((s[SAMPLER_S_TYPE] & ~SAMPLER_TYPE_LOOP) | std::clamp(value, 0, 2));
		omutex_unlock(m);
		break;
	}
	default: return -1;
	}
	return 0;
}

void sample_editor_keys_zoom(sample_edit_view* v, int direction)
{
	// Halving never goes below 2: 3 gives 2 and 5 gives 2. Doubling stops at 64: 31 gives 62, and
	// both 32 and 40 give 64.
	if (direction < 0) v->key_width = v->key_width > 3 ? v->key_width / 2 : 2;
	else if (direction > 0) v->key_width = v->key_width * 2 < 63 ? v->key_width * 2 : 64;
}

void sample_editor_show_page(sample_edit_view* v, int page)
{
	if (page >= 0 && page < SAMPLER_SLOTS / 16) v->first_slot = 16 * page;
}

void sample_view_zoom(sample_edit_view* v, int direction, int offset, int width)
{
	sample_edit_target t;
	// A zoom below 1 is the unfitted -1, so there is nothing to zoom from yet.
	if (!direction || v->zoom < 1 || !sample_edit_get_target(v, &t)) return;
	const int64_t z = v->zoom;
	int64_t nz = z;
	if (direction < 0) {
		// Once the view is at least as wide as the sample's L * 32 / z pixels, zooming out only
		// centres it.
		if (!((int64_t)width < t.L * 32 / z)) {
			v->centre = clamp_frame(t.L / 2);
			return;
		}
		// If rounding leaves the zoom unchanged, it doubles or halves instead: zoom 1 zoomed out
		// gives 2, and zoom 2 zoomed in gives 1.
		nz = (int64_t)((double)z * 1.5);
		if (nz == z) nz = 2 * z;
		nz = std::min<int64_t>(nz, INT32_MAX);
	} else {
		if (z < 2) return;
		nz = (int64_t)((double)z * 0.6666667);
		if (nz == z) nz = z / 2;
	}
	// The frame under offset is centre + offset * z / 32, and this keeps it fixed. For example,
	// offset 64 going from zoom 32 to 48 moves centre down by 32.
	v->centre = clamp_frame(v->centre + (int64_t)offset * (z - nz) / 32);
	v->zoom = (int32_t)nz;
}

void sample_view_zoom_in_button(sample_edit_view* v)
{
	sample_view_zoom(v, 1, 0, 1);
}

void sample_view_drag(sample_edit_view* v, int p, int what, int x, int y, int width)
{
	if (p < 0 || p > 1) return;
	v->cur_x[p] = x;
	v->cur_y[p] = y;
	// Each press or release saves both pointers, the zoom and the centre. Moves are measured from
	// that point, so the gesture restarts whenever a finger lands or lifts.
	if (what == SAMPLE_PTR_DOWN || what == SAMPLE_PTR_UP) {
		v->down[p] = what == SAMPLE_PTR_DOWN;
		v->start_zoom = v->zoom;
		v->start_centre = v->centre;
		for (int i = 0; i < 2; i++) {
			v->start_x[i] = v->cur_x[i];
			v->start_y[i] = v->cur_y[i];
		}
		return;
	}
	if (what != SAMPLE_PTR_MOVE || !v->down[p] || v->start_zoom < 1) return;
	if (v->down[0] && v->down[1]) {
		const double d0 = std::hypot((double)v->start_x[1] - v->start_x[0], (double)v->start_y[1] - v->start_y[0]);
		const double d1 = std::hypot((double)v->cur_x[1] - v->cur_x[0], (double)v->cur_y[1] - v->cur_y[0]);
		if (d0 < 1 || d1 < 1) return;
		// The zoom scales by start distance over current distance: spreading the fingers twice as
		// far apart halves the zoom, showing fewer frames per pixel.
		v->zoom = (int32_t)std::clamp(v->start_zoom * d0 / d1, 1.0, (double)INT32_MAX);
		const int64_t m0 = ((int64_t)v->start_x[0] + v->start_x[1]) / 2 - width / 2;
		const int64_t m1 = ((int64_t)v->cur_x[0] + v->cur_x[1]) / 2 - width / 2;
		// The frame under the starting midpoint is placed under the current midpoint.
		const int64_t frame = v->start_centre + m0 * v->start_zoom / 32;
		v->centre = clamp_frame(frame - m1 * v->zoom / 32);
	} else {
		// The view moves against the pointer by pixels * zoom / 32 frames.
		v->centre = clamp_frame(v->start_centre - ((int64_t)x - v->start_x[p]) * v->zoom / 32);
	}
}

void sample_view_paint(sample_edit_view* v, int cont, int x, int y, int width, int area)
{
	v->net->change_counter++;
	sample_edit_target t;
	if (!sample_edit_get_target(v, &t) || v->zoom < 1 || area <= 0) return;
	if (!cont) v->paint_channel = (t.C == 2 && y >= area / 2) ? 1 : 0;
	const int channel = std::min(v->paint_channel, t.C - 1);
	const int band = t.C == 2 ? area / 2 : area;
	const int top = channel ? area / 2 : 0;
	if (band <= 0) return;
	const int64_t f = v->centre + (int64_t)v->zoom * ((int64_t)x - width / 2) / 32;
	// Maps y from the band's top (511) to its bottom, clamped at -511. With a band of 100, y = top
	// + 50 gives -1.
	const int32_t p = (int32_t)std::clamp<int64_t>(511 - ((int64_t)y - top) * 1024 / band, -511, 511);
	if (!cont) {
		// A new stroke fills the frames one pixel covers, at least one, starting at f.
		const int64_t n = std::max(1, v->zoom / 32);
		for (int64_t g = std::max<int64_t>(f, 0); g < f + n && g < t.L; g++) write_paint_value(&t, g, channel, p);
	} else {
		const int64_t f0 = v->paint_frame, p0 = v->paint_value;
		const int64_t from = std::max<int64_t>(std::min(f0, f), 0), to = std::min(std::max(f0, f), t.L - 1);
		for (int64_t g = from; g <= to; g++) {
			// A continued stroke interpolates linearly from the last point to this one, over
			// frames limited to 0..L-1.
			const int64_t val = f == f0 ? p : p0 + (p - p0) * (g - f0) / (f - f0);
			write_paint_value(&t, g, channel, (int32_t)std::clamp<int64_t>(val, -511, 511));
		}
	}
	v->paint_frame = clamp_frame(f);
	v->paint_value = p;
}

int sample_editor_do_menu_command(int command, sample_edit_view* v, const sample_edit_answers* a)
{
	// Slot -1 would mean a whole new instrument to the slot cores.
	const bool slot_ok = v->slot >= 0 && v->slot < SAMPLER_SLOTS;
	// File commands need no target, count no change and are not locked here.
	if (command >= SAMPLE_CMD_DELETE_ALL && command <= SAMPLE_CMD_SAVE)
		return slot_ok ? file_command(command, v, a) : SAMPLE_EDIT_NOTHING;
	v->net->change_counter++;
	if (command < 0 || command >= SAMPLE_CMD_COUNT) return SAMPLE_EDIT_NOTHING;
	const bool pasting = command == SAMPLE_CMD_PASTE || command == SAMPLE_CMD_PASTE_MIX;
	clip_info clip = { false, 0, 0, 0 };
	if (pasting) clip = read_clip_info();
	sample_edit_target t;
	// A paste into an empty slot first creates one in the clipboard's format, when the clipboard
	// is valid.
	if (pasting && clip.valid && slot_ok && !sample_edit_get_target(v, &t)) make_paste_slot(v, clip);
	if (!sample_edit_get_target(v, &t)) return SAMPLE_EDIT_NOTHING;
	if (command == SAMPLE_CMD_MISC) return sample_edit_misc(v, &t, a);
	if (command == SAMPLE_CMD_EFFECTS) {
		if (!a || a->choice < 0 || a->choice > SAMPLE_CMD_CROSSFADE_LOOP - SAMPLE_CMD_SMOOTH)
			return SAMPLE_EDIT_NOTHING;
		// An effects choice maps in menu order, so choice 0 becomes SAMPLE_CMD_SMOOTH.
		command = SAMPLE_CMD_SMOOTH + a->choice;
	}
	if (command == SAMPLE_CMD_PAINT_MODE) {
		// Paint mode only toggles view state and is switched without the mutex.
		v->paint_mode = v->paint_mode ? 0 : 1;
		return SAMPLE_EDIT_DONE;
	}
	omutex* m = lock(v, k_cmd_lock_error);
	if (!m) return SAMPLE_EDIT_FAILED;
	if (command == SAMPLE_CMD_SELECT_ALL) {
		v->sel_start = 0;
		v->sel_len = (int32_t)std::min<int64_t>(t.L, INT32_MAX);
	} else if (command == SAMPLE_CMD_SELECTION) {
		select_step(v);
	}
	// Select all and Selection only reach this point and return DONE with the range set.
	set_range(v, &t, pasting);
	int r = SAMPLE_EDIT_DONE;
	switch (command) {
	case SAMPLE_CMD_CUT:
	case SAMPLE_CMD_DELETE: r = cut_or_delete(command, v, &t); break;
	case SAMPLE_CMD_COPY: r = copy_to_clipboard(&t) == 0 ? SAMPLE_EDIT_DONE : SAMPLE_EDIT_FAILED; break;
	case SAMPLE_CMD_PASTE:
	case SAMPLE_CMD_PASTE_MIX: r = paste(command, v, &t, clip); break;
	case SAMPLE_CMD_CROP: r = crop(v, &t); break;
	// With an empty selection, set_range has made the range the whole sample, so Clear silences
	// all of it.
	case SAMPLE_CMD_CLEAR: memset(t.data + t.lo * t.F, 0, (size_t)((t.hi - t.lo) * t.F)); break;
	case SAMPLE_CMD_SET_LOOP:
		set_loop(t.header, t.lo, t.hi - t.lo);
		// Sets bit 1 of the loop type only when no loop bit is set, so an existing loop type is
		// kept.
		if (!(t.header[SAMPLER_S_TYPE] & SAMPLER_TYPE_LOOP)) t.header[SAMPLER_S_TYPE] |= 1;
		break;
	default:
		if (command >= SAMPLE_CMD_SMOOTH) r = sample_edit_effect(command, v, &t, a);
		break;
	}
	omutex_unlock(m);
	return r;
}
