// Input: brings the computer's audio input (microphone, line-in) into the
// network. While the module exists it asks the engine's host to keep the input
// open; every render copies the captured input of the piece into its one or
// two outputs with a volume.
#include "synth/modules/modules.h"
#include "synth/strings.h"
#include <cstring>

struct input_data
{
	// Controller values, in controller order.
	int32_t volume;     // 0..1024, 256 = unity
	int32_t channels;   // 0 mono, 1 stereo
};
static_assert(sizeof(input_data) == 8, "the Input module's data block");

namespace {

void host_call(int code, tsynth_net* net)
{
	if (net->host && tsynth_host_hook) tsynth_host_hook(code, net->host);
}

int64_t input_init(int mod_num, input_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, 2, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 1024, 256, 0, &d->volume, 256, 0, net);
	tsynth_register_ctl(mod_num, S(88), S(2), 0, 1, 0, 1, &d->channels, -1, 0, net);
	host_call(TSYNTH_HOST_INPUT_ON, net);
	return 1;
}

// Input channel c of the interleaved block into out[0 .. frames-1].
void copy_channel(const tsynth_net* net, int volume, int c, int offset, int frames, float* out)
{
	const int64_t n = net->in_channels;
	if (net->in_type == 1) {
		const int16_t* in = (const int16_t*)net->in_buf;
		if (volume == 256) {
			for (int j = 0; j < frames; j++) out[j] = (float)in[(offset + j) * n + c] / 32768.0f;
		} else {
			for (int j = 0; j < frames; j++) out[j] = (float)(volume * in[(offset + j) * n + c] / 256) / 32768.0f;
		}
	} else {
		const float* in = (const float*)net->in_buf;
		if (volume == 256) {
			for (int j = 0; j < frames; j++) out[j] = in[(offset + j) * n + c];
		} else {
			const float k = (float)volume / 256.0f;
			for (int j = 0; j < frames; j++) out[j] = in[(offset + j) * n + c] * k;
		}
	}
}

int64_t input_render(int mod_num, input_data* d, tsynth_net* net)
{
	// A block without channels or of a type other than int16 (1) and float (2)
	// gives nothing, so that the network clears the outputs instead of keeping
	// stale frames.
	if (!net->in_buf || d->volume == 0) return 0;
	if (net->in_channels < 1 || (net->in_type != 1 && net->in_type != 2)) return 0;
	tsynth_module* m = &net->mods[mod_num];
	const int want = d->channels == 1 ? 2 : 1;
	if (m->output_num != want) tsynth_set_number_of_outputs(want, mod_num, net);
	const int outs = m->output_num < 2 ? m->output_num : 2;
	if (outs < 1) return 1;
	const int frames = m->frames, offset = m->offset;
	if (frames <= 0) return 1;
	for (int c = 0; c < outs; c++) {
		float* out = m->channels_out[c];
		if (!out) return 0;
		out += offset;
		if (c == 0 || c < net->in_channels)
			copy_channel(net, d->volume, c, offset, frames, out);
		else
			memcpy(out, m->channels_out[0] + offset, (size_t)frames * sizeof(float));
	}
	return 1;
}

}  // namespace

int64_t tsynth_input(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(input_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Input";
	case TSYNTH_CMD_GET_INFO:
		return (int64_t)(intptr_t) tsynth_lang_text(
			"Audio input (from microphone or Line-in)",
			"Input транслирует сигнал с микрофона или line-in входа");
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#009BFF";
	case TSYNTH_CMD_GET_INPUTS: return 0;
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	input_data* d = (input_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return input_init(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return 1;
	case TSYNTH_CMD_RENDER: return input_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE: host_call(TSYNTH_HOST_INPUT_OFF, net); return 1;
	default: return 0;
	}
}
