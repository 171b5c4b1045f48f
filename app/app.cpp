// The application shell. Until the editors exist, a start without a render
// shows an empty window (or none) and runs until it is closed.
#include "app/app.h"
#include "app/cmdline.h"
#include "base/ofs_ops.h"
#include "base/oprofile.h"
#include "wm/wm.h"
#include "engine/engine.h"
#include "synth/midi_io.h"
#include "synth/net.h"

int app_global_init()
{
	// modules reach the MIDI ports through the framework's MIDI client
	tsynth_set_midi_hooks(tsynth_midi_client_hooks());
	return kalder_global_init();
}

int app_global_deinit()
{
	return kalder_global_deinit();
}

int app_init(window_manager* wm)
{
	app_cmdline cl;
	app_parse_cmdline(wm->argc, wm->argv, &cl);
	if (cl.clearall) {
		ofs_remove_support_files(".kalder_");
		oprofile_remove_all_files();
		return -2;
	}
	if (cl.seen && cl.file && cl.output) return app_cmdline_render(wm, &cl);
	return 0;
}

uint32_t app_wm_flags(window_manager* wm)
{
	app_cmdline cl;
	app_parse_cmdline(wm->argc, wm->argv, &cl);
	return cl.seen && cl.file && cl.output ? WM_FLAG_NOWINDOW : 0;
}

int app_deinit(window_manager*) { return 0; }
