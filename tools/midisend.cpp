// A JACK MIDI sender for testing MIDI input and synchronisation: a JACK client
// with one MIDI output port that plays the commands read from standard input,
// one per line, in the next period after they arrive:
//
//   start | continue | stop         real-time start, continue, stop
//   clock BPM COUNT                 COUNT clock pulses, 24 per beat at BPM, spaced
//                                   to the frame in the server's time
//   pos SIXTEENTHS                  song position pointer
//   note NOTE VELOCITY [CHANNEL]    note on (velocity 0 = note off)
//   cc CONTROLLER VALUE [CHANNEL]   control change
//   pressure VALUE [CHANNEL]        channel pressure
//   sync CODE NUMBER                the system-exclusive sync message
//   quit
//
// Usage: midisend CLIENT_NAME [DESTINATION_PORT]. Prints "ready" once the port
// is up (and connected), and "idle" after "quit" once everything was sent.
#include "base/jack_api.h"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

#define QUEUE 256

struct command
{
	int clock_count;       // > 0: a clock run
	double clock_bpm;
	uint8_t bytes[16];     // else these bytes
	int size;
};

command g_queue[QUEUE];
std::atomic<uint32_t> g_write { 0 };
std::atomic<uint32_t> g_read { 0 };
std::atomic<bool> g_clock_busy { false };
jack_port_t* g_port;
double g_rate;

// Process thread only.
int g_clock_left;
double g_clock_interval;   // frames between pulses
double g_clock_next;       // frames from the start of this period to the next pulse

int process(jack_nframes_t frames, void*)
{
	void* out = ojack_port_get_buffer(g_port, frames);
	ojack_midi_clear_buffer(out);
	// Messages go at frame 0, before this period's clock pulses, so the buffer
	// stays in time order.
	while (g_read.load(std::memory_order_relaxed) != g_write.load(std::memory_order_acquire)) {
		const command& c = g_queue[g_read.load(std::memory_order_relaxed) % QUEUE];
		if (c.clock_count > 0) {
			if (g_clock_left > 0) break;   // the running clock first
			g_clock_busy.store(true);
			g_clock_left = c.clock_count;
			g_clock_interval = g_rate * 60.0 / (c.clock_bpm * 24.0);
			g_clock_next = 0;
		} else {
			ojack_midi_event_write(out, 0, c.bytes, (size_t)c.size);
		}
		g_read.fetch_add(1, std::memory_order_release);
	}
	while (g_clock_left > 0 && g_clock_next < frames) {
		const uint8_t pulse = 0xF8;
		ojack_midi_event_write(out, (jack_nframes_t)g_clock_next, &pulse, 1);
		g_clock_next += g_clock_interval;
		g_clock_left--;
	}
	g_clock_next = g_clock_left > 0 ? g_clock_next - frames : 0;
	if (g_clock_left == 0) g_clock_busy.store(false, std::memory_order_release);
	return 0;
}

void push(const command& c)
{
	while (g_write.load() - g_read.load() >= QUEUE) usleep(1000);
	g_queue[g_write.load() % QUEUE] = c;
	g_write.fetch_add(1, std::memory_order_release);
}

void push_bytes(std::initializer_list<int> bytes)
{
	command c;
	memset(&c, 0, sizeof(c));
	for (int b : bytes) c.bytes[c.size++] = (uint8_t)b;
	push(c);
}

}

int main(int argc, char** argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: midisend CLIENT_NAME [DESTINATION_PORT]\n");
		return 2;
	}
	if (ojack_load() != 0) {
		fprintf(stderr, "no JACK library\n");
		return 1;
	}
	jack_status_t status;
	jack_client_t* client = ojack_client_open(argv[1], JackNoStartServer, &status);
	if (!client) {
		fprintf(stderr, "no JACK server\n");
		return 1;
	}
	g_rate = ojack_get_sample_rate(client);
	g_port = ojack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
	ojack_set_process_callback(client, process, nullptr);
	if (!g_port || ojack_activate(client) != 0) {
		fprintf(stderr, "cannot activate\n");
		ojack_client_close(client);
		return 1;
	}
	if (argc > 2) {
		char name[512];
		snprintf(name, sizeof(name), "%s:out", argv[1]);
		if (ojack_connect(client, name, argv[2]) != 0) {
			fprintf(stderr, "cannot connect to %s\n", argv[2]);
			ojack_client_close(client);
			return 1;
		}
	}
	printf("ready\n");
	fflush(stdout);

	char line[256];
	while (fgets(line, sizeof(line), stdin)) {
		char word[32] = "";
		double a = 0, b = 0, c = 0;
		int n = sscanf(line, "%31s %lf %lf %lf", word, &a, &b, &c);
		if (n < 1) continue;
		if (!strcmp(word, "start")) push_bytes({ 0xFA });
		else if (!strcmp(word, "continue")) push_bytes({ 0xFB });
		else if (!strcmp(word, "stop")) push_bytes({ 0xFC });
		else if (!strcmp(word, "pos")) push_bytes({ 0xF2, (int)a & 127, ((int)a >> 7) & 127 });
		else if (!strcmp(word, "note")) push_bytes({ 0x90 | ((int)c & 15), (int)a & 127, (int)b & 127 });
		else if (!strcmp(word, "cc")) push_bytes({ 0xB0 | ((int)c & 15), (int)a & 127, (int)b & 127 });
		else if (!strcmp(word, "pressure")) push_bytes({ 0xD0 | ((int)b & 15), (int)a & 127 });
		else if (!strcmp(word, "sync")) {
			uint64_t v = (uint64_t)b;
			push_bytes({ 0xF0, 0x6E, 0x6D, (int)a & 127, (int)(v >> 28) & 127, (int)(v >> 21) & 127,
				(int)(v >> 14) & 127, (int)(v >> 7) & 127, (int)v & 127, 0xF7 });
		} else if (!strcmp(word, "clock") && a > 0 && b > 0) {
			command cmd;
			memset(&cmd, 0, sizeof(cmd));
			cmd.clock_bpm = a;
			cmd.clock_count = (int)b;
			push(cmd);
		} else if (!strcmp(word, "quit")) {
			break;
		} else {
			fprintf(stderr, "unknown command: %s", line);
		}
	}
	for (int i = 0; i < 10000 && (g_read.load() != g_write.load() || g_clock_busy.load()); i++) usleep(1000);
	usleep(100000);   // the last period reaches the destination
	printf("idle\n");
	fflush(stdout);
	ojack_client_close(client);
	return 0;
}
