// Placeholder MIDI keyboard input until it lands: the ports are not read.
#include "engine/midi_kbd.h"

void kalder_read_midi_keyboards(int, uint32_t, uint32_t, kalder_engine*)
{
}
