// Controller values read from a module file are kept within each controller's
// range: a file with values far outside (a resonance of 3000, the 32-bit ends)
// loads into values the module can render, and the sound stays finite.
#include "base/ofs.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/project.h"
#include "module_fixture.h"
#include "support/test_env.h"
#include <climits>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

void note_on(tsynth_net* net, int mod, int offset)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_NOTE_ON;
	ev.id = 1;
	ev.pitch = 15360;   // note 60
	ev.velocity = 256;
	ev.offset = offset;
	tsynth_add_event(mod, &ev, net);
}

// Output's input after `pieces` pieces with a note at the start: all finite.
bool renders_finite(tsynth_net* net, int mod, int pieces)
{
	bool ok = true;
	for (int p = 0; p < pieces; p++) {
		tsynth_clear_events(net);
		if (p == 0) note_on(net, mod, 0);
		tsynth_set_render_piece(net->max_buf_size, 0, nullptr, 0, 0, net);
		tsynth_render_all(net);
		for (int ch = 0; ch < 2; ch++) {
			const float* b = net->mods[0].channels_in[ch];
			for (int i = 0; b && i < net->buf_size; i++) ok = ok && std::isfinite(b[i]) && std::fabs(b[i]) < 1e6f;
		}
	}
	return ok;
}

}

TEST(ModuleRangesTest, LoadedControllerValuesAreClampedToTheirRanges)
{
	const char* const types[] = { "Analog generator", "Generator", "Amplifier" };
	const int32_t extremes[] = { 3000, -3000, INT32_MAX, INT32_MIN };
	framework_scope fw;
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO, 44100,
		nullptr, nullptr, nullptr, nullptr, &e);
	tsynth_net* net = e.net;
	for (const char* type : types) {
		tsynth_handler h = kalder_find_module_handler(type, &e);
		ASSERT_NE(h, tsynth_empty_handler) << type;
		for (int32_t x : extremes) {
			SCOPED_TRACE(std::string(type) + " " + std::to_string(x));
			int m = tsynth_add_module(-1, h, type, 0, 0, 0, 0, e.bpm, e.speed, net);
			ASSERT_GE(m, 0);
			// Every controller out of range, as a damaged or hostile file holds it.
			for (uint32_t c = 0; c < net->mods[m].ctls_num; c++)
				if (net->mods[m].ctls[c].val) *net->mods[m].ctls[c].val = x;
			std::string file = stand_in::save_module_to_string(&e, m, 0);
			tsynth_remove_module(m, net);
			ASSERT_FALSE(file.empty());

			void* block = omem_new(file.size(), "test");
			memcpy(block, file.data(), file.size());
			int fd = ofs_open_in_memory(block, file.size());
			int loaded = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, &e);
			ofs_close(fd);
			omem_free(block);
			ASSERT_GE(loaded, 0);
			const tsynth_module* lm = &net->mods[loaded];
			ASSERT_GT(lm->ctls_num, 0u);
			for (uint32_t c = 0; c < lm->ctls_num; c++) {
				const tsynth_ctl* ctl = &lm->ctls[c];
				if (!ctl->val) continue;
				EXPECT_GE(*ctl->val, std::min(ctl->min, ctl->max)) << ctl->name;
				EXPECT_LE(*ctl->val, std::max(ctl->min, ctl->max)) << ctl->name;
			}
			tsynth_make_link(0, loaded, net);
			EXPECT_TRUE(renders_finite(net, loaded, 20));
			tsynth_remove_module(loaded, net);
		}
	}
	kalder_engine_close(&e);
}
