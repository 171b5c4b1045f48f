// Module MIDI: each module's MIDI-out port on the network's MIDI client, and
// MIDI input bound to module controllers.
//
// Binding names in `midi_in_map`: the channel's hex digit, the message kind's hex
// digit and, for kinds 1..6, the message number in upper-case hex ("037" is
// controller 7 on channel 0). Each name's value is an omem list of 32-bit
// entries (module | controller << 16), -1 = free place.
//
// Threads: ports, bindings and the MIDI-in list change on the main thread under
// the owner's host lock; tsynth_handle_midi_in runs on the audio thread and
// neither allocates nor locks.
#pragma once
#include "synth/net.h"
#include <cstdint>

// A MIDI-in message as the song engine gets it and the user interface's learn queue holds it (12 bytes).
struct kalder_midi_msg
{
	int32_t kind;       // 1 note .. 8 pitch bend
	uint16_t number;
	uint16_t value;
	uint8_t channel;
	uint8_t zero[3];
};
static_assert(sizeof(kalder_midi_msg) == 12);


// Message kinds of MIDI input (the `kind` of kalder_midi_msg and byte 0 of
// `midi_pars1`).
#define TSYNTH_MIDI_NOTE 1
#define TSYNTH_MIDI_KEY_PRESSURE 2
#define TSYNTH_MIDI_CTL 3
#define TSYNTH_MIDI_NRPN 4
#define TSYNTH_MIDI_RPN 5
#define TSYNTH_MIDI_PROGRAM 6
#define TSYNTH_MIDI_CHANNEL_PRESSURE 7
#define TSYNTH_MIDI_PITCH_BEND 8

// Curves of a binding (byte 2 of `midi_pars1`); 1..3 are fade_curve types.
#define TSYNTH_MIDI_CURVE_LINEAR 0
#define TSYNTH_MIDI_CURVE_SWITCH 4
#define TSYNTH_MIDI_CURVE_TOGGLE 5

// `midi_in_flags` bits.
#define TSYNTH_MIDI_IN_ALWAYS 0x1     // notes also when the module is not the selected one
#define TSYNTH_MIDI_IN_CHANNEL_SHIFT 1   // bits 1..5: channel + 1, 0 = any
#define TSYNTH_MIDI_IN_CHANNEL_MASK 0x3E
#define TSYNTH_MIDI_IN_NEVER 0x40

// A message value with bit 15 set carries 14 bits (0..13), else 7 bits (0..6).
#define TSYNTH_MIDI_VALUE_14BIT 0x8000

// Opens (device given) or closes (null) the module's port "%d %s MIDI OUT"; the
// name and channel are kept also in a network without MIDI. 0, -1 for an
// invalid module.
int tsynth_open_midi_out(int mod_num, const char* device, int channel, tsynth_net* net);
// The same in three steps, so that the owner holds its host lock only for the
// exchange (opening and closing a port can wait on the MIDI system):
// a new port "%d %s MIDI OUT" on `device`, not yet the module's (-1 without a
// device, MIDI or port; no lock needed);
int tsynth_midi_out_port_new(int mod_num, const char* device, tsynth_net* net);
// `port` (or -1) becomes the module's, with the device name and channel; the
// old port's notes are ended and bank and program go to the new one. The old
// port, for closing, or -1. Under the host lock.
int tsynth_swap_midi_out(int mod_num, const char* device, int channel, int port, tsynth_net* net);
// Closes a port the module no longer holds (no lock needed).
void tsynth_midi_out_port_close(int port, tsynth_net* net);
// Stores bank and program (-1 = none) and sends them when the module has a port.
int tsynth_set_midi_out_program(int mod_num, int bank, int program, tsynth_net* net);
// Note-off at `time` (ticks) for every note still sounding on the module's port.
int tsynth_midi_out_notes_off(int mod_num, uint32_t time, tsynth_net* net);

// Brings `midi_in_mods` up to date after the module's `midi_in_flags` changed.
int tsynth_handle_midi_in_flags(int mod_num, tsynth_net* net);
// Binds the controller to the message that pars1/pars2 describe (kind 0 unbinds).
// 0; -1 for an invalid module or controller or no memory.
int tsynth_set_ctl_midi_in(int mod_num, int ctl_num, uint32_t pars1, uint32_t pars2, tsynth_net* net);
// Queues a controller event at frame `offset` of the current piece for every
// controller bound to the message, and records it into the owning engine's take
// while it records.
void tsynth_handle_midi_in(const kalder_midi_msg* msg, int offset, tsynth_net* net);
