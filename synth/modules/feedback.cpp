// Feedback: lets sound run around a loop of links, which the depth-first render
// otherwise cuts. Two Feedback modules sit one after the other in the loop: the
// first (the sender) keeps its input in a ring and outputs nothing; the second
// (the receiver), fed by the sender, plays the sender's ring one longest render
// piece (20 ms) late. The render never follows the link between the two.
#include "synth/modules/modules.h"
#include "base/omem.h"
#include "synth/strings.h"
#include <cstring>

struct feedback_data
{
	// Controller values, in controller order.
	int32_t volume;      // 0..10000; the pair's gain is sender x receiver / 10^8
	int32_t channels;    // 0 stereo, 1 mono

	float* ring;         // two channels of ring_size frames, channel c at c * ring_size
	uint32_t ring_size;  // power of two >= 2 x the longest piece
	int32_t wp;          // write position, frames, < ring_size
	int32_t wp_piece;    // write position at the start of the current piece
	uint8_t clean;       // the ring holds only zeros
};

namespace {

void register_ctls(int mod_num, feedback_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, 2, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 10000, 1000, 0, &d->volume, -1, 0, net);
	tsynth_register_ctl(mod_num, S(88), S(1), 0, 1, 0, 1, &d->channels, -1, 0, net);
}

int64_t fb_init(int mod_num, feedback_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	uint32_t size = 1;
	while (size < 2u * (uint32_t)(net->max_buf_size > 0 ? net->max_buf_size : 1)) size <<= 1;
	d->ring = (float*)omem_znew((size_t)size * 2 * sizeof(float), "tsynth_feedback");
	d->ring_size = d->ring ? size : 0;
	d->wp = 0;
	d->wp_piece = 0;
	d->clean = 1;
	return 1;
}

int64_t fb_clean(feedback_data* d)
{
	if (!d->clean && d->ring) memset(d->ring, 0, (size_t)d->ring_size * 2 * sizeof(float));
	d->clean = 1;
	return 1;
}

// The first input link that is a Feedback module: the sender this one plays.
int find_sender(const tsynth_module* m, tsynth_net* net)
{
	for (int i = 0; i < m->input_links_num; i++) {
		int src = m->input_links[i];
		if (tsynth_module_used(src, net) && net->mods[src].handler == tsynth_feedback && net->mods[src].data) return src;
	}
	return -1;
}

// Frames of `src` into ring channel `ch` from pos, wrapping; zeros for a null src.
void ring_write(feedback_data* d, int ch, uint32_t pos, const float* src, int n)
{
	float* ring = d->ring + (size_t)ch * d->ring_size;
	uint32_t first = d->ring_size - pos < (uint32_t)n ? d->ring_size - pos : (uint32_t)n;
	if (src) {
		memcpy(ring + pos, src, first * sizeof(float));
		memcpy(ring, src + first, (size_t)(n - first) * sizeof(float));
	} else {
		memset(ring + pos, 0, first * sizeof(float));
		memset(ring, 0, (size_t)(n - first) * sizeof(float));
	}
}

int64_t fb_receive(tsynth_module* m, const feedback_data* own, const tsynth_module* sm, const feedback_data* s,
	tsynth_net* net)
{
	const int n = m->frames, off = m->offset;
	const int64_t g = (int64_t)own->volume * s->volume / 10000;
	if (g == 0 || !s->ring || n <= 0) return TSYNTH_RENDER_NOTHING;
	const float k = (float)g * 0.0001f;
	const uint32_t mask = s->ring_size - 1;
	// Only channels both have: a mono receiver of a stereo sender takes the left.
	int channels = sm->output_num < m->output_num ? sm->output_num : m->output_num;
	if (channels > 2) channels = 2;
	bool written = false;
	for (int c = 0; c < channels; c++) {
		float* out = m->channels_out[c];
		if (!out) continue;
		out += off;
		const float* ring = s->ring + (size_t)c * s->ring_size;
		uint32_t rp = (uint32_t)((int64_t)s->wp_piece + off - net->max_buf_size) & mask;
		for (int i = 0; i < n;) {
			int run = (int)(s->ring_size - rp) < n - i ? (int)(s->ring_size - rp) : n - i;
			if (g == 10000) {
				memcpy(out + i, ring + rp, (size_t)run * sizeof(float));
			} else {
				for (int j = 0; j < run; j++) out[i + j] = ring[rp + j] * k;
			}
			i += run;
			rp = (rp + (uint32_t)run) & mask;
		}
		written = true;
	}
	return written ? TSYNTH_RENDER_CHECK : TSYNTH_RENDER_NOTHING;
}

void fb_send(tsynth_module* m, feedback_data* d)
{
	const int n = m->frames, off = m->offset;
	if (!d->ring || n <= 0) return;
	const int end = off + n;
	for (int c = 0; c < m->input_num && c < 2; c++) {
		const float* in = m->channels_in[c];
		if (in && m->in_empty[c] < end) {
			d->clean = 0;
			ring_write(d, c, (uint32_t)d->wp, in + off, n);
		} else if (!d->clean) {
			ring_write(d, c, (uint32_t)d->wp, nullptr, n);
		}
	}
	d->wp = (int32_t)(((uint32_t)d->wp + (uint32_t)n) & (d->ring_size - 1));
}

int64_t fb_render(int mod_num, feedback_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int sender = find_sender(m, net);
	const feedback_data* s = sender >= 0 ? (const feedback_data*)net->mods[sender].data : nullptr;
	// A mono sender makes its receiver mono; otherwise the own Channels decide.
	const int want = (s && s->channels == 1) || d->channels == 1 ? 1 : 2;
	if (tsynth_get_number_of_outputs(mod_num, net) != want) tsynth_set_number_of_outputs(want, mod_num, net);
	if (tsynth_get_number_of_inputs(mod_num, net) != want) tsynth_set_number_of_inputs(want, mod_num, net);
	m = &net->mods[mod_num];
	if (s) return fb_receive(m, d, &net->mods[sender], s, net);
	fb_send(m, d);
	return TSYNTH_RENDER_NOTHING;   // a sender outputs nothing
}

}  // namespace

int64_t tsynth_feedback(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(feedback_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Feedback";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Feedback.\nGenerally the feedback is not allowed in Kalder - you can't create an "
			"endless loop between the modules. But you can do it by placing two Feedback "
			"modules inside of the loop (see examples).\nInternal Feedback delay = 20 ms",
			"Feedback - модуль обратной связи.\nKalder запрещает подключение модулей в "
			"бесконечную петлю (выход идет на вход), но это можно сделать, если "
			"пропустить петлю через два последовательных модуля Feedback (см.примеры)."
			"\nЗадержка внутри Feedback = 20 мс");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FF0000";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_RENDER_BEGIN | TSYNTH_FLAG_FEEDBACK;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	feedback_data* d = (feedback_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return fb_init(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return fb_clean(d);
	case TSYNTH_CMD_RENDER_BEGIN: d->wp_piece = d->wp; return 1;
	case TSYNTH_CMD_RENDER: return fb_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE:
		d->ring = (float*)omem_free(d->ring);
		d->ring_size = 0;
		return 1;
	default: return 0;
	}
}
