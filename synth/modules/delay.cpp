// Delay: a stereo (or mono) delay line with feedback, phase inversion, dry and
// wet levels, and a delay time in seconds, Hz or song ticks and lines (times a
// multiplier, up to one minute). Notes sent to it come out on its output links
// after the left delay time, quieter by its levels and repeated by the
// feedback like the sound.
#include "synth/modules/modules.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "synth/strings.h"
#include "synth/line_pair.h"
#include "synth/worker.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

enum {
	D_DRY, D_WET, D_DELAY_L, D_DELAY_R, D_VOLUME_L, D_VOLUME_R, D_CHANNELS, D_INVERSE, D_UNIT, D_MULTIPLIER,
	D_FEEDBACK, D_CTLS
};

#define DELAY_RING_MAX 65536   // entries; a full ring sends note-offs at once
#define DELAY_REPEATS_PER_PIECE 1024

// A delayed event: the event as received (id hashed, offset = time stamp on
// the frame clock) and its level, 256 at the first delivery.
struct delay_entry
{
	tsynth_event ev;
	uint16_t level;
	uint8_t unused[6];
};
static_assert(sizeof(delay_entry) == 32, "a delayed event is 32 bytes");

struct delay_data
{
	// Controller values, in controller order.
	int32_t dry;          // 0..512, 256 = unity
	int32_t wet;          // 0..512
	int32_t delay_l;      // in the delay unit
	int32_t delay_r;
	int32_t volume_l;     // 0..256
	int32_t volume_r;
	int32_t channels;     // 0 stereo, 1 mono
	int32_t inverse;
	int32_t unit;         // 0..9
	int32_t multiplier;   // 1..15
	int32_t feedback;     // 0..32768 = 1.0
	int32_t len[2];       // frames, 1 .. buf_len
	int32_t buf_len;      // frames allocated in each line
	float* buf[2];
	int32_t wpos;
	uint8_t clean;
	delay_entry* ring;
	int32_t ring_cap;     // power of two
	int32_t ring_w, ring_r;
	int32_t silent;       // frames since the input fell silent
	int64_t clock;        // frames since creation or clean; stamps keep its low 32 bits
	int32_t tick_len;     // frames per tick x 256
	uint8_t tpl;
	int32_t changed;      // bit 0 channels, bit 1 lengths
	uint8_t alloc_failed; // logged once
	// Longer lines for a live render are made by the shared worker: the render
	// asks (WANTED, with line_want), the worker makes them (READY, new_buf), the
	// render installs them and hands the old ones back (RETIRED, old_buf), the
	// worker frees those (IDLE). Each side touches the fields only in its states.
	tsynth_job job;
	int32_t line_state;   // atomic: LINES_
	int32_t line_want;    // frames
	float* new_buf[2];
	int32_t new_len;
	float* old_buf[2];
	int32_t line_have;    // frames of the lines when the worker was asked
	int64_t charged;      // atomic: bytes counted against the project's budget
};

enum { LINES_IDLE, LINES_WANTED, LINES_READY, LINES_RETIRED, LINES_FAILED };

namespace {

const int g_unit_max[10] = { 256, 4000, 8192, 256, 256, 256, 256, 32768, 32768, 32768 };

int32_t hash_id(int m, int32_t id)
{
	const uint32_t um = (uint32_t)m;
	return (int32_t)(((um << ((um & 3) + 26)) ^ ((um & 15) << 12)) ^ ((uint32_t)id + um * 32));
}

bool bypassed(const tsynth_module* m)
{
	return (m->flags & TSYNTH_FLAG_BYPASS) && !(m->flags & TSYNTH_FLAG_IGNORE_MSB);
}

void update_limits(int mod_num, delay_data* d, tsynth_net* net)
{
	if (net->host_value <= 0x01090201) return;
	const int max = g_unit_max[d->unit < 0 ? 0 : d->unit > 9 ? 9 : d->unit];
	tsynth_module* m = &net->mods[mod_num];
	for (int c = D_DELAY_L; c <= D_DELAY_R; c++) {
		if ((uint32_t)c >= m->ctls_num) continue;
		if (m->ctls[c].max == max && m->ctls[c].normal_value == max) continue;
		tsynth_change_ctl_limits(mod_num, c, -1, max, max, net);
		m = &net->mods[mod_num];
		m->layout_counter++;
	}
}

const char ALLOC_FAILURE[] = "Delay: not enough memory; the delay or the event queue stays shorter\n";

void log_alloc_failure(delay_data* d)
{
	if (d->alloc_failed) return;
	d->alloc_failed = 1;
	olog_message("%s", ALLOC_FAILURE);
}

std::atomic_ref<int32_t> line_state(delay_data* d)
{
	return std::atomic_ref<int32_t>(d->line_state);
}

// What the loop feeds back: unchanged up to full scale, above that bent softly
// toward twice full scale, so a loop at full Feedback fed by a steady sound in
// step with its delay stays bounded while the input itself passes untouched.
inline float limit_loop(float x)
{
	const float a = fabsf(x);
	if (a <= 1.0f) return x;
	const float y = 1.0f + tanhf(a - 1.0f);
	return x < 0 ? -y : y;
}

// Frames of delay for a controller value, before the multiplier.
int64_t unit_frames(const delay_data* d, int64_t v, int64_t rate)
{
	switch (d->unit) {
	case 0: return v * (rate / 64) / 256;
	case 1: return v * rate / 1000;
	case 2: return v ? rate / v : rate;
	case 3: return (int64_t)d->tick_len * v / 256;
	case 4:
	case 5:
	case 6: return ((int64_t)d->tpl * d->tick_len * v / 256) / (d->unit - 3);
	case 7: return v * rate / 44100;
	case 8: return v * rate / 48000;
	default: return v;
	}
}

int64_t length_cap(const tsynth_net* net, int64_t rate)
{
	return net->host_value < 0x02000000 ? rate * 4 : rate * 60;
}

// The line length made for the current unit: the longest delay it reaches
// with any value of the length controllers and the multiplier, at least four
// seconds. A minute's lines for every Delay would take 23 MB each at 48 kHz;
// this way only a unit that can ask for a minute (ms) takes it. The unit and the
// tempo are the only things that can ask for more while sound plays; then the
// lines grow as in grow_lines.
int64_t reserve_frames(const delay_data* d, const tsynth_net* net)
{
	const int64_t rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	const int64_t cap = length_cap(net, rate);
	if (rate * 4 >= cap) return cap;
	const int unit = d->unit < 0 ? 0 : d->unit > 9 ? 9 : d->unit;
	const int64_t longest = unit == 2 ? rate : unit_frames(d, g_unit_max[unit], rate);
	return std::clamp(longest * 15, rate * 4, cap);
}

// Puts lines of `len` zeroed frames in place of the current ones, keeping what
// they hold: the old ring is laid out oldest first at the start of the new one,
// with the write position after it, so every delay up to the old length reads
// the same frames as before. The old lines are left in old_buf.
void install_lines(delay_data* d, float* const nb[2], int32_t len)
{
	const int32_t o = d->buf_len, w = d->wpos;
	for (int c = 0; c < 2; c++) {
		float* b = d->buf[c];
		if (b && o > 0) {
			memcpy(nb[c], b + w, (size_t)(o - w) * sizeof(float));
			memcpy(nb[c] + (o - w), b, (size_t)w * sizeof(float));
		}
		d->old_buf[c] = b;
		d->buf[c] = nb[c];
	}
	d->wpos = o > 0 && o < len && d->buf[0] ? o : 0;
	d->buf_len = len;
	d->changed |= 2;   // a length held at the old lines may now be whole
}

// Makes and installs lines of `want` frames at once; only where allocating is
// allowed (INIT, SETUP_FINISHED, an offline render).
void grow_lines_now(delay_data* d, int64_t want)
{
	float* nb[2] = {};
	if (!tsynth_lines_grow(nb, false, d->buf_len, want, &d->charged, &d->alloc_failed, ALLOC_FAILURE)) return;
	install_lines(d, nb, (int32_t)want);
	for (int c = 0; c < 2; c++) d->old_buf[c] = (float*)omem_free(d->old_buf[c]);
}

void reserve_lines(delay_data* d, const tsynth_net* net)
{
	const int64_t want = reserve_frames(d, net);
	if (want <= d->buf_len && d->buf[0] && d->buf[1]) return;
	grow_lines_now(d, want);
}

// The worker's side of growing the lines (see delay_data).
void lines_job(void* user)
{
	delay_data* d = (delay_data*)user;
	const int32_t st = line_state(d).load(std::memory_order_acquire);
	if (st == LINES_WANTED) {
		const int32_t want = d->line_want;
		if (!tsynth_lines_grow(d->new_buf, false, d->line_have, want, &d->charged, &d->alloc_failed, ALLOC_FAILURE)) {
			line_state(d).store(LINES_FAILED, std::memory_order_release);
			return;
		}
		d->new_len = want;
		line_state(d).store(LINES_READY, std::memory_order_release);
	} else if (st == LINES_RETIRED) {
		for (int c = 0; c < 2; c++) d->old_buf[c] = (float*)omem_free(d->old_buf[c]);
		line_state(d).store(LINES_IDLE, std::memory_order_release);
	}
}

// Render side: installs lines the worker made.
void take_ready_lines(delay_data* d)
{
	if (line_state(d).load(std::memory_order_acquire) != LINES_READY) return;
	if (d->new_len > d->buf_len) {
		install_lines(d, d->new_buf, d->new_len);
	} else {
		// Set-up grew the lines meanwhile: the worker's go back.
		for (int c = 0; c < 2; c++) d->old_buf[c] = d->new_buf[c];
	}
	d->new_buf[0] = d->new_buf[1] = nullptr;
	line_state(d).store(LINES_RETIRED, std::memory_order_release);
	tsynth_job_post(&d->job);
}

// A delay longer than the lines: an offline render (export, render to a file)
// grows them at once, so it is exact; a live one asks the worker for lines
// long enough for any value of the unit and plays at the lines' length until
// they are installed, a few pieces later.
void grow_lines(delay_data* d, int64_t need, const tsynth_net* net)
{
	const int64_t want = std::max(need, reserve_frames(d, net));
	if (std::atomic_ref<uint8_t>(const_cast<uint8_t&>(net->offline)).load(std::memory_order_relaxed)) {
		grow_lines_now(d, want);
		return;
	}
	if (line_state(d).load(std::memory_order_acquire) != LINES_IDLE) return;
	d->line_want = (int32_t)want;
	d->line_have = d->buf_len;
	line_state(d).store(LINES_WANTED, std::memory_order_release);
	tsynth_job_post(&d->job);
}

void apply_lengths(delay_data* d, tsynth_net* net)
{
	const int64_t rate = net->sampling_freq > 0 ? net->sampling_freq : 44100;
	const int64_t cap = length_cap(net, rate);
	int64_t l[2];
	for (int c = 0; c < 2; c++) {
		l[c] = unit_frames(d, c ? d->delay_r : d->delay_l, rate) * d->multiplier;
		if (l[c] <= 0) l[c] = 1;
		if (l[c] > cap) l[c] = cap;
	}
	const int64_t need = std::max(l[0], l[1]);
	if (need > d->buf_len) grow_lines(d, need, net);
	for (int c = 0; c < 2; c++) d->len[c] = (int32_t)(l[c] > d->buf_len ? d->buf_len : l[c]);
	// Still short: the lengths are applied again once the lines are in.
	if (need > d->buf_len) d->changed |= 2;
	if (d->buf_len > 0 && d->wpos >= d->buf_len) d->wpos = 0;
}

void apply_changes(int mod_num, delay_data* d, tsynth_net* net)
{
	if (d->changed & 1) {
		const int chans = d->channels ? 1 : 2;
		if (tsynth_get_number_of_outputs(mod_num, net) != chans) tsynth_set_number_of_outputs(chans, mod_num, net);
		if (tsynth_get_number_of_inputs(mod_num, net) != chans) tsynth_set_number_of_inputs(chans, mod_num, net);
	}
	const int32_t lengths = d->changed & 2;
	d->changed = 0;
	if (lengths) apply_lengths(d, net);
}

int ring_count(const delay_data* d)
{
	return (d->ring_w - d->ring_r) & (d->ring_cap - 1);
}

void grow_ring(delay_data* d)
{
	const int64_t cap = (int64_t)d->ring_cap * 4;
	if (cap > DELAY_RING_MAX) return;
	delay_entry* r = (delay_entry*)omem_new((size_t)cap * sizeof(delay_entry), "add_event");
	if (!r) {
		log_alloc_failure(d);
		return;
	}
	int n = 0;
	for (int i = d->ring_r; i != d->ring_w; i = (i + 1) & (d->ring_cap - 1)) r[n++] = d->ring[i];
	omem_free(d->ring);
	d->ring = r;
	d->ring_cap = (int32_t)cap;
	d->ring_r = 0;
	d->ring_w = n;
}

// `ev` has its id hashed already.
void add_event(int mod_num, delay_data* d, const tsynth_event* ev, int level, int64_t time, tsynth_net* net)
{
	if (!d->ring) return;
	if (ring_count(d) >= d->ring_cap - 1) {
		// Full and not growable: a note must not be left hanging.
		if (ev->command == TSYNTH_CMD_NOTE_OFF || ev->command == TSYNTH_CMD_ALL_NOTES_OFF) {
			tsynth_event e = *ev;
			e.offset = 0;
			tsynth_add_event_to_outputs(&net->mods[mod_num], &e, net);
		}
		return;
	}
	delay_entry* e = &d->ring[d->ring_w];
	e->ev = *ev;
	e->ev.offset = (int32_t)(uint32_t)time;   // low bits: compared by difference
	e->level = (uint16_t)level;
	d->ring_w = (d->ring_w + 1) & (d->ring_cap - 1);
	if (ring_count(d) == d->ring_cap - 1) grow_ring(d);
}

void deliver(int mod_num, delay_data* d, const delay_entry* e, int offset, tsynth_net* net)
{
	const tsynth_module* m = &net->mods[mod_num];
	const uint32_t cmd = e->ev.command;
	const bool velocity = cmd == TSYNTH_CMD_NOTE_ON || cmd == TSYNTH_CMD_SET_PITCH || cmd == TSYNTH_CMD_SET_VELOCITY ||
		cmd == TSYNTH_CMD_NOTE_OFF;
	int vel = e->ev.velocity;
	if (velocity) {
		int64_t w = (int64_t)e->level * e->ev.velocity;
		if (net->host_value > 0x01FFFFFF) {
			w = w * ((int64_t)d->wet * d->volume_l / 256);
			vel = w > 0x100FFFF ? 256 : (int)(w / 65536);
		} else {
			vel = (int)(w / 256);
		}
	}
	for (int i = 0; i < m->output_links_num; i++) {
		const int dst = net->mods[mod_num].output_links[i];
		if (!tsynth_module_used(dst, net)) continue;
		tsynth_event ev = e->ev;
		ev.offset = offset;
		if (cmd == TSYNTH_CMD_NOTE_ON || cmd == TSYNTH_CMD_SET_PITCH)
			ev.pitch = e->ev.pitch - net->mods[dst].finetune - net->mods[dst].relative_note * 256;
		if (velocity) ev.velocity = (int16_t)vel;
		tsynth_add_event(dst, &ev, net);
	}
}

void deliver_due(int mod_num, delay_data* d, int64_t start, tsynth_net* net)
{
	const tsynth_module* m = &net->mods[mod_num];
	if ((m->flags & TSYNTH_FLAG_MUTE) && !(m->flags & TSYNTH_FLAG_IGNORE_MSB)) {
		d->ring_r = d->ring_w;
		return;
	}
	const int off = m->offset;
	// A repeat may fall due again in the same piece (a delay shorter than the
	// piece); the bound keeps endless feedback with a tiny delay from holding
	// up the render: what is left waits for the next piece.
	for (int left = ring_count(d) + DELAY_REPEATS_PER_PIECE; left > 0 && d->ring_r != d->ring_w; left--) {
		delay_entry e = d->ring[d->ring_r];
		// Time stamps hold the clock's low 32 bits: differences are exact while
		// they stay below 2^31 frames, far beyond the longest delay.
		const uint32_t due = (uint32_t)e.ev.offset + (uint32_t)d->len[0];
		if ((int32_t)((uint32_t)d->clock - due) <= 0) break;
		const int32_t late = (int32_t)(due - (uint32_t)start);
		const int32_t rel = late > 0 ? late : 0;
		deliver(mod_num, d, &e, rel + off, net);
		d->ring_r = (d->ring_r + 1) & (d->ring_cap - 1);
		if (d->feedback != 0 && e.level != 0 && e.ev.command != TSYNTH_CMD_SAMPLE_OFFSET &&
			e.ev.command != TSYNTH_CMD_SAMPLE_OFFSET_REL)
			add_event(mod_num, d, &e.ev, (int)((int64_t)e.level * d->feedback / 32768), start + rel, net);
	}
}

void delay_channel(const delay_data* d, int c, const float* in, float* out, int n)
{
	float* buf = d->buf[c];
	const int len = d->len[c], size = d->buf_len;
	const float g = (float)((d->wet * (c ? d->volume_r : d->volume_l)) / 256) / 256.0f;
	const float fb = (float)d->feedback / 32768.0f;
	const float s = d->inverse ? -1.0f : 1.0f;
	int w = d->wpos;
	for (int i = 0; i < n; i++) {
		int r = w - len;
		if (r < 0) r += size;
		if (fb != 0.0f) {
			const float y = s * buf[r];
			out[i] = g * y;
			buf[w] = in[i] + limit_loop(fb * y);
		} else if (g != 0.0f) {
			out[i] = s * g * buf[r];
			buf[w] = in[i];
		} else {
			buf[w] = in[i];
			out[i] = 0.0f;
		}
		if (++w >= size) w = 0;
	}
}

int64_t delay_render(int mod_num, delay_data* d, tsynth_net* net)
{
	take_ready_lines(d);
	if (d->changed) apply_changes(mod_num, d, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	d->clock += n;
	const int64_t start = d->clock - n;
	deliver_due(mod_num, d, start, net);
	m = &net->mods[mod_num];

	const int chans = d->channels ? 1 : 2;
	bool silent = true;
	for (int c = 0; c < chans; c++)
		if (m->in_empty[c] < end) silent = false;
	if (!silent) {
		d->silent = 0;
	} else if (d->silent < d->buf_len || d->feedback != 0) {
		if (d->silent < INT32_MAX - n) d->silent += n;
	} else {
		return TSYNTH_RENDER_NOTHING;
	}
	if (!d->buf[0] || !d->buf[1] || d->buf_len <= 0) return TSYNTH_RENDER_NOTHING;
	for (int c = 0; c < chans; c++)
		if (!m->channels_in[c] || !m->channels_out[c]) return TSYNTH_RENDER_NOTHING;
	d->clean = 0;
	for (int c = 0; c < chans; c++) {
		const float* in = m->channels_in[c] + off;
		float* out = m->channels_out[c] + off;
		delay_channel(d, c, in, out, n);
		if (d->dry > 0) {
			if (d->dry == 256) {
				for (int i = 0; i < n; i++) out[i] += in[i];
			} else {
				const float dry = (float)d->dry / 256.0f;
				for (int i = 0; i < n; i++) out[i] += in[i] * dry;
			}
		}
	}
	d->wpos = (int32_t)((d->wpos + (int64_t)n) % d->buf_len);
	return TSYNTH_RENDER_WRITTEN;
}

void delay_clean(delay_data* d)
{
	if (!d->clean) {
		for (int c = 0; c < 2; c++)
			if (d->buf[c]) omem_zero(d->buf[c]);
		d->clean = 1;
	}
	d->wpos = 0;
	d->ring_r = d->ring_w = 0;
	d->silent = d->buf_len;
	d->clock = 0;
}

void delay_init(int mod_num, delay_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, D_CTLS, net);
	tsynth_register_ctl(mod_num, S(121), "", 0, 512, 256, 0, &d->dry, 256, 0, net);
	tsynth_register_ctl(mod_num, S(122), "", 0, 512, 256, 0, &d->wet, 256, 0, net);
	tsynth_register_ctl(mod_num, S(126), "", 0, 256, 128, 0, &d->delay_l, -1, 1, net);
	tsynth_register_ctl(mod_num, S(127), "", 0, 256, 160, 0, &d->delay_r, -1, 1, net);
	tsynth_register_ctl(mod_num, S(71), "", 0, 256, 256, 0, &d->volume_l, -1, 2, net);
	tsynth_register_ctl(mod_num, S(72), "", 0, 256, 256, 0, &d->volume_r, -1, 2, net);
	tsynth_register_ctl(mod_num, S(88), S(1), 0, 1, 0, 1, &d->channels, -1, 3, net);
	tsynth_register_ctl(mod_num, S(118), S(0), 0, 1, 0, 1, &d->inverse, -1, 3, net);
	tsynth_register_ctl(mod_num, S(128), S(9), 0, 9, 0, 1, &d->unit, -1, 1, net);
	tsynth_register_ctl(mod_num, S(129), "", 1, 15, 1, 1, &d->multiplier, 1, 1, net);
	tsynth_register_ctl(mod_num, S(123), "", 0, 32768, 0, 0, &d->feedback, -1, 3, net);
	// The lines are made at their set-up length at once rather than rate / 64:
	// a longer delay must find them ready when sound plays.
	tsynth_job_add(&d->job, lines_job, d);
	reserve_lines(d, net);
	if (!d->buf[0] || !d->buf[1]) d->buf_len = 0;
	d->wpos = 0;
	d->clean = 1;
	// The event ring is made at its largest here, so notes never allocate while
	// sound plays; grow_ring serves only when that failed.
	d->ring_cap = DELAY_RING_MAX;
	d->ring = (delay_entry*)omem_new((size_t)DELAY_RING_MAX * sizeof(delay_entry), "add_event");
	if (!d->ring) {
		d->ring_cap = 16;
		d->ring = (delay_entry*)omem_new(16 * sizeof(delay_entry), "add_event");
	}
	d->ring_r = d->ring_w = 0;
	d->silent = d->buf_len;
	d->clock = 0;
	d->len[0] = d->len[1] = 1;
	d->changed = 3;
}

int64_t delay_ctl(int mod_num, delay_data* d, const tsynth_event* ev, tsynth_net* net)
{
	switch (ev->ctl_num) {
	case D_CHANNELS: d->changed |= 1; return 0;
	case D_DELAY_L:
	case D_DELAY_R: d->changed |= 2; return 0;
	case D_UNIT:
		d->unit = ev->ctl_val > 9 ? 9 : ev->ctl_val;
		update_limits(mod_num, d, net);
		d->changed |= 2;
		return 1;
	case D_MULTIPLIER:
		// A direct controller: the value is the multiplier itself.
		d->multiplier = ev->ctl_val > 15 ? 15 : ev->ctl_val < 1 ? 1 : ev->ctl_val;
		d->changed |= 2;
		return 1;
	default: return 0;
	}
}

int64_t delay_note_event(int mod_num, delay_data* d, const tsynth_event* ev, tsynth_net* net)
{
	tsynth_event e = *ev;
	e.id = hash_id(mod_num, ev->id);
	if (bypassed(&net->mods[mod_num])) tsynth_add_event_to_outputs(&net->mods[mod_num], &e, net);
	else add_event(mod_num, d, &e, 256, d->clock, net);
	return 1;
}

}  // namespace

int64_t tsynth_delay(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(delay_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Delay";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Delay задерживает звук и звуковые сообщения.\nМакс. длина задержки = 1 мин.";
		return (int64_t)(intptr_t) "This module delays the sound and the incoming events.\nMax delay length = 1 minute.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#7FFFDB";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: {
		if (mod_num >= 0 && tsynth_module_used(mod_num, net) && net->mods[mod_num].data &&
			((delay_data*)net->mods[mod_num].data)->channels)
			return 1;
		return 2;
	}
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_TEMPO;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT | TSYNTH_FLAG2_EVENT_OUTPUT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	delay_data* d = (delay_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: delay_init(mod_num, d, net); return 1;
	case TSYNTH_CMD_SETUP_FINISHED:
		take_ready_lines(d);
		if (line_state(d).load(std::memory_order_acquire) == LINES_FAILED)
			line_state(d).store(LINES_IDLE, std::memory_order_release);
		reserve_lines(d, net);
		d->changed |= 3;   // the values came without events: a load wrote them
		apply_changes(mod_num, d, net);
		update_limits(mod_num, d, net);
		return 1;
	case TSYNTH_CMD_CLEAN: delay_clean(d); return 1;
	case TSYNTH_CMD_RENDER: return delay_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON:
	case TSYNTH_CMD_SET_PITCH:
	case TSYNTH_CMD_SET_VELOCITY:
	case TSYNTH_CMD_SAMPLE_OFFSET:
	case TSYNTH_CMD_SAMPLE_OFFSET_REL:
	case TSYNTH_CMD_NOTE_OFF:
	case TSYNTH_CMD_ALL_NOTES_OFF: return delay_note_event(mod_num, d, ev, net);
	case TSYNTH_CMD_SET_LOCAL_CTL:
	case TSYNTH_CMD_SET_GLOBAL_CTL: return delay_ctl(mod_num, d, ev, net);
	case TSYNTH_CMD_CLEAR_FLAGS: d->changed |= 1; return 0;
	case TSYNTH_CMD_SPEED_CHANGED:
		d->tick_len = (int32_t)(ev->tick_size > INT32_MAX ? INT32_MAX : ev->tick_size);
		d->tpl = ev->ticks_per_line;
		if (d->unit >= 3 && d->unit <= 6) d->changed |= 2;
		return 1;
	case TSYNTH_CMD_CLOSE:
		tsynth_job_remove(&d->job);
		tsynth_lines_uncharge(&d->charged);
		for (int c = 0; c < 2; c++) {
			d->buf[c] = (float*)omem_free(d->buf[c]);
			d->new_buf[c] = (float*)omem_free(d->new_buf[c]);
			d->old_buf[c] = (float*)omem_free(d->old_buf[c]);
		}
		d->ring = (delay_entry*)omem_free(d->ring);
		return 1;
	default: return 0;
	}
}
