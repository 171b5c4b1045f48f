// The network's MIDI hooks on the framework's MIDI client: the client "Kalder"
// opens on the owning engine's sound stream (JACK MIDI inside a JACK stream,
// else the ALSA sequencer), without a client mutex, and lives as long as the
// network. Module ports are output ports of this client.
#include "base/midi.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "synth/midi_io.h"
#include "synth/net.h"

namespace {
int client_open(tsynth_net* net, const char* name)
{
	ombrel_midi_client* c = (ombrel_midi_client*)omem_znew(sizeof(ombrel_midi_client), "client_open");
	if (!c) return -1;
	ombrel_sound* ss = net->host ? net->host->sound : nullptr;
	if (ombrel_midi_client_open(c, net, ss, name, 0) != 0) {
		omem_free(c);
		return -1;
	}
	net->midi_client = c;
	return 0;
}

void client_close(tsynth_net* net)
{
	if (!net->midi_client) return;
	ombrel_midi_client_close(net->midi_client);
	net->midi_client = (ombrel_midi_client*)omem_free(net->midi_client);
}

static ombrel_midi_event event_of(uint32_t time, const uint8_t* data, int size)
{
	ombrel_midi_event ev;
	ev.time = time;
	ev.size = size;
	ev.data = const_cast<uint8_t*>(data);
	return ev;
}

int client_send(tsynth_net* net, int port, uint32_t time, const uint8_t* data, int size)
{
	ombrel_midi_event ev = event_of(time, data, size);
	return ombrel_midi_client_send_event(net->midi_client, port, &ev);
}

int client_send_rt(tsynth_net* net, int port, uint32_t time, const uint8_t* data, int size)
{
	ombrel_midi_event ev = event_of(time, data, size);
	return ombrel_midi_client_send_event_rt(net->midi_client, port, &ev);
}

void client_close_port(tsynth_net* net, int port)
{
	ombrel_midi_client_close_port(net->midi_client, port);
}

int client_open_port(tsynth_net* net, const char* port_name, const char* device)
{
	return ombrel_midi_client_open_port(net->midi_client, port_name, device, OMBREL_MIDI_PORT_FLAG_OUTPUT);
}

const tsynth_midi_hooks g_client_hooks = { client_open, client_close, client_send, client_close_port,
	client_open_port, client_send_rt };
}

const tsynth_midi_hooks* tsynth_midi_client_hooks()
{
	return &g_client_hooks;
}
