// GPIO: the network meets the pins of the device board through the Linux
// sysfs GPIO files. The output side drives a pin high while the input sound
// rises above a threshold (an LED that follows a beat); the input side reads a
// pin, gives a constant level while it is high and can play a note from a push
// button. Pins are shared by every GPIO module of the process, counted per pin.
//
// The render never touches a file: it publishes the pins it wants and the
// level to drive, and reads the level last seen, through atomics of a shared
// user record. A service thread of the process (running while any GPIO module
// exists) exports, unexports, writes and reads the sysfs files, and logs.
#include "synth/modules/modules.h"
#include "base/olog.h"
#include "base/oprofile.h"
#include "base/othread.h"
#include "synth/modules/gpio.h"
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#define GPIO_PINS 256          // pin numbers 0..255; the controllers' 256 means none
#define GPIO_USERS 256         // GPIO modules served at once; more stay idle
#define GPIO_NOTE_ID 0xFFFE0000u   // | module number: the note id of its own
#define GPIO_PITCH_VERSION 0x01090300   // projects from here tune the notes by the module
#define GPIO_POLL_MS 2
#define GPIO_ROOT_MAX 512

// Pin states.
#define GPIO_FREE 0
#define GPIO_OUT_PENDING 255   // exported for output, direction not yet written
#define GPIO_IN_PENDING 254
#define GPIO_OUT 1
#define GPIO_IN 2

struct gpio_data
{
	// Controller values, in controller order.
	int32_t out;             // 0/1
	int32_t out_pin;         // 0..256, 256 none
	int32_t out_threshold;   // 0..100 %
	int32_t in;              // 0/1
	int32_t in_pin;          // 0..256
	int32_t in_note;         // 0 no notes; k plays note k - 1
	int32_t in_amplitude;    // 0..100 %

	int32_t out_used;        // pin asked for, -1 none
	int32_t in_used;
	uint8_t in_level;        // pin state of the last render, 1 high
	tsynth_event ev;         // the note event being sent
	int32_t user;            // shared user record, -1 none
};

enum { C_OUT, C_OUT_PIN, C_OUT_THRESHOLD, C_IN, C_IN_PIN, C_IN_NOTE, C_IN_AMPLITUDE, GPIO_CTLS };

namespace {

// What one module asks of the service thread, and what it saw.
struct gpio_user
{
	std::atomic<int> used;        // 0 free
	std::atomic<int> out_pin;     // wanted, -1 none
	std::atomic<int> out_level;   // 0/1 to drive
	std::atomic<int> in_pin;      // wanted, -1 none
	std::atomic<int> in_level;    // 0/1 last read
	// The service's own (under g_gpio_mutex).
	int held_out, held_in, written;
};

omutex g_gpio_mutex;   // the tables and the files; INIT, CLOSE and the service
std::atomic<int> g_gpio_mutex_ready{ 0 };
std::atomic<uint8_t> g_pin_state[GPIO_PINS];
std::atomic<uint16_t> g_pin_count[GPIO_PINS];
gpio_user g_users[GPIO_USERS];
int g_modules;   // GPIO modules that exist
char g_root[GPIO_ROOT_MAX] = "/sys/class/gpio";
// Set for a render to a file: a project must not drive hardware then.
std::atomic<int> g_inert{ 0 };
othread g_thread;
std::atomic<int> g_stop{ 0 };

void lock_tables()
{
	int expected = 0;
	if (g_gpio_mutex_ready.compare_exchange_strong(expected, 1)) {
		omutex_init(&g_gpio_mutex, 0);
		g_gpio_mutex_ready = 2;
	}
	while (g_gpio_mutex_ready.load() != 2) otime_sleep(1);
	omutex_lock(&g_gpio_mutex);
}

bool valid_pin(int pin)
{
	return pin >= 0 && pin < GPIO_PINS;
}

// Writes `text` to the sysfs file; a failure is silent (no GPIO here).
void write_file(const char* path, const char* text, int flags)
{
	if (g_inert.load(std::memory_order_relaxed)) return;
	int fd = open(path, O_WRONLY | O_CLOEXEC | flags);
	if (fd < 0) return;
	ssize_t r = write(fd, text, strlen(text));
	(void)r;
	close(fd);
}

void write_root_file(const char* name, int pin)
{
	char path[GPIO_ROOT_MAX + 64], text[16];
	snprintf(path, sizeof(path), "%s/%s", g_root, name);
	snprintf(text, sizeof(text), "%d\n", pin);
	write_file(path, text, O_APPEND);
}

void write_pin_file(int pin, const char* name, const char* text)
{
	char path[GPIO_ROOT_MAX + 64];
	snprintf(path, sizeof(path), "%s/gpio%d/%s", g_root, pin, name);
	write_file(path, text, O_TRUNC);
}

void take_pin(int pin, bool output)
{
	if (!valid_pin(pin)) return;
	if (g_pin_count[pin] == 0) {
		olog_message("GPIO %d (dir:%d) locked\n", pin, output ? 1 : 0);
		write_root_file("export", pin);
		g_pin_state[pin] = output ? GPIO_OUT_PENDING : GPIO_IN_PENDING;
	}
	g_pin_count[pin]++;
}

void release_pin(int pin)
{
	if (!valid_pin(pin) || g_pin_count[pin] == 0) return;
	if (--g_pin_count[pin] != 0) return;
	olog_message("GPIO %d unlocked\n", pin);
	write_root_file("unexport", pin);
	g_pin_state[pin] = GPIO_FREE;
}

// The direction goes out before the first value access after an export.
void settle_direction(int pin)
{
	uint8_t s = g_pin_state[pin];
	if (s == GPIO_OUT_PENDING) {
		write_pin_file(pin, "direction", "out\n");
		g_pin_state[pin] = GPIO_OUT;
	} else if (s == GPIO_IN_PENDING) {
		write_pin_file(pin, "direction", "in\n");
		g_pin_state[pin] = GPIO_IN;
	}
}

int read_pin(int pin)
{
	char path[GPIO_ROOT_MAX + 64];
	if (g_inert.load(std::memory_order_relaxed)) return 0;
	snprintf(path, sizeof(path), "%s/gpio%d/value", g_root, pin);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) return 0;
	char c = 0;
	ssize_t r = read(fd, &c, 1);
	close(fd);
	return r == 1 && c == '1';
}

// One round of the service: pins taken and released as the modules ask, levels
// written and read. Under the mutex.
void service_user(gpio_user* u)
{
	const int out = u->out_pin, in = u->in_pin;
	if (u->held_out != out) {
		release_pin(u->held_out);
		take_pin(out, true);
		u->held_out = out;
		u->written = -1;
	}
	if (u->held_in != in) {
		release_pin(u->held_in);
		take_pin(in, false);
		u->held_in = in;
	}
	if (valid_pin(u->held_out)) {
		const int level = u->out_level;
		if (level != u->written) {
			settle_direction(u->held_out);
			write_pin_file(u->held_out, "value", level ? "1\n" : "0\n");
			u->written = level;
		}
	}
	if (valid_pin(u->held_in)) {
		settle_direction(u->held_in);
		u->in_level = read_pin(u->held_in);
	} else {
		u->in_level = 0;
	}
}

void service_round()
{
	for (gpio_user& u : g_users)
		if (u.used) service_user(&u);
}

void service_thread(void*)
{
	while (!g_stop) {
		omutex_lock(&g_gpio_mutex);
		service_round();
		omutex_unlock(&g_gpio_mutex);
		otime_sleep(GPIO_POLL_MS);
	}
}

void register_ctls(int mod_num, gpio_data* d, tsynth_net* net)
{
	tsynth_resize_ctls_storage(mod_num, GPIO_CTLS, net);
	tsynth_register_ctl(mod_num, "Out", "off;on", 0, 1, 0, 1, &d->out, -1, 0, net);
	tsynth_register_ctl(mod_num, "Out pin", "", 0, 256, 0, 1, &d->out_pin, -1, 0, net);
	tsynth_register_ctl(mod_num, "Out threshold", "%", 0, 100, 50, 0, &d->out_threshold, -1, 0, net);
	tsynth_register_ctl(mod_num, "In", "off;on", 0, 1, 0, 1, &d->in, -1, 1, net);
	tsynth_register_ctl(mod_num, "In pin", "", 0, 256, 0, 1, &d->in_pin, -1, 1, net);
	tsynth_register_ctl(mod_num, "In note", "", 0, 128, 0, 1, &d->in_note, -1, 1, net);
	tsynth_register_ctl(mod_num, "In amplitude", "%", 0, 100, 100, 0, &d->in_amplitude, -1, 1, net);
}

int64_t gpio_init(int mod_num, gpio_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	d->in_level = 0;
	memset(&d->ev, 0, sizeof(d->ev));
	d->out_used = -1;
	d->in_used = -1;
	d->user = -1;
	lock_tables();
	if (g_modules == 0) {
		for (int i = 0; i < GPIO_PINS; i++) {
			g_pin_state[i] = GPIO_FREE;
			g_pin_count[i] = 0;
		}
		g_stop = 0;
		if (othread_create(&g_thread, service_thread, nullptr, 0) != 0) olog_message("GPIO: no service thread\n");
	}
	g_modules++;
	for (int i = 0; i < GPIO_USERS; i++) {
		gpio_user* u = &g_users[i];
		if (u->used) continue;
		u->out_pin = -1;
		u->in_pin = -1;
		u->out_level = 0;
		u->in_level = 0;
		u->held_out = -1;
		u->held_in = -1;
		u->written = -1;
		u->used = 1;
		d->user = i;
		break;
	}
	omutex_unlock(&g_gpio_mutex);
	return 1;
}

int64_t gpio_close(gpio_data* d)
{
	lock_tables();
	if (d->user >= 0) {
		gpio_user* u = &g_users[d->user];
		release_pin(u->held_out);
		release_pin(u->held_in);
		u->used = 0;
		d->user = -1;
	}
	d->out_used = -1;
	d->in_used = -1;
	bool last = g_modules > 0 && --g_modules == 0;
	if (last) g_stop = 1;
	omutex_unlock(&g_gpio_mutex);
	if (last) othread_destroy(&g_thread, OTIMEOUT_INFINITE);
	return 1;
}

void send_note(int mod_num, gpio_data* d, uint32_t command, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	int32_t pitch = (121 - d->in_note) * 256;
	if ((uint32_t)net->host_value >= GPIO_PITCH_VERSION) pitch -= m->finetune + 256 * m->relative_note;
	d->ev.command = command;
	d->ev.id = (int32_t)(GPIO_NOTE_ID | (uint32_t)mod_num);
	d->ev.offset = m->offset;
	d->ev.velocity = 256;
	d->ev.note = (int16_t)(d->in_note - 1);
	d->ev.pitch = pitch;
	const tsynth_event out = d->ev;
	for (int i = 0; i < m->output_links_num; i++)
		if (tsynth_module_used(m->output_links[i], net)) tsynth_add_event(m->output_links[i], &out, net);
}

int64_t gpio_render(int mod_num, gpio_data* d, tsynth_net* net)
{
	tsynth_module* m = &net->mods[mod_num];
	const int o = m->offset, n = m->frames;
	gpio_user* u = d->user >= 0 ? &g_users[d->user] : nullptr;
	d->out_used = d->out && valid_pin(d->out_pin) ? d->out_pin : -1;
	d->in_used = d->in && valid_pin(d->in_pin) ? d->in_pin : -1;
	if (u) {
		u->out_pin = d->out_used;
		u->in_pin = d->in_used;
	}
	if (d->out) {
		bool high = false;
		const float* x = m->channels_in[0];
		const float t = (float)d->out_threshold / 100.0f;
		if (x && m->in_empty[0] < o + n)
			for (int i = o; i < o + n && !high; i++) high = x[i] > t || -x[i] > t;
		if (u) u->out_level = high ? 1 : 0;
	}
	if (!d->in) return 0;
	// A pin is only read by rendering: a network left to rest while stopped
	// would miss the button being pressed.
	if (d->in_used >= 0) net->awake = 1;
	const bool pressed = u && d->in_used >= 0 && u->in_level;
	const float a = (float)d->in_amplitude / 100.0f;
	if (!pressed) {
		if (d->in_note > 0 && d->in_level) send_note(mod_num, d, TSYNTH_CMD_NOTE_OFF, net);
		d->in_level = 0;
		return 0;
	}
	if (a != 0.0f)
		for (int ch = 0; ch < 2; ch++)
			if (m->channels_out[ch])
				for (int i = o; i < o + n; i++) m->channels_out[ch][i] = a;
	if (d->in_note > 0 && !d->in_level) send_note(mod_num, d, TSYNTH_CMD_NOTE_ON, net);
	d->in_level = 1;
	return a != 0.0f ? 1 : 0;
}

}  // namespace

void tsynth_gpio_set_sysfs_root(const char* path)
{
	lock_tables();
	snprintf(g_root, sizeof(g_root), "%s", path ? path : "/sys/class/gpio");
	omutex_unlock(&g_gpio_mutex);
}

void tsynth_gpio_set_inert(int inert)
{
	g_inert.store(inert ? 1 : 0, std::memory_order_relaxed);
}

void tsynth_gpio_sync()
{
	lock_tables();
	service_round();
	omutex_unlock(&g_gpio_mutex);
}

int64_t tsynth_gpio(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(gpio_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "GPIO";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "При помощи этого модуля можно, например, посылать сигналы на внешние "
										"светодиоды, или опрашивать кнопки, подключенные к \"ногам\" GPIO на системной "
										"плате.\nДля работы модуля нужен Linux со включенным интерфейсом GPIO.";
		return (int64_t)(intptr_t) "With this module you can use the General-Purpose Input/Output pins of the device "
									"board. For example, you can send some signals to the LEDs, or receive the ON/OFF "
									"messages from the buttons.\nRequirements: Linux with GPIO Sysfs Interface enabled.";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#847FFF";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 1;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	default: break;
	}
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	gpio_data* d = (gpio_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return gpio_init(mod_num, d, net);
	case TSYNTH_CMD_CLEAN: return 1;
	case TSYNTH_CMD_RENDER: return gpio_render(mod_num, d, net);
	case TSYNTH_CMD_CLOSE: return gpio_close(d);
	default: return 0;
	}
}
