// Temporary buffers of the render thread and the sample-rate converter for
// modules that compute their sound at a rate of their own (44100 Hz synthesizers
// in a network at another rate, the FFT effect's processing rate).
//
// Positions are 16.16 fixed point in input frames. The input buffer of channel c
// holds 2 history samples, then (kind 1 only) carry_len carried samples, then the
// block's new input frames: a module writes its frames from index
// 2 + carry_len on.
#pragma once
#include <cstdint>

struct tsynth_net;

// mode bits 0-1: the kind
#define TSYNTH_RS_LINEAR 0          // linear interpolation
#define TSYNTH_RS_CARRY 1           // linear interpolation, input delayed by a carry
#define TSYNTH_RS_LINEAR_EARLY 2    // like 0, reading one input sample earlier
#define TSYNTH_RS_KIND_MASK 3
// When the input has stopped and the pipeline is flushed, stay silent (drained)
// instead of going idle.
#define TSYNTH_RS_DRAIN_ONCE 0x10

struct tsynth_resampler
{
	tsynth_net* net;
	int32_t mod;              // owning module number (slots move, so no pointer)
	uint32_t mode;
	int32_t in_rate;
	int32_t out_rate;
	uint32_t step;            // 16.16 input frames per output frame
	int32_t in_buf_size;      // floats this converter needs per input buffer; 0 = recompute
	int32_t in_frames;        // input frames of the current block
	uint32_t step_sum;        // out_frames * step
	uint32_t pos;             // 16.16 position of the next output frame in the input buffer
	float hist[2][2];         // per channel the last two input samples of the previous block
	int32_t silent_frames;    // input frames of the last block without input
	int32_t margin;           // silent input frames that flush the pipeline
	int32_t given_frames;     // the frame count given to tsynth_resampler_begin
	int32_t carry_len;        // kind 1 only
	float* carry[2];
	uint8_t carry_valid;
	int32_t carry_pos;
	int32_t out_frames;       // output frames of the current block
	int8_t state;             // 0 idle, 1 active, -1 drained
};

// Temporary buffer n (0 or 1) of max_buf_size floats, shared by every module of
// the network's render thread: contents undefined, valid until the next module
// uses it. Null for n > 1, an invalid module or no memory.
float* tsynth_get_temp_buf(int mod_num, tsynth_net* net, int n);

// step 0 = in_rate * 65536 / out_rate.
tsynth_resampler* tsynth_resampler_new(tsynth_net* net, int mod_num, int in_rate, int out_rate, uint32_t step,
	uint32_t mode);
int tsynth_resampler_setup(tsynth_resampler* rs, int in_rate, int out_rate, uint32_t step, uint32_t mode);
// The input buffer of channel 0 or 1, large enough for one maximum piece.
float* tsynth_resampler_input_buf(tsynth_resampler* rs, int channel);
// out_frames > 0: returns the input frames the module must produce for them.
// out_frames == 0: `frames` input frames are given; computes the output frames
// they yield (rs->out_frames) and returns frames.
int tsynth_resampler_begin(tsynth_resampler* rs, int frames, int out_frames);
// has_input: the module's render answer (bit 0: input was written this block).
// Returns 1 when output was written, 0 when idle or drained (output untouched).
int tsynth_resampler_process(tsynth_resampler* rs, int has_input, float** in_bufs, float** out_bufs,
	int channels, int out_offset);
void tsynth_resampler_reset(tsynth_resampler* rs);
void tsynth_resampler_remove(tsynth_resampler* rs);

// A converter from a module's own rate to the network's, with its input
// buffers made now so that the first render does not allocate them; null when
// the network runs at `rate` (or on failure).
tsynth_resampler* tsynth_own_rate_new(int mod_num, int rate, tsynth_net* net);

// Writes n frames (n <= max_buf_size) of channels 0..outs-1 from out[ch][0] on,
// with `temp` (temporary buffer 0) as scratch; answers as TSYNTH_CMD_RENDER does.
typedef int (*tsynth_own_rate_part)(float** out, int outs, int n, float* temp, void* user);

// The TSYNTH_CMD_RENDER of a generator computing its sound at its own rate:
// the frames the converter `rs` needs (the piece itself when rs is null) are
// made by `part` in parts of at most one temporary buffer, then converted into
// the module's first `outs` outputs (1 or 2). A part that plays nothing between
// parts that did is cleared, so the whole answers as one.
int tsynth_render_own_rate(int mod_num, tsynth_resampler* rs, int outs, tsynth_own_rate_part part, void* user,
	tsynth_net* net);
