// A MetaModule whose inner project (chunk 0) is the input: setup loads it (or
// keeps it), a few pieces render with notes and controller changes taken from
// the input, then a save writes the project back.
#include "fuzz_common.h"
#include "engine/metamodule.h"
#include "engine/project.h"
#include "engine/render.h"
#include "engine/rings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	kalder_engine e;
	fuzz_engine_init(&e);
	int m = tsynth_add_module(-1, tsynth_metamodule, "MetaModule", 0, 0, 0, 0, e.bpm, e.speed, e.net);
	if (m >= 0) {
		void* c = tsynth_new_chunk(m, 0, size ? size : 1, 0, 0, e.net);
		if (c && size) memcpy(c, data, size);
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e.net);
		tsynth_make_link(0, m, e.net);
		uint8_t b[4] = { 0, 0, 0, 0 };
		memcpy(b, data, size < 4 ? size : 4);
		tsynth_set_ctl(m, 2, b[0] % 5, e.net);
		tsynth_set_ctl(m, 1, b[1], e.net);
		for (int i = 0; i < 4; i++) {
			tsynth_event ev;
			memset(&ev, 0, sizeof(ev));
			ev.command = i % 2 ? TSYNTH_CMD_NOTE_OFF : TSYNTH_CMD_NOTE_ON;
			ev.id = b[2] & 3;
			ev.velocity = 256;
			ev.pitch = (120 - (b[3] & 127)) * 256;
			kalder_add_tsynth_event_UNSAFE(m, &ev, &e);
			int16_t out[2 * 512];
			kalder_render_req req;
			memset(&req, 0, sizeof(req));
			req.out_type = KALDER_SAMPLE_INT16;
			req.out_buf = out;
			req.out_channels = 2;
			req.frames = 512;
			kalder_render_piece_of_sound(&req, &e);
		}
		void* out = nullptr;
		int ofd = fuzz_open_output(&out);
		if (ofd) {
			kalder_save_proj_to_fd(ofd, 0, &e);
			fuzz_close_output(ofd);
		}
	}
	kalder_engine_close(&e);
	return 0;
}
