// MIDI on the ALSA sequencer: one sequencer client per MIDI client, one simple
// port per MIDI port, subscribed to its device. A receive thread decodes incoming
// events into the ports' receive rings; it sleeps in poll() and is woken through a
// pipe when the port set changes (byte 1) or the client closes (byte 0). Sent
// messages are scheduled on the client's queue at their real time, counted from
// the tick time at which the queue was started.
#include "base/midi_device.h"
#include "base/olog.h"
#include "base/omem.h"
#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The driver state of one port: seq_port is the sequencer port number that receive_event matches
// against an event's destination, and input copies OMBREL_MIDI_PORT_FLAG_INPUT as it was at open
// time.
struct alsa_port
{
	int seq_port;
	snd_midi_event_t* codec;   // 256-byte buffer; decodes input, encodes output
	midi_in_ring in;           // input ports only
	uint8_t input;
};

// Shared by the client's thread and the owner's threads; exit is set once by close and read by the
// thread loop between polls.
struct alsa_client
{
	snd_seq_t* seq;
	int client_id;
	int queue;
	uint32_t start_time;   // ticks when the queue started
	othread thread;
	int pipe_fd[2];        // wakes the receive thread
	volatile uint8_t exit;
	// The receive thread looks ports up here; port opening and closing change the
	// table under the lock so the thread never writes into a freed ring.
	omutex ports_lock;
	alsa_port* ports[OMBREL_MIDI_PORTS];
	// Messages the audio thread sends: it only puts them here (lock-free, single
	// producer) and wakes the thread, which schedules them. Each entry's first
	// byte is the port index.
	midi_in_ring out_ring;
	// The sequencer's output side is not thread-safe: the thread and the other
	// senders take turns.
	omutex out_lock;
};

// Bytes written into the wake pipe: any byte ends the thread's poll, WAKE_PORTS also rebuilds its
// poll set, WAKE_CLOSE relies on exit having been set first, and queued sends are drained on every
// loop pass whatever the byte.
#define WAKE_CLOSE 0
#define WAKE_PORTS 1
#define WAKE_SEND 2

// Each out_ring entry is the port index followed by the message, e.g. {3, 0x90, 60, 100} becomes a
// 3-byte message for port 3; it is resent through the public send, which takes the table lock and
// out_lock on this thread, so the audio thread never waits for them.
void drain_out_ring(ombrel_midi_client* c, alsa_client* a)
{
	while (ombrel_midi_event* e = midi_in_ring_get(&a->out_ring)) {
		if (e->size > 1) {
			ombrel_midi_event ev = { e->time, e->size - 1, e->data + 1 };
			ombrel_midi_client_send_event(c, e->data[0], &ev);
		}
		// next is called for every entry, the skipped ones included, so a short entry cannot stall
		// the ring.
		midi_in_ring_next(&a->out_ring);
	}
}

// The pipe is non-blocking: when it is full the write fails and is ignored, which loses no wake-up
// because the unread bytes already keep poll reporting input.
void wake(alsa_client* a, uint8_t what)
{
	ssize_t r = write(a->pipe_fd[1], &what, 1);
	(void)r;
}

// The sequencer's input descriptors come first and the pipe's read end is appended last, where
// midi_client_thread looks for it at fds[nfds - 1]; one sequencer descriptor gives two entries, a
// negative count only the pipe.
pollfd* make_poll_set(alsa_client* a, int* count)
{
	int n = snd_seq_poll_descriptors_count(a->seq, POLLIN);
	if (n < 0) n = 0;
	pollfd* fds = (pollfd*)omem_znew((size_t)(n + 1) * sizeof(pollfd), "midi_client_thread");
	if (!fds) return nullptr;
	n = snd_seq_poll_descriptors(a->seq, fds, (unsigned)n, POLLIN);
	if (n < 0) n = 0;
	fds[n].fd = a->pipe_fd[0];
	fds[n].events = POLLIN;
	*count = n + 1;
	return fds;
}

// Events addressed to other sequencer clients are ignored.
void receive_event(ombrel_midi_client* c, alsa_client* a, snd_seq_event_t* ev)
{
	if (ev->dest.client != a->client_id) return;
	c->last_receive_time = otime_ticks();
	// ports_lock is held through the ring write, so close_port_alsa cannot free the ring of the
	// port being written to.
	omutex_lock(&a->ports_lock);
	alsa_port* ap = nullptr;
	for (int i = 0; i < OMBREL_MIDI_PORTS && !ap; i++)
		if (a->ports[i] && a->ports[i]->input && a->ports[i]->seq_port == ev->dest.port) ap = a->ports[i];
	if (ap) {
		uint8_t bytes[256];
		long n = snd_midi_event_decode(ap->codec, bytes, sizeof(bytes), ev);
		if (n > 0) {
			// The subscription stamps events with the queue's real time, converted back to ticks
			// from the queue start; a full ring drops the message.
			uint32_t time = midi_alsa_real_to_ticks(a->start_time, ev->time.time.tv_sec, ev->time.time.tv_nsec);
			midi_in_ring_put(&ap->in, time, bytes, (int)n);
		}
	}
	omutex_unlock(&a->ports_lock);
}

void midi_client_thread(void* user_data)
{
	ombrel_midi_client* c = (ombrel_midi_client*)user_data;
	if (!c) {
		olog_message("midi_client_thread(): null client\n");
		return;
	}
	alsa_client* a = (alsa_client*)c->device_specific;
	if (!a) {
		olog_message("midi_client_thread(): null client (device_specific)\n");
		return;
	}
	int nfds = 0;
	pollfd* fds = make_poll_set(a, &nfds);
	bool more = false;   // the last input call said more events are waiting
	// The thread ends only when exit is set; without a wake, the 1000 ms poll timeout bounds how
	// long it takes to notice.
	while (!a->exit) {
		// Without a poll set the thread sleeps and retries rather than spinning.
		if (!fds) {
			otime_sleep(100);
			fds = make_poll_set(a, &nfds);
			continue;
		}
		// While the last input call reported more pending, poll is skipped and events are read
		// straight away.
		if (!more) {
			if (poll(fds, (nfds_t)nfds, 1000) <= 0) continue;
		}
		snd_seq_event_t* ev = nullptr;
		// The sequencer was opened non-blocking, so this returns a negative code instead of
		// waiting when nothing is queued.
		int r = snd_seq_event_input(a->seq, &ev);
		more = r > 0;
		if (r >= 0 && ev) {
			receive_event(c, a, ev);
			snd_seq_free_event(ev);
		}
		pollfd* wake_fd = &fds[nfds - 1];
		if (wake_fd->revents & POLLIN) {
			// revents is cleared by hand because poll is skipped while more is true and would
			// leave the old readiness set; one byte is read per pass, and any left keep the pipe
			// readable.
			wake_fd->revents = 0;
			uint8_t what = 0;
			if (read(a->pipe_fd[0], &what, 1) == 1 && what == WAKE_PORTS) {
				omem_free(fds);
				fds = make_poll_set(a, &nfds);
			}
		}
		// Sends queued by the audio thread are handed to the sequencer on every pass, including
		// passes woken by input or by the timeout.
		drain_out_ring(c, a);
	}
	omem_free(fds);
}

// The name of a sequencer port as users see it, without its padding.
void trimmed_name(const char* name, char* out, size_t out_size)
{
	// Copies at most out_size - 1 bytes and strips trailing spaces, e.g. "Synth A   " becomes
	// "Synth A"; a null name gives an empty text.
	snprintf(out, out_size, "%s", name ? name : "");
	size_t n = strlen(out);
	while (n > 0 && out[n - 1] == ' ') out[--n] = 0;
}

}  // namespace

// Each port of each client is checked in enumeration order, first by its numbers as "client:port",
// e.g. "20:0", then by its trimmed name; the first match wins.
int find_midi_client(ombrel_midi_client* c, const char* name, int* seq_client, int* seq_port)
{
	*seq_client = -1;
	*seq_port = -1;
	alsa_client* a = c ? (alsa_client*)c->device_specific : nullptr;
	if (!a || !a->seq || !name) return -1;
	snd_seq_client_info_t* cinfo;
	snd_seq_port_info_t* pinfo;
	snd_seq_client_info_alloca(&cinfo);
	snd_seq_port_info_alloca(&pinfo);
	snd_seq_client_info_set_client(cinfo, -1);
	while (snd_seq_query_next_client(a->seq, cinfo) >= 0) {
		int client = snd_seq_client_info_get_client(cinfo);
		snd_seq_port_info_set_client(pinfo, client);
		snd_seq_port_info_set_port(pinfo, -1);
		while (snd_seq_query_next_port(a->seq, pinfo) >= 0) {
			int port = snd_seq_port_info_get_port(pinfo);
			char text[256];
			snprintf(text, sizeof(text), "%d:%d", client, port);
			bool match = strcmp(text, name) == 0;
			if (!match) {
				trimmed_name(snd_seq_port_info_get_name(pinfo), text, sizeof(text));
				match = strcmp(text, name) == 0;
			}
			if (match) {
				*seq_client = client;
				*seq_port = port;
				return 0;
			}
		}
	}
	return -1;
}

int device_midi_client_open_alsa(ombrel_midi_client* c)
{
	alsa_client* a = (alsa_client*)omem_znew(sizeof(alsa_client), "device_midi_client_open");
	if (!a) return -1;
	a->pipe_fd[0] = a->pipe_fd[1] = -1;
	// Duplex and non-blocking: the same handle receives and sends, and the thread's reads never
	// wait.
	int err = snd_seq_open(&a->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
	if (err < 0) {
		olog_message("snd_seq_open() error %d: %s\n", err, snd_strerror(err));
		omem_free(a);
		return -1;
	}
	if (c->name) snd_seq_set_client_name(a->seq, c->name);
	a->client_id = snd_seq_client_id(a->seq);
	a->queue = snd_seq_alloc_named_queue(a->seq, "queue");
	if (a->queue < 0) {
		olog_message("snd_seq_alloc_named_queue() error %d: %s\n", a->queue, snd_strerror(a->queue));
		snd_seq_close(a->seq);
		omem_free(a);
		return -1;
	}
	// The queue start is sent and synced before start_time is read, so start_time is taken once
	// the queue runs and serves as its time zero in ticks.
	snd_seq_start_queue(a->seq, a->queue, nullptr);
	snd_seq_drain_output(a->seq);
	snd_seq_sync_output_queue(a->seq);
	a->start_time = otime_ticks();
	if (pipe(a->pipe_fd) != 0) {
		olog_message("pipe() error %d\n", errno);
		snd_seq_free_queue(a->seq, a->queue);
		snd_seq_close(a->seq);
		omem_free(a);
		// -2 sets a pipe failure apart from the sequencer failures, which return -1.
		return -2;
	}
	// The thread drains the pipe after poll() said so; it must never block there,
	// nor must the audio thread waking it.
	fcntl(a->pipe_fd[0], F_SETFL, fcntl(a->pipe_fd[0], F_GETFL) | O_NONBLOCK);
	fcntl(a->pipe_fd[1], F_SETFL, fcntl(a->pipe_fd[1], F_GETFL) | O_NONBLOCK);
	omutex_init(&a->ports_lock, 0);
	omutex_init(&a->out_lock, 0);
	// Each failure path undoes the earlier steps in reverse order.
	if (midi_in_ring_init(&a->out_ring, "device_midi_client_open") != 0) {
		omutex_destroy(&a->ports_lock);
		omutex_destroy(&a->out_lock);
		close(a->pipe_fd[0]);
		close(a->pipe_fd[1]);
		snd_seq_free_queue(a->seq, a->queue);
		snd_seq_close(a->seq);
		omem_free(a);
		return -1;
	}
	// device_specific is set before the thread starts because midi_client_thread reads the driver
	// state through the client; it is cleared again if the thread cannot start.
	c->device_specific = a;
	if (othread_create(&a->thread, midi_client_thread, c, 0) != 0) {
		c->device_specific = nullptr;
		midi_in_ring_deinit(&a->out_ring);
		omutex_destroy(&a->out_lock);
		omutex_destroy(&a->ports_lock);
		close(a->pipe_fd[0]);
		close(a->pipe_fd[1]);
		snd_seq_free_queue(a->seq, a->queue);
		snd_seq_close(a->seq);
		omem_free(a);
		return -1;
	}
	return 0;
}

int device_midi_client_close_alsa(ombrel_midi_client* c)
{
	alsa_client* a = (alsa_client*)c->device_specific;
	if (!a) return -1;
	// exit is set before the wake, so the thread sees it once out of poll and leaves its loop; the
	// pipes are closed only after othread_destroy.
	a->exit = 1;
	wake(a, WAKE_CLOSE);
	othread_destroy(&a->thread, 1000);
	close(a->pipe_fd[0]);
	close(a->pipe_fd[1]);
	snd_seq_free_queue(a->seq, a->queue);
	int result = 0;
	int err = snd_seq_close(a->seq);
	if (err < 0) {
		olog_message("snd_seq_close() error %d: %s\n", err, snd_strerror(err));
		result = -1;
	}
	omutex_destroy(&a->ports_lock);
	omutex_destroy(&a->out_lock);
	// The out ring is freed last, after the thread that drains it was stopped.
	midi_in_ring_deinit(&a->out_ring);
	omem_free(a);
	c->device_specific = nullptr;
	return result;
}

int device_midi_client_open_port_alsa(ombrel_midi_client* c, ombrel_midi_port* p)
{
	alsa_client* a = (alsa_client*)c->device_specific;
	if (!a) return -1;
	// The driver record is filed under the same index as p in the client table.
	int index = -1;
	for (int i = 0; i < OMBREL_MIDI_PORTS; i++)
		if (c->ports[i] == p) index = i;
	if (index < 0) return -1;
	alsa_port* ap = (alsa_port*)omem_znew(sizeof(alsa_port), "device_midi_client_open_port");
	if (!ap) return -1;
	ap->input = (p->flags & OMBREL_MIDI_PORT_FLAG_INPUT) ? 1 : 0;
	if (ap->input && midi_in_ring_init(&ap->in, "device_midi_client_open_port") != 0) {
		omem_free(ap);
		return -1;
	}
	// Room for the client name, a space, the port name and the terminator, e.g. "synth" and "in"
	// make "synth in" in 9 bytes.
	size_t len = omem_strlen(c->name) + 1 + omem_strlen(p->name) + 1;
	char* seq_name = (char*)omem_new(len, "device_midi_client_open_port");
	if (!seq_name) {
		if (ap->input) midi_in_ring_deinit(&ap->in);
		omem_free(ap);
		return -1;
	}
	snprintf(seq_name, len, "%s %s", c->name ? c->name : "", p->name);
	// An input port must accept writes and subscriptions from others, an output port must be
	// readable and subscribable; below, the device is the sender for an input port and the
	// destination for an output port.
	unsigned caps = ap->input ? (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)
	                          : (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
	ap->seq_port = snd_seq_create_simple_port(a->seq, seq_name, caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
	omem_free(seq_name);
	if (ap->seq_port < 0) {
		olog_message("snd_seq_create_simple_port error %d\n", ap->seq_port);
		if (ap->input) midi_in_ring_deinit(&ap->in);
		omem_free(ap);
		return -1;
	}
	int dev_client, dev_port;
	// An unknown device name does not fail the open: the port exists unconnected and the call
	// still returns 0.
	if (find_midi_client(c, p->device, &dev_client, &dev_port) == 0) {
		snd_seq_port_subscribe_t* sub;
		snd_seq_port_subscribe_alloca(&sub);
		snd_seq_addr_t ours = {(unsigned char)a->client_id, (unsigned char)ap->seq_port};
		snd_seq_addr_t theirs = {(unsigned char)dev_client, (unsigned char)dev_port};
		snd_seq_port_subscribe_set_sender(sub, ap->input ? &theirs : &ours);
		snd_seq_port_subscribe_set_dest(sub, ap->input ? &ours : &theirs);
		// With the queue and real-time update set, the sequencer stamps received events with the
		// queue's real time, which receive_event turns back into ticks.
		snd_seq_port_subscribe_set_queue(sub, a->queue);
		snd_seq_port_subscribe_set_time_update(sub, 1);
		snd_seq_port_subscribe_set_time_real(sub, 1);
		int err = snd_seq_subscribe_port(a->seq, sub);
		if (err < 0) {
			olog_message("snd_seq_subscribe_port error %d\n", err);
			snd_seq_delete_simple_port(a->seq, ap->seq_port);
			if (ap->input) midi_in_ring_deinit(&ap->in);
			omem_free(ap);
			return -1;
		}
	}
	// Without a codec, sends on this port return 0 without output.
	if (snd_midi_event_new(256, &ap->codec) < 0) ap->codec = nullptr;
	// Received bytes always start with their status byte: the engine parses each
	// message on its own.
	if (ap->codec) snd_midi_event_no_status(ap->codec, 1);
	p->device_specific = ap;
	// The port becomes visible to the receive thread only once fully set up, and the wake makes
	// the thread rebuild its poll set.
	omutex_lock(&a->ports_lock);
	a->ports[index] = ap;
	omutex_unlock(&a->ports_lock);
	wake(a, WAKE_PORTS);
	return 0;
}

void device_midi_client_close_port_alsa(ombrel_midi_client* c, ombrel_midi_port* p)
{
	alsa_client* a = (alsa_client*)c->device_specific;
	alsa_port* ap = (alsa_port*)p->device_specific;
	if (!a || !ap) return;
	// The record is unpublished under ports_lock before anything is freed, so a receive in
	// progress finishes first and later ones no longer find it.
	omutex_lock(&a->ports_lock);
	for (int i = 0; i < OMBREL_MIDI_PORTS; i++)
		if (a->ports[i] == ap) a->ports[i] = nullptr;
	omutex_unlock(&a->ports_lock);
	p->device_specific = nullptr;
	snd_seq_delete_simple_port(a->seq, ap->seq_port);
	if (ap->codec) snd_midi_event_free(ap->codec);
	wake(a, WAKE_PORTS);
	if (ap->input) midi_in_ring_deinit(&ap->in);
	omem_free(ap);
}

ombrel_midi_event* device_midi_client_get_event_alsa(ombrel_midi_client*, ombrel_midi_port* p)
{
	alsa_port* ap = (alsa_port*)p->device_specific;
	// Output ports have no ring, so they never yield a message.
	if (!ap || !ap->input) return nullptr;
	return midi_in_ring_get(&ap->in);
}

void device_midi_client_next_event_alsa(ombrel_midi_client*, ombrel_midi_port* p)
{
	alsa_port* ap = (alsa_port*)p->device_specific;
	if (ap && ap->input) midi_in_ring_next(&ap->in);
}

int device_midi_client_send_event_alsa(ombrel_midi_client* c, ombrel_midi_port* p, const ombrel_midi_event* evt)
{
	alsa_client* a = (alsa_client*)c->device_specific;
	alsa_port* ap = (alsa_port*)p->device_specific;
	if (!a || !ap || !ap->codec) return 0;
	c->last_send_time = otime_ticks();
	snd_seq_real_time_t rt;
	// Time is made relative to the queue start: start_time 1000 and evt->time 51000 give 50000
	// ticks, 1 s and 0 ns.
	midi_alsa_ticks_to_real(evt->time - a->start_time, &rt.tv_sec, &rt.tv_nsec);
	omutex_lock(&a->out_lock);
	long pos = 0;
	// One buffer may carry several messages; each pass encodes the next one, schedules it at the
	// same real time to the port's subscribers and flushes it at once.
	while (pos < evt->size) {
		snd_seq_event_t ev;
		snd_seq_ev_clear(&ev);
		long used = snd_midi_event_encode(ap->codec, evt->data + pos, evt->size - pos, &ev);
		if (used < 0) {
			olog_message("snd_midi_event_encode() error %ld\n", used);
			break;
		}
		// With zero bytes used pos would never advance, so the send ends.
		if (used == 0) break;
		pos += used;
		// The bytes consumed did not complete an event, so nothing is output for them.
		if (ev.type == SND_SEQ_EVENT_NONE) {
			olog_message("send_event: SND_SEQ_EVENT_NONE\n");
			continue;
		}
		snd_seq_ev_set_source(&ev, ap->seq_port);
		snd_seq_ev_set_subs(&ev);
		snd_seq_ev_schedule_real(&ev, a->queue, 0, &rt);
		snd_seq_event_output(a->seq, &ev);
		snd_seq_drain_output(a->seq);
	}
	omutex_unlock(&a->out_lock);
	// Encoding errors are only logged; the call still returns 0.
	return 0;
}

int device_midi_client_queue_event_alsa(ombrel_midi_client* c, int port, const ombrel_midi_event* evt)
{
	alsa_client* a = (alsa_client*)c->device_specific;
	// Messages are capped at 255 bytes so that with the leading port byte the entry fits the
	// 256-byte buffer, e.g. a 3-byte message becomes a 4-byte entry.
	if (!a || port < 0 || port >= OMBREL_MIDI_PORTS || evt->size <= 0 || evt->size > 255) return -1;
	uint8_t entry[256];
	entry[0] = (uint8_t)port;
	memcpy(entry + 1, evt->data, (size_t)evt->size);
	// A full ring drops the message with -1; nothing here locks or logs.
	if (midi_in_ring_put(&a->out_ring, evt->time, entry, evt->size + 1) != 0) return -1;
	wake(a, WAKE_SEND);
	return 0;
}

int device_midi_client_get_devices_alsa(ombrel_midi_client* c, char*** devices, uint32_t flags)
{
	alsa_client* a = (alsa_client*)c->device_specific;
	if (!a || !a->seq) return 0;
	// A port is listed as a source only with both READ and SUBS_READ, as a destination only with
	// both WRITE and SUBS_WRITE; with both flags given, either suffices.
	unsigned want_src = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
	unsigned want_dst = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
	char** names = nullptr;
	int n = 0;
	snd_seq_client_info_t* cinfo;
	snd_seq_port_info_t* pinfo;
	snd_seq_client_info_alloca(&cinfo);
	snd_seq_port_info_alloca(&pinfo);
	snd_seq_client_info_set_client(cinfo, -1);
	while (snd_seq_query_next_client(a->seq, cinfo) >= 0) {
		snd_seq_port_info_set_client(pinfo, snd_seq_client_info_get_client(cinfo));
		snd_seq_port_info_set_port(pinfo, -1);
		while (snd_seq_query_next_port(a->seq, pinfo) >= 0) {
			unsigned caps = snd_seq_port_info_get_capability(pinfo);
			bool ok = ((flags & OMBREL_MIDI_DEVICES_SOURCES) && (caps & want_src) == want_src) ||
			          ((flags & OMBREL_MIDI_DEVICES_DESTINATIONS) && (caps & want_dst) == want_dst);
			if (!ok) continue;
			char text[256];
			// Names are trimmed port names, so two ports sharing a name appear twice;
			// find_midi_client matches these names too.
			trimmed_name(snd_seq_port_info_get_name(pinfo), text, sizeof(text));
			char* s = omem_strdup(text);
			if (!s) continue;
			// The array grows by one per name; a name that cannot be stored is skipped, so the
			// count covers only the stored names.
			char** grown = (char**)omem_resize(names, (size_t)(n + 1) * sizeof(char*));
			if (!grown) {
				omem_free(s);
				continue;
			}
			names = grown;
			names[n++] = s;
		}
	}
	*devices = names;
	return n;
}
