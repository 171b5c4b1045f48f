// MIDI clients on the ALSA sequencer and JACK MIDI.
#pragma once

int ombrel_midi_global_init();
int ombrel_midi_global_deinit();
