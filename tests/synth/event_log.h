// A receiver module for tests of modules that send events (routers, note and
// controller converters): it logs every note and controller event it gets with
// the absolute frame it came at, and renders nothing.
#pragma once
#include "module_helpers.h"
#include "synth/net.h"
#include <vector>

struct logged_event
{
	long frame;   // absolute frame of the render
	int mod;
	tsynth_event ev;
};

inline std::vector<logged_event> g_event_log;
inline long g_event_log_piece;   // absolute frame of the piece being rendered

inline int64_t event_log_handler(int mod_num, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Log";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_GET_FLAGS2: return TSYNTH_FLAG2_EVENT_INPUT;
	default: break;
	}
	if (mod_num >= 0 && ev->command >= TSYNTH_CMD_NOTE_ON && ev->command <= TSYNTH_CMD_SET_GLOBAL_CTL)
		g_event_log.push_back({ g_event_log_piece + ev->offset, mod_num, *ev });
	return 0;
}

inline void event_log_queue(tsynth_net* net, long pos, int frames, void* user)
{
	g_event_log_piece = pos;
	queue_timed(net, pos, frames, user);
}

// Renders `frames` frames with the timed events, logging what the receivers get.
inline void render_logged(tsynth_net* net, long frames, std::vector<timed_event> events, int piece = 0)
{
	g_event_log_piece = 0;
	harness_render(net, frames, nullptr, nullptr, piece, event_log_queue, &events);
}

inline std::vector<logged_event> logged_of(uint32_t command)
{
	std::vector<logged_event> v;
	for (const logged_event& e : g_event_log)
		if (e.ev.command == command) v.push_back(e);
	return v;
}
