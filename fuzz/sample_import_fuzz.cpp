// Sample import on fuzzed bytes: the first byte picks the slot (whole
// instrument or one slot), the rest is read as a file through a memory handle
// by `load_instrument_or_sample` (XI, WAV, AIFF/AIFC). Then the Sampler plays a
// few notes, renders some pieces, and is saved and set up again.
#include "fuzz_common.h"
#include "synth/modules/modules.h"
#include "synth/sampler.h"
#include "synth/sampler_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1) return 0;
	int mod = 0;
	tsynth_net* net = fuzz_net_with_module(tsynth_sampler, &mod);
	if (!net) return 0;
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	tsynth_make_link(0, mod, net);
	const int slot = data[0] & 0x80 ? -1 : data[0] & 0x7F;
	void* block = nullptr;
	const int f = fuzz_open_input(data + 1, size - 1, &block);
	if (f) {
		load_instrument_or_sample(nullptr, f, mod, net, slot);
		fuzz_close_input(f, block);
	}
	tsynth_event ev;
	for (int note = 20; note < 110; note += 17) {
		memset(&ev, 0, sizeof(ev));
		ev.command = TSYNTH_CMD_NOTE_ON;
		ev.id = note;
		ev.note = (int16_t)note;
		ev.velocity = 256;
		ev.pitch = (120 - note) * 256;
		tsynth_handle_event(mod, &ev, net);
	}
	for (int i = 0; i < 5; i++) {
		if (i == 4) tsynth_do_command(mod, TSYNTH_CMD_ALL_NOTES_OFF, net);
		tsynth_set_render_piece(256, (uint32_t)i * 256, nullptr, 0, 0, net);
		tsynth_render_all(net);
	}
	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
	tsynth_do_command(mod, TSYNTH_CMD_AFTER_SAVE, net);
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	tsynth_close(net);
	return 0;
}
