// What the network view's drawing (sound_net_draw.cpp) and its tracking of
// what changed since (sound_net_changes.cpp) share, for those two files
// alone: the drawing context, the bits of a module's visualizer word, the
// box records' edges, and the scope and meter reading with which the
// tracking asks whether a box would now be drawn otherwise.
#pragma once
#include <cstdint>

struct kalder_engine;
struct kalder_window_data;
struct sound_net_data;
struct sound_net_mod_rec;
struct tsynth_net;
struct window_manager;

#define VIS_LEVEL(w) ((w) & 31)
#define VIS_LEVEL_VERTICAL(w) (((w) >> 5) & 1)
#define VIS_LEVEL_DB(w) (((w) >> 6) & 1)
#define VIS_PEAK_ON(w) (((w) >> 7) & 1)
#define VIS_OSC(w) (((w) >> 8) & 31)
#define VIS_PHASE_SYNC(w) (((w) >> 13) & 1)
#define VIS_OSC_MS(w) (((w) >> 16) & 255)
#define VIS_BACKGROUND(w) (((w) >> 24) & 3)
#define VIS_SHADOW(w) (((w) >> 26) & 3)
#define VIS_BG_OPTIONS(w) (((w) >> 28) & 3)
#define VIS_PEAK_LEVEL_ONLY(w) (((w) >> 30) & 1)
#define VIS_RMS(w) (((w) >> 31) & 1)

namespace net_draw {

enum { LEVEL_OFF, LEVEL_MONO, LEVEL_STEREO, LEVEL_COLOR, LEVEL_GLOW };
enum { OSC_OFF, OSC_POINTS, OSC_LINES, OSC_BARS, OSC_BARS2, OSC_PHASE, OSC_PHASE2, OSC_XY };

constexpr uint32_t HIGHLIGHT_MS = 1000;

// Everything one drawing pass needs.
struct draw_ctx
{
	sound_net_data* d;
	window_manager* wm;
	kalder_window_data* main;
	kalder_engine* e;
	tsynth_net* net;
	int W, H, S, G, g, fh;
	uint32_t wc;          // window colour
	uint32_t ticks;
	uint32_t ms;
};

// Everything a drawing pass reads of the view, the window and the clock.
void start_draw_ctx(draw_ctx* c, sound_net_data* d);

const sound_net_mod_rec* find_rec(const sound_net_data* d, int mod_num);

// Box edges, kept within +-2^30 so that edge + size never overflows (the
// layout saturates far-away centres to the int32 range).
constexpr int64_t EDGE_LIMIT = 1 << 30;
int rec_left(const sound_net_mod_rec* r);
int rec_top(const sound_net_mod_rec* r);

struct scope_src
{
	float* ring[2];      // ring[1] may be null
	int size;            // frames, a power of two
	int pos;             // read position
	int32_t n, span;     // 1/256 frames per column; frames shown
	int start;           // first frame shown
};

int meter_channels(uint32_t word);
// Moves the record's meter state on to the levels in the scope now.
void advance_meters(const draw_ctx& c, sound_net_mod_rec* r, uint32_t word, const scope_src& s);
// True when the scope holds anything the oscilloscope could draw: a sample
// that is not 0 where its columns (moved back by the phase sync) read.
bool scope_has_signal(const scope_src& s, uint32_t word);
bool meters_on(const draw_ctx& c, uint32_t word);
bool scope_on(const draw_ctx& c, uint32_t word, int w);
bool scope_of(const draw_ctx& c, int mod_num, uint32_t word, int w, scope_src* s);

}  // namespace net_draw
