// The waveform a user draws in a generator's window: 32 signed bytes, one
// cycle, kept in the module's data block and saved as chunk 0 only once it has
// been changed, so that an untouched module saves no chunk.
#pragma once
#include <cstdint>

struct tsynth_net;
struct tsynth_event;

#define TSYNTH_DRAWN_WAVE_LEN 32

// The waveform of a new module.
extern const int8_t tsynth_initial_drawn_wave[TSYNTH_DRAWN_WAVE_LEN];

// After loading: chunk 0, when there is one, replaces the waveform (a short
// chunk only the bytes it has) and sets *changed.
void tsynth_drawn_wave_load(int mod_num, tsynth_net* net, int8_t* wave, uint8_t* changed);

// Before saving a changed waveform: writes it to chunk 0, making the chunk or
// growing a short one first.
void tsynth_drawn_wave_save(int mod_num, tsynth_net* net, const int8_t* wave);

// Commands READ_DATA (write false) and WRITE_DATA (write true) on data block 0
// (ev->id): ev->offset values (1..32, else all 32) between ev->data, as floats
// -1..1, and the waveform. A write sets *changed. Returns the count, or 0 for
// another block or no buffer.
int64_t tsynth_drawn_wave_data(tsynth_event* ev, int8_t* wave, uint8_t* changed, bool write);
