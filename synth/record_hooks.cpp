// The installed note-recording hooks.
#include "synth/record_hooks.h"
#include "synth/net.h"
#include <atomic>

namespace {
// A release store paired with an acquire load means a thread that gets the pointer also sees the
// hooks record it points to, fully written.
std::atomic<const tsynth_record_hooks*> g_record_hooks{ nullptr };
}

void tsynth_set_record_hooks(const tsynth_record_hooks* hooks)
{
	g_record_hooks.store(hooks, std::memory_order_release);
}

const tsynth_record_hooks* tsynth_get_record_hooks()
{
	return g_record_hooks.load(std::memory_order_acquire);
}

void tsynth_record_note_event(int mod_num, int source, int code, int no_fields_code, int32_t pitch, int velocity,
	int offset, tsynth_record_place* place, tsynth_net* net)
{
	const tsynth_record_hooks* h = tsynth_get_record_hooks();
	if (!h || !h->recording(net)) return;
	const bool threads = net->th_num > 1;
	if (threads) h->lock(net);
	const uint32_t take = h->take(net);
	// On the first event of a new take, tracks(source, 0) only reads the count, which becomes this
	// module's first track. The count is then raised past it, and later events of the same take
	// reuse it.
	if (place->take != (int32_t)take) {
		place->take = (int32_t)take;
		place->first_track = h->tracks(source, 0, net);
		h->tracks(source, place->first_track + 1, net);
	}
	const uint32_t time =
		net->stream_time + (net->sampling_freq > 0 ? (uint32_t)((int64_t)offset * 50000 / net->sampling_freq) : 0);
	const tsynth_module* m = &net->mods[mod_num];
	int n = 0;
	for (int i = 0; i < m->output_links_num; i++) {
		const int t = m->output_links[i];
		if (!tsynth_module_used(t, net)) continue;
		// n counts only used outputs, so the n-th used output gets first_track + n. The track
		// count is raised even when the ring has no room.
		const int track = place->first_track + n++;
		h->tracks(source, track + 1, net);
		if (!h->has_space(net)) continue;
		h->put_time(source, time, net);
		h->put_byte((uint8_t)code, net);
		if (code != no_fields_code) {
			h->put_varint((uint32_t)pitch, net);
			// Velocity is halved to fit the record's byte.
			h->put_byte((uint8_t)(velocity / 2), net);
			h->put_varint((uint32_t)t, net);
		}
		h->put_varint((uint32_t)track, net);
	}
	if (threads) h->unlock(net);
}
