// A Sampler built from fuzzed chunks: setup, notes on every note, offsets,
// options, the sample reader on every playing voice with all interpolations,
// the module's render over a few pieces, and the save conversion.
//
// Input: a byte of controller values (polyphony, interpolation), then records
// {u16 chunk number (mod 268), u16 size, u32 flags, u32 rate, size bytes}; a
// record cut short by the end of the input takes what is left.
#include "fuzz_common.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"

namespace {

uint32_t take(const uint8_t*& p, const uint8_t* end, int bytes)
{
	uint32_t v = 0;
	for (int i = 0; i < bytes && p < end; i++) v |= (uint32_t)*p++ << (8 * i);
	return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	int mod = 0;
	tsynth_net* net = fuzz_net_with_module(tsynth_sampler, &mod);
	if (!net) return 0;
	const uint8_t* p = data;
	const uint8_t* end = data + size;
	const uint32_t ctl = take(p, end, 1);
	while (p < end) {
		const int n = (int)(take(p, end, 2) % 268);
		size_t len = take(p, end, 2);
		const uint32_t flags = take(p, end, 4);
		const int rate = (int)take(p, end, 4);
		if (len > (size_t)(end - p)) len = (size_t)(end - p);
		void* c = tsynth_new_chunk(mod, n, len, flags, rate, net);
		if (c && len) memcpy(c, p, len);
		p += len;
	}
	tsynth_set_ctl(mod, 4, (int)(ctl & 31) + 1, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	sampler_data* d = sampler_get_data(mod, net);

	tsynth_event ev;
	for (int note = 0; note < 128 && d; note += 3) {
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_NOTE_ON;
		ev.id = note % 40;
		ev.note = (int16_t)note;
		ev.velocity = 256;
		ev.pitch = (120 - note) * 256 - (int)(ctl * 37);
		tsynth_handle_event(mod, &ev, net);
		ev.command = note & 1 ? TSYNTH_CMD_SAMPLE_OFFSET_REL : TSYNTH_CMD_SAMPLE_OFFSET;
		ev.value = (int32_t)((uint32_t)note * 0x1234567u);
		tsynth_handle_event(mod, &ev, net);
		ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
		ev.ctl_num = (uint16_t)(120 + note % 7);
		ev.ctl_val = (uint16_t)(note & 2);
		tsynth_handle_event(mod, &ev, net);
	}
	float l[256], r[256];
	float* out[2] = { l, r };
	for (int i = 0; d && i < SAMPLER_VOICES; i++) {
		sampler_voice* v = &d->voices[i];
		if (!(v->flags & SAMPLER_V_PLAYING) || v->sample >= SAMPLER_SLOTS) continue;
		sampler_voice_set_step(v, d, &net->mods[mod]);
		size_t hdr = 0, bytes = 0;
		if (tsynth_get_chunk_info(mod, 2 * v->sample + 1, net, &hdr, nullptr, nullptr) != 0 || hdr < SAMPLER_SHDR_SIZE)
			continue;
		tsynth_get_chunk_info(mod, 2 * v->sample + 2, net, &bytes, nullptr, nullptr);
		const uint8_t* s = (const uint8_t*)tsynth_get_chunk(mod, 2 * v->sample + 1, net);
		const void* smp = tsynth_get_chunk(mod, 2 * v->sample + 2, net);
		for (int k = 0; k < 4; k++) {
			if (k == 2) v->flags &= ~(uint32_t)SAMPLER_V_KEY;
			sampler_render_voice_samples(v, s, smp, smp ? bytes : 0, (int)((ctl >> 5) + k) % 3, out, 256);
		}
	}
	// The whole render: a few pieces of odd lengths through the network, with
	// fuzzed speeds, envelope interpolation and a note-off halfway.
	if (d) {
		tsynth_make_link(0, mod, net);
		d->env_interp = (int32_t)(ctl >> 7);
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_SPEED_CHANGED;
		ev.tick_size = (ctl & 64) ? 1 + ctl * 977 : 882 * 256;
		tsynth_handle_event(mod, &ev, net);
		for (int piece = 0; piece < 6; piece++) {
			const int n = 100 + piece * 137 > net->max_buf_size ? net->max_buf_size : 100 + piece * 137;
			tsynth_clear_events(net);
			if (piece == 3)
				for (int id = 0; id < 40; id += 2) {
					memset(&ev, 0, sizeof(ev));
					ev.command = TSYNTH_CMD_NOTE_OFF;
					ev.id = id;
					ev.offset = id % n;
					tsynth_add_event(mod, &ev, net);
				}
			tsynth_set_render_piece(n, 0, nullptr, 0, 0, net);
			tsynth_render_all(net);
		}
	}
	tsynth_do_command(mod, TSYNTH_CMD_ALL_NOTES_OFF, net);
	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	tsynth_do_command(mod, TSYNTH_CMD_AFTER_SAVE, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	tsynth_close(net);
	return 0;
}
