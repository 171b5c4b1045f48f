// DC Blocker: removes a constant offset from a stereo or mono signal with the
// shared 5 Hz one-pole high-pass. After the input stops it rings out for one
// second, then renders nothing.
#include "synth/modules/modules.h"
#include "synth/dc_filter.h"
#include "synth/effect_channels.h"
#include "synth/strings.h"
#include <cstring>

struct dc_blocker_data
{
	int32_t channels;   // 0 stereo, 1 mono
	dc_filter filter;
};

namespace {

int64_t dc_blocker_render(int mod_num, dc_blocker_data* d, tsynth_net* net)
{
	const int chans = d->channels ? 1 : 2;
	tsynth_effect_channels(chans, mod_num, net);
	tsynth_module* m = &net->mods[mod_num];
	const int n = m->frames, off = m->offset, end = off + n;
	if (n <= 0) return TSYNTH_RENDER_NOTHING;
	bool input = false;
	for (int ch = 0; ch < chans; ch++)
		if (m->channels_in[ch] && m->in_empty[ch] < end) input = true;
	if (!input && d->filter.silent[0] >= d->filter.silent_limit) return TSYNTH_RENDER_NOTHING;
	for (int ch = 0; ch < chans; ch++) {
		if (!m->channels_in[ch] || !m->channels_out[ch]) continue;
		float* out = m->channels_out[ch] + off;
		// A channel whose own tail ran out (after a switch from mono) is
		// written as zeros rather than left with an older piece.
		if (dc_filter_process(&d->filter, ch, input ? m->channels_in[ch] + off : nullptr, out, n) != 0)
			memset(out, 0, (size_t)n * sizeof(float));
	}
	return TSYNTH_RENDER_WRITTEN;
}

}  // namespace

int64_t tsynth_dc_blocker(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(dc_blocker_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "DC Blocker";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"DC Blocking Filter",
			"Фильтр, убирающий DC смещение сигнала. Применяйте его, если на осциллографе "
			"видите, что центр сигнала явно смещен вверх или вниз.");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FFC77F";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	dc_blocker_data* d = (dc_blocker_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT:
		tsynth_resize_ctls_storage(mod_num, 1, net);
		tsynth_register_ctl(mod_num, tsynth_get_string(88), tsynth_get_string(1), 0, 1, 0, 1, &d->channels, -1, 0, net);
		dc_filter_init(&d->filter, net->sampling_freq);
		return 1;
	case TSYNTH_CMD_CLEAN: dc_filter_reset(&d->filter); return 1;
	case TSYNTH_CMD_RENDER: return dc_blocker_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE: return 1;
	default: return 0;
	}
}
