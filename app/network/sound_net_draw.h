// Drawing of the network view: links with their direction, module boxes with
// shadows, names, numbers, level meters, oscilloscopes and mute/solo/bypass
// buttons, the highlight pulse, the selection band, the layer column and the
// spectrum strip with its waterfall. It runs after the layout pass
// (sound_net_redraw) and reads the records that pass built.
//
// Units: levels and meter values 0..32768 (full scale); times in ticks of
// 1/50000 s unless named _ms; spectrum values 0..8192 with 2048 = 0 dB of a
// full-scale sine and 512 per 10 dB.
#pragma once
#include <cstdint>

struct window;
struct sound_net_data;
struct window_manager;

// How far the drawing of a module box w pixels wide reaches past the box,
// pixels: its corners on every side, the shadow or glow its visualizer word
// asks for, and above it its number, one line of the view's font high.
struct sound_net_box_reach
{
	int64_t side, above, below;
};
sound_net_box_reach sound_net_box_reach_of(int64_t w, uint32_t visualizer_pars, int font_ysize, window_manager* wm);

// The drawing half of sound_net_redraw: non-zero when it drew.
int sound_net_draw(sound_net_data* d);
// Draws the network view of the main window at once (meters refresh).
void sound_net_activity_redraw(window* main_win);

// Meter value 0..32768 of a level: linear |level| x 32768, or dB over an
// 80 dB range (log10(level) x 8192 + 32768). Zero, negative and non-finite
// levels give 0.
int sound_net_meter_value(float level, int db);
// Fall-off: the shown value falls 512 per 390.625 ticks from the held value;
// a value at or above the fallen one (or above the shown one) is held anew
// with the stamp now.
void sound_net_meter_fall(int32_t* held, int32_t* shown, uint32_t* stamp, int v, uint32_t now);
// Step per pixel column in 1/256 frames and the frames shown, for a box w
// pixels wide and a buffer of ms milliseconds; the span never exceeds
// ring_size frames.
void sound_net_scope_span(int rate, int ms, int w, int ring_size, int32_t* n, int32_t* span);
// Net units to add to an offset for a shift of `shift` window pixels.
int32_t sound_net_shift_to_net(int shift, int zoom, int size);
// One spectrum frame: re holds n samples (n a power of two); they are windowed
// (win may be null), transformed, and re[0..n/2] receive the bins' values
// 0..8192. im is scratch of n floats.
void sound_net_spectrum_values(float* re, float* im, int n, const float* win, float gain);
// Waterfall intensity 0..255 of a spectrum value.
int sound_net_waterfall_intensity(int value);
// Rows of the waterfall image for the profile's "fftsy": 0 (no waterfall)
// below 1, else the largest power of two not above it, at most 4096.
int sound_net_waterfall_rows(int fftsy);
