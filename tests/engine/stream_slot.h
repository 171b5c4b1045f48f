// The engine on render slot 0 of a sound stream: the host callback maps the
// engine's lock and slot requests onto the stream, as the application does, and
// the slot callback makes one render request per piece of the stream.
#pragma once
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/render.h"
#include <cstring>

// Host callback; the callback data is the stream.
inline int stream_host(int code, void* data, kalder_engine*)
{
	ombrel_sound* ss = (ombrel_sound*)data;
	switch (code) {
	case KALDER_CB_LOCK: ombrel_sound_stream_lock(ss); return 0;
	case KALDER_CB_UNLOCK: ombrel_sound_stream_unlock(ss); return 0;
	case KALDER_CB_STOP_SLOT: ombrel_sound_stop(ss, 0); return 0;
	case KALDER_CB_START_SLOT: ombrel_sound_play(ss, 0); return 0;
	case KALDER_CB_SLOT_STOPPED: return ombrel_sound_is_stopped(ss, 0);
	default: return 0;
	}
}

// Renders slot `slot` with the engine in its user data.
inline int slot_render_engine(ombrel_sound* ss, int slot, kalder_engine* e)
{
	return kalder_render_sound_slot(ss, slot, e);
}

// Slot callback; the slot's user data is the engine.
inline int slot_render(ombrel_sound* ss, int slot)
{
	return slot_render_engine(ss, slot, (kalder_engine*)ss->slots[slot].user_data);
}
