// Puts one voice of a synthesizer into the module's output buffers: volume and
// panning, gain changes smoothed so that controller moves do not click, and a
// short cross-fade from the voice's previous last sample when a sounding voice
// is restarted.
#pragma once
#include <cstdint>

struct voice_mix_channel
{
	float smooth;   // first stage of the gain smoother
	float gain;     // second stage: the gain applied to the last frame
};

// One per voice, owned by the module (embedded in its voice records).
struct voice_mix_state
{
	voice_mix_channel ch[2];
	float last[2];        // last sample written per channel
	float held[2];        // the sample the cross-fade starts from
	int32_t fade;         // 0..32768: weight still given to held; 0 = no fade running
	uint8_t set_now;      // next call jumps to the target gain (voice starts from silence)
	uint8_t start_fade;   // next call cross-fades from last (sounding voice restarted)
};
static_assert(sizeof(voice_mix_state) == 40, "voice_mix_state is embedded in saved voice layouts");

// Mixes `frames` frames of the voice into out_channels (1 or 2) buffers from
// out_offset on. add: bit 0 set adds, clear writes (bit 1 ignored, so a previous
// call's result can be passed on). src_right null = mono (left feeds both).
// volume: 32768 = unity; pan: 0..65536, 32768 = centre (full volume on both
// sides). coefs: the module's smoothing coefficients P and Q. rate: the rate the
// voice runs at. In write mode output frames from `frames` up to out_frames are
// cleared. Returns 1 when something audible may have been written, 2 when
// silence was written.
int render_buf_to_outputs(int add, float** outputs, int out_channels, int out_offset, int out_frames,
	const float* src_left, const float* src_right, int frames, int volume, int pan, voice_mix_state* state,
	const float* coefs, int rate);
