// A take of note recording: its start, the thread that moves the record ring into
// KALDER_REC_FILE, and its end, which reads the file back and turns it into one
// pattern per record source, injected as one undoable action.
//
// Threads: start and stop run on the main thread; the writers on the audio
// thread (and module handlers); the recording thread only reads the ring below
// the write position it has seen. `recording` goes 0 -> 1 at the start, 1 -> 2
// when the stop asks the thread to end, and back to 0 by the thread after it has
// drained the ring and closed the file.
//
// Units: record times in 1/32 lines; pattern cell fields as in engine.h.
#include "engine/record.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "engine/patterns.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include <cstdio>
#include <cstring>

const kalder_rec_source kalder_rec_sources[KALDER_REC_SOURCES] = {
	{ "Keys", { 255, 128, 128 } },
	{ "Theremin", { 128, 255, 128 } },
	{ "Ctls", { 128, 128, 255 } },
	{ "Sound2Ctl", { 255, 255, 255 } },
	{ "Ctl2Note", { 255, 194, 187 } },
	{ "Pitch Detector", { 255, 128, 64 } },
};

kalder_window_event_fn kalder_window_event_hook = nullptr;

namespace {

#define REC_MASK (KALDER_REC_BUF_SIZE - 1)
#define REC_POLL_MS 5
#define STOP_WAIT_STEPS 60   // x 50 ms for the thread to end
#define STOP_WAIT_MS 50
#define NAME_BLOCK 256       // bytes of a pattern name in the pattern set
#define PSET_PLACEMENT 16
#define PSET_RECORD 88

void window_notice(kalder_engine* e)
{
	if (e->win && kalder_window_event_hook) kalder_window_event_hook(KALDER_EVT_ENGINE_NOTICE, e);
}

// Joins a recording thread that has ended or is asked to end; one that does not
// end in time is cancelled by othread_destroy.
void join_thread(kalder_engine* e, int timeout_ms)
{
	if (othread_is_empty(&e->rec_thread)) return;
	othread_destroy(&e->rec_thread, timeout_ms);
	othread_clear(&e->rec_thread);
}

// Buffered reading of the take file.
struct take_reader
{
	int f;
	uint8_t buf[4096];
	size_t len;
	size_t pos;
};

bool read_byte(take_reader* r, uint8_t* b)
{
	if (r->pos >= r->len) {
		r->len = ofs_read(r->buf, 1, sizeof(r->buf), r->f);
		r->pos = 0;
		if (r->len == 0) return false;
	}
	*b = r->buf[r->pos++];
	return true;
}

bool read_varint(take_reader* r, uint32_t* v)
{
	uint32_t value = 0;
	for (int shift = 0; shift < 35; shift += 7) {
		uint8_t b;
		if (!read_byte(r, &b)) return false;
		value |= (uint32_t)(b & 0x7F) << shift;
		if (!(b & 0x80)) {
			*v = value;
			return true;
		}
	}
	return false;   // more than 5 bytes: not a number this format writes
}

// The cells of one source during the conversion.
struct take_buf
{
	kalder_pattern_event* cells;   // lines_cap x stride cells, line after line
	int stride;        // tracks per line in `cells`
	int tracks;        // the take's track count of the source (records must stay below)
	int lines;         // lines in use
	int lines_cap;
	int used;          // tracks the records reached (at least 1)
	int first_line;    // song line of the pattern's first line
};

kalder_pattern_event* cell_at(take_buf* b, int track, int line)
{
	return &b->cells[(size_t)line * (size_t)b->stride + (size_t)track];
}

// Makes line p exist. False when the pattern cannot grow that far.
bool grow_to(take_buf* b, int p)
{
	if (p < b->lines) return true;
	if (p >= KALDER_MAX_LINES) return false;
	if (p >= b->lines_cap) {
		int64_t cap = (int64_t)b->lines_cap * 2;
		if (cap < p + 1) cap = p + 1;
		if (cap > KALDER_MAX_LINES) cap = KALDER_MAX_LINES;
		void* grown = omem_resize2(b->cells, (size_t)cap * (size_t)b->stride * sizeof(kalder_pattern_event));
		if (!grown) return false;
		b->cells = (kalder_pattern_event*)grown;
		b->lines_cap = (int)cap;
	}
	b->lines = p + 1;
	return true;
}

int floor_div(int64_t a, int64_t b)
{
	int64_t q = a / b;
	if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
	return (int)q;
}

struct take
{
	kalder_engine* e;
	take_buf bufs[KALDER_REC_SOURCES];
	bool note_q;
	bool ctl_q;
};

void put_note_on(take* tk, take_buf* b, int p, int f, uint8_t note, uint8_t vel, uint32_t module, uint32_t track)
{
	if (tk->note_q && f >= 16) p++;
	if (p < 0 || !grow_to(b, p)) return;
	kalder_pattern_event c;
	memset(&c, 0, sizeof(c));
	c.note = (uint8_t)(note + 1);
	int v = vel + 1;
	c.velocity = (uint8_t)(v == 129 ? 0 : v);
	c.module = (uint16_t)(module + 1);
	if (!tk->note_q && f) c.ctl_effect = (uint16_t)(0x40 + f);
	*cell_at(b, (int)track, p) = c;
}

void put_note_off(take* tk, take_buf* b, int p, int f, uint32_t track)
{
	if (p < 0 || p >= b->lines) return;
	kalder_pattern_event* c = cell_at(b, (int)track, p);
	if (c->note == 0) {
		c->note = 128;
		c->ctl_effect = (!tk->note_q && f) ? (uint16_t)(0x40 + f) : 0;
		c->value = 0;
	} else if (p + 1 < b->lines) {
		kalder_pattern_event* n = cell_at(b, (int)track, p + 1);
		n->note = 128;
		n->ctl_effect = 0;
		n->value = 0;
	}
}

void put_pitch(int source, bool glide, take_buf* b, int p, uint32_t pitch, uint8_t vel, uint32_t module,
	uint32_t track)
{
	if (p < 0 || p >= b->lines) return;
	kalder_pattern_event* c = cell_at(b, (int)track, p);
	bool set_glide = false;
	if (!glide) {
		c->ctl_effect = 0;
	} else if (c->note == 0 || c->ctl_effect != 0) {
		c->ctl_effect = 0x0003;
		set_glide = true;
	}
	c->note = 133;
	c->module = (uint16_t)(module + 1);
	c->velocity = (uint8_t)(vel + 1);
	c->value = (uint16_t)pitch;
	if (source != KALDER_REC_SOURCE_THEREMIN && (pitch & 0xFF) == 0) {
		c->note = (uint8_t)((floor_div(30720 - (int64_t)(int32_t)pitch, 256) + 1) & 0x7F);
		c->value = set_glide ? 0x100 : 0;
	}
}

int put_ctl(take* tk, take_buf* b, int p, int f, uint32_t ctl, uint32_t value, uint32_t module)
{
	if (tk->ctl_q && f >= 16) p++;
	if (p < 0 || !grow_to(b, p)) return -1;
	uint16_t mod = (uint16_t)(module + 1);
	uint16_t ce = (uint16_t)(((ctl + 1) & 0xFF) << 8);
	if (!tk->ctl_q && f) ce |= (uint16_t)(0x40 + f);
	int track = -1;
	for (int t = 0; t < b->tracks && track < 0; t++) {
		const kalder_pattern_event* c = cell_at(b, t, p);
		if (c->module == 0) track = t;
		else if (c->module == mod && (tk->ctl_q ? (c->ctl_effect >> 8) == (ce >> 8) : c->ctl_effect == ce)) track = t;
	}
	if (track < 0) track = ((pseudo_random() & 0x3FF) * (b->tracks - 1)) / 0x3FF;
	kalder_pattern_event* c = cell_at(b, track, p);
	c->module = mod;
	c->ctl_effect = ce;
	c->value = (uint16_t)value;
	return track;
}

// Reads every record of the file into the source buffers. Stops at the end of
// the file, at a record cut short there, and at a code it does not know.
void read_records(take_reader* r, take* tk)
{
	kalder_engine* e = tk->e;
	uint32_t t = (uint32_t)e->rec_start_time;
	for (;;) {
		uint32_t diff;
		uint8_t code;
		if (!read_varint(r, &diff) || !read_byte(r, &code)) return;
		t += diff;
		int source = code >> 3, kind = code & 7;
		if (source >= KALDER_REC_SOURCES || kind > KALDER_REC_CTL) return;
		uint32_t a = 0, module = 0, track = 0, value = 0;
		uint8_t b0 = 0, b1 = 0;
		switch (kind) {
		case KALDER_REC_NOTE_ON:
			if (!read_byte(r, &b0) || !read_byte(r, &b1) || !read_varint(r, &module) || !read_varint(r, &track)) return;
			break;
		case KALDER_REC_NOTE_OFF:
			if (!read_varint(r, &track)) return;
			break;
		case KALDER_REC_PITCH:
		case KALDER_REC_GLIDE:
			if (!read_varint(r, &a) || !read_byte(r, &b1) || !read_varint(r, &module) || !read_varint(r, &track)) return;
			break;
		default:
			if (!read_varint(r, &a) || !read_varint(r, &value) || !read_varint(r, &module)) return;
			break;
		}
		take_buf* b = &tk->bufs[source];
		if (!b->cells) continue;
		int line = (int)((int32_t)t >> 5);   // floor(t / 32)
		int f = (int)(t & 31);
		int p = (int)((int64_t)line - b->first_line);
		if (kind == KALDER_REC_CTL) {
			if (b->tracks <= 0) continue;
			int chosen = put_ctl(tk, b, p, f, a, value, module);
			if (chosen + 1 > b->used) b->used = chosen + 1;
			continue;
		}
		if (track >= (uint32_t)b->tracks) continue;
		if ((int)track + 1 > b->used) b->used = (int)track + 1;
		switch (kind) {
		case KALDER_REC_NOTE_ON: put_note_on(tk, b, p, f, b0, b1, module, track); break;
		case KALDER_REC_NOTE_OFF: put_note_off(tk, b, p, f, track); break;
		default: put_pitch(source, kind == KALDER_REC_GLIDE, b, p, a, b1, module, track); break;
		}
	}
}

// Drops the tracks no record reached, and the repeated whole notes that a glide
// to the same note left under each other.
void finish_buffer(take_buf* b)
{
	int tracks = b->used < KALDER_MAX_TRACKS ? b->used : KALDER_MAX_TRACKS;
	if (tracks > b->stride) tracks = b->stride;
	if (tracks < b->stride) {
		for (int l = 0; l < b->lines; l++)
			memmove(&b->cells[(size_t)l * tracks], &b->cells[(size_t)l * b->stride], (size_t)tracks * sizeof(kalder_pattern_event));
		b->stride = tracks;
		void* shrunk = omem_resize(b->cells, (size_t)b->lines * (size_t)tracks * sizeof(kalder_pattern_event));
		if (shrunk) b->cells = (kalder_pattern_event*)shrunk;
	}
	b->used = tracks;
	// Bottom up, so that each cell is compared with the cell above as recorded.
	for (int t = 0; t < tracks; t++) {
		for (int l = b->lines - 1; l >= 1; l--) {
			kalder_pattern_event* c = cell_at(b, t, l);
			const kalder_pattern_event* above = cell_at(b, t, l - 1);
			if (c->note >= 1 && c->note <= 127 && c->note == above->note && c->module == above->module &&
				(c->ctl_effect & 0xFF) == 3) {
				uint8_t vel = c->velocity;
				memset(c, 0, sizeof(*c));
				c->velocity = vel;
			}
		}
	}
}

// The pattern's name: the source, and the module (and controller) when the
// whole pattern plays only that one.
void pattern_name(int source, const take_buf* b, kalder_engine* e, char* name)
{
	const char* src = kalder_rec_sources[source].name;
	snprintf(name, NAME_BLOCK, "%s", src);
	int module = -1, ctl = -1;
	bool one_module = true, one_ctl = true;
	for (int l = 0; l < b->lines; l++) {
		for (int t = 0; t < b->stride; t++) {
			const kalder_pattern_event* c = &b->cells[(size_t)l * b->stride + t];
			if (c->module) {
				if (module < 0) module = c->module;
				else if (module != c->module) one_module = false;
			}
			int cc = c->ctl_effect >> 8;
			if (cc) {
				if (ctl < 0) ctl = cc;
				else if (ctl != cc) one_ctl = false;
			}
		}
	}
	if (module < 0 || !one_module) return;
	int m = module - 1;
	if (!tsynth_module_used(m, e->net)) return;
	const tsynth_module* mod = &e->net->mods[m];
	if (ctl > 0 && one_ctl && (uint32_t)(ctl - 1) < mod->ctls_num && mod->ctls[ctl - 1].name)
		snprintf(name, NAME_BLOCK, "%s: %X.%s.%s", src, (unsigned)m, mod->name, mod->ctls[ctl - 1].name);
	else
		snprintf(name, NAME_BLOCK, "%s: %X.%s", src, (unsigned)m, mod->name);
}

// The lowest free timeline row under the patterns that overlap the take's lines.
int32_t free_row(const take* tk)
{
	kalder_engine* e = tk->e;
	int64_t first = INT64_MAX, end = INT64_MIN;
	for (int s = 0; s < KALDER_REC_SOURCES; s++) {
		const take_buf* b = &tk->bufs[s];
		if (!b->cells) continue;
		if (b->first_line < first) first = b->first_line;
		if ((int64_t)b->first_line + b->lines > end) end = (int64_t)b->first_line + b->lines;
	}
	int64_t y = 0;
	for (int s = 0; s < e->pats_num; s++) {
		const kalder_pattern* p = kalder_get_pattern(s, e);
		if (!p) continue;
		const kalder_pattern_info* info = &e->pats_info[s];
		if (info->x < end && (int64_t)info->x + p->lines >= first && (int64_t)info->y + p->ysize > y)
			y = (int64_t)info->y + p->ysize;
	}
	return (int32_t)(y > INT32_MAX ? INT32_MAX : y);
}

void put_i32(uint8_t* p, size_t index, int32_t v)
{
	memcpy(p + index * 4, &v, 4);
}

// Builds the pattern set of kind 22 and adds it to the journal. The buffers stay
// the caller's.
void inject(take* tk)
{
	kalder_engine* e = tk->e;
	int n = 0;
	size_t cell_bytes = 0;
	for (int s = 0; s < KALDER_REC_SOURCES; s++) {
		const take_buf* b = &tk->bufs[s];
		if (!b->cells) continue;
		n++;
		cell_bytes += (size_t)b->lines * (size_t)b->stride * sizeof(kalder_pattern_event);
	}
	if (n == 0) return;
	size_t size = (size_t)n * (4 + PSET_PLACEMENT + PSET_RECORD + NAME_BLOCK) + cell_bytes;
	uint8_t* set = (uint8_t*)omem_znew(size, "kalder_record_stop");
	if (!set) {
		olog_message("Can't allocate %zu bytes for the patterns\n", size);
		olog_message(">> %d %d %zu \n", n, n, cell_bytes);
		for (int s = 0; s < KALDER_REC_SOURCES; s++) {
			const take_buf* b = &tk->bufs[s];
			if (!b->cells) continue;
			char name[NAME_BLOCK];
			pattern_name(s, b, e, name);
			olog_message(">> %d: %zu %zu \n", s, (size_t)b->lines * (size_t)b->stride * sizeof(kalder_pattern_event),
				strlen(name));
		}
		return;
	}
	int32_t y0 = free_row(tk);
	uint8_t* placement = set + (size_t)n * 4;
	uint8_t* records = placement + (size_t)n * PSET_PLACEMENT;
	uint8_t* data = records + (size_t)n * PSET_RECORD;
	int k = 0;
	for (int s = 0; s < KALDER_REC_SOURCES; s++) {
		const take_buf* b = &tk->bufs[s];
		if (!b->cells) continue;
		uint8_t* pl = placement + (size_t)k * PSET_PLACEMENT;
		put_i32(pl, 2, b->first_line);
		put_i32(pl, 3, (int32_t)((int64_t)y0 + 32 * k > INT32_MAX ? INT32_MAX : y0 + 32 * k));

		uint8_t* r = records + (size_t)k * PSET_RECORD;
		uint64_t cells = (uint64_t)b->lines * (uint64_t)b->stride * sizeof(kalder_pattern_event);
		uint64_t name_size = NAME_BLOCK;
		memcpy(r, &cells, 8);
		put_i32(r, 2, b->stride);
		put_i32(r, 3, b->lines);
		put_i32(r, 4, 0);
		put_i32(r, 5, b->stride);
		put_i32(r, 6, b->lines);
		put_i32(r, 7, 32);
		put_i32(r, 8, KALDER_PATTERN_FLAG_NO_ICON);
		memcpy(r + 40, &name_size, 8);
		uint16_t icon[16];
		kalder_make_pattern_icon(icon, otime_ms());
		memcpy(r + 48, icon, 32);
		memcpy(r + 83, kalder_rec_sources[s].color, 3);

		memcpy(data, b->cells, (size_t)cells);
		data += cells;
		pattern_name(s, b, e, (char*)data);
		data += NAME_BLOCK;
		k++;
	}
	undo_action a;
	memset(&a, 0, sizeof(a));
	a.type = KALDER_ACTION_INJECT_PATTERNS;
	a.par0 = n;
	a.par1 = n;
	// Where the editor goes back to after an undo or a redo of the take.
	a.par2 = e->cur_pattern;
	a.data = set;
	undo_add_action(&a, &e->undo);   // owns the set from here, also when it fails
	undo_next_level(&e->undo);
}

void convert(int f, kalder_engine* e)
{
	take tk;
	memset(&tk, 0, sizeof(tk));
	tk.e = e;
	tk.note_q = e->rec_note_q;
	tk.ctl_q = e->rec_ctl_q;
	bool extend = oprofile_get_str_value("rec_no_pat_extend", nullptr, nullptr) == nullptr;
	int grid = e->tgrid * 8;   // lines of the block a take starts on
	for (int s = 0; s < KALDER_REC_SOURCES; s++) {
		if (e->rec_lines[s] < 1) continue;
		take_buf* b = &tk.bufs[s];
		int64_t first = e->rec_first_line[s];
		int64_t lines = e->rec_lines[s];
		if (extend && grid > 0) {
			int64_t rem = ((first % grid) + grid) % grid;
			first -= rem;
			lines += rem;
		}
		if (lines > KALDER_MAX_LINES) lines = KALDER_MAX_LINES;
		int tracks = e->rec_tracks[s];
		b->tracks = tracks < 0 ? 0 : tracks > KALDER_MAX_TRACKS ? KALDER_MAX_TRACKS : tracks;
		b->stride = b->tracks > 0 ? b->tracks : 1;
		b->first_line = (int)first;
		b->lines = (int)lines;
		b->lines_cap = (int)lines;
		b->used = 1;
		b->cells = (kalder_pattern_event*)omem_znew((size_t)lines * (size_t)b->stride * sizeof(kalder_pattern_event),
			"kalder_record_new_pattern");
		if (b->cells) olog_message("%s: %d tracks; %d lines.\n", kalder_rec_sources[s].name, e->rec_tracks[s], (int)lines);
	}

	take_reader* r = (take_reader*)omem_new(sizeof(take_reader), "kalder_record_stop");
	if (r) {
		r->f = f;
		r->len = r->pos = 0;
		read_records(r, &tk);
		omem_free(r);
	}
	ofs_close(f);
	ofs_remove_file(KALDER_REC_FILE);

	for (int s = 0; s < KALDER_REC_SOURCES; s++)
		if (tk.bufs[s].cells) finish_buffer(&tk.bufs[s]);
	inject(&tk);
	for (int s = 0; s < KALDER_REC_SOURCES; s++) omem_free(tk.bufs[s].cells);
}

}

void kalder_record_start(kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !e->rec_buf || kalder_shared(e->recording).load(std::memory_order_acquire) != 0) return;
	join_thread(e, OTIMEOUT_INFINITE);   // a thread that ended on its own (no file)
	if (e->live_events) e->live_events->last_rec_line = -999999;
	kalder_shared(e->rec_wp).store(0, std::memory_order_relaxed);
	kalder_shared(e->rec_rp).store(0, std::memory_order_relaxed);
	e->rec_first = 1;
	e->rec_counter++;
	e->metronome = oprofile_get_int_value("metronome", 0, nullptr) * 256 / 100;
	e->rec_note_q = oprofile_get_str_value("rec_note_q", nullptr, nullptr) ? 1 : 0;
	e->rec_ctl_q = oprofile_get_str_value("rec_ctl_q", nullptr, nullptr) ? 1 : 0;
	memset(e->rec_tracks, 0, sizeof(e->rec_tracks));
	memset(e->rec_first_line, 0, sizeof(e->rec_first_line));
	memset(e->rec_lines, 0, sizeof(e->rec_lines));
	memset(e->rec_seen, 0, sizeof(e->rec_seen));
	// Writers read the fields above once they see `recording` set.
	kalder_shared(e->recording).store(1, std::memory_order_release);
	if (othread_create(&e->rec_thread, kalder_record_thread, e, 0) != 0) {
		othread_clear(&e->rec_thread);
		kalder_shared(e->recording).store(0, std::memory_order_release);
		return;
	}
	kalder_play(0, 0, -1, e);
	window_notice(e);
}

void kalder_record_thread(void* engine)
{
	kalder_engine* e = (kalder_engine*)engine;
	olog_message("Kalder record thread begin ...\n");
	ofs_remove_file(KALDER_REC_FILE);
	int f = 0;
	for (;;) {
		// The stop request is read before the write position, so the bytes
		// written before the request are still taken.
		bool stop = kalder_shared(e->recording).load(std::memory_order_acquire) == 2;
		int wp = kalder_shared(e->rec_wp).load(std::memory_order_acquire) & REC_MASK;
		int rp = kalder_shared(e->rec_rp).load(std::memory_order_relaxed) & REC_MASK;
		if (rp != wp) {
			if (!f) {
				// Exclusive creation: a name planted in the meantime is not followed.
				f = ofs_open(KALDER_REC_FILE, "wbx");
				if (!f) {
					olog_message("Record error. Can't open file %s\n", KALDER_REC_FILE);
					break;
				}
			}
			int n = (wp - rp) & REC_MASK;
			int first = n < KALDER_REC_BUF_SIZE - rp ? n : KALDER_REC_BUF_SIZE - rp;
			ofs_write(e->rec_buf + rp, 1, (size_t)first, f);
			rp = (rp + first) & REC_MASK;
			kalder_shared(e->rec_rp).store(rp, std::memory_order_release);
			if (n > first) {
				ofs_write(e->rec_buf, 1, (size_t)(n - first), f);
				kalder_shared(e->rec_rp).store((rp + n - first) & REC_MASK, std::memory_order_release);
			}
			continue;
		}
		if (stop) break;
		otime_sleep(REC_POLL_MS);
	}
	if (f) ofs_close(f);
	kalder_shared(e->recording).store(0, std::memory_order_release);
	olog_message("Kalder record thread end.\n");
}

void kalder_record_stop(int discard, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e) return;
	if (kalder_shared(e->recording).load(std::memory_order_acquire) == 0) {
		join_thread(e, OTIMEOUT_INFINITE);
		window_notice(e);
		return;
	}
	kalder_shared(e->recording).store(2, std::memory_order_release);
	for (int i = 0; i < STOP_WAIT_STEPS && kalder_shared(e->recording).load(std::memory_order_acquire) != 0; i++)
		otime_sleep(STOP_WAIT_MS);
	// Ended (it cleared `recording` as its last step), or given up after the wait.
	join_thread(e, STOP_WAIT_MS);
	kalder_shared(e->recording).store(0, std::memory_order_release);

	bool busy = e->undo.status != UNDO_STATUS_IDLE;
	if (busy) {
		olog_message("Can't process the result of recording, because the UNDO/REDO is currently being processed.\n");
		ofs_remove_file(KALDER_REC_FILE);
	}
	if (discard) ofs_remove_file(KALDER_REC_FILE);
	int f = ofs_open(KALDER_REC_FILE, "rb");
	if (!f) {
		if (!busy) olog_message("%s not found.\n", KALDER_REC_FILE);
		window_notice(e);
		return;
	}
	convert(f, e);
	window_notice(e);
}
