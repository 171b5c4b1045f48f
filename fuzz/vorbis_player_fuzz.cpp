// A Vorbis player whose chunk 0 is the fuzzed bytes: setup opens the decoders
// on them, then notes with every option, jumps, and a few rendered pieces.
//
// Input: one byte of options (bit 0 Original speed, 1 Interpolation, 2 Repeat,
// bits 3-4 Polyphony - 1), then the file.
#include "fuzz_common.h"
#include "synth/modules/modules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1) return 0;
	int mod = 0;
	tsynth_net* net = fuzz_net_with_module(tsynth_vplayer, &mod);
	if (!net) return 0;
	tsynth_make_link(0, mod, net);
	const uint8_t opt = data[0];
	void* c = tsynth_new_chunk(mod, 0, size - 1, 0, 0, net);
	if (c && size > 1) memcpy(c, data + 1, size - 1);
	tsynth_set_ctl(mod, 1, opt & 1, net);
	tsynth_set_ctl(mod, 4, (opt >> 1) & 1, net);
	tsynth_set_ctl(mod, 6, (opt >> 2) & 1, net);
	tsynth_set_ctl(mod, 5, ((opt >> 3) & 3) + 1, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);

	float l[1024], r[1024];
	for (int piece = 0; piece < 6; piece++) {
		tsynth_clear_events(net);
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_NOTE_ON;
		ev.id = piece % 3;
		ev.velocity = 256;
		ev.pitch = (piece * 2300 + opt * 97) % 30000 - 8000;
		ev.offset = piece * 13;
		tsynth_add_event(mod, &ev, net);
		ev.command = piece & 1 ? TSYNTH_CMD_SAMPLE_OFFSET_REL : TSYNTH_CMD_SAMPLE_OFFSET;
		ev.value = piece * 0x1357 + opt;
		ev.offset = 100;
		tsynth_add_event(mod, &ev, net);
		tsynth_set_render_piece(256, (uint32_t)piece * 290, nullptr, 0, 0, net);
		tsynth_render_all(net);
		const tsynth_module* out = &net->mods[0];
		for (int ch = 0; ch < 2 && out->channels_in[ch]; ch++)
			memcpy(ch ? r : l, out->channels_in[ch], 256 * sizeof(float));
	}
	tsynth_do_command(mod, TSYNTH_CMD_ALL_NOTES_OFF, net);
	tsynth_close(net);
	return 0;
}
