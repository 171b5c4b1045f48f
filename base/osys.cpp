// Clipboard, URL opening and small math.
#include "base/osys.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/ombox.h"
#include "base/ombrel.h"
#include "base/omem.h"
#include "base/othread.h"
#include "base/sdl_api.h"
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

const char OCLIPBOARD_X11_PASTE_MSG[] = "X11 Paste Buffer";

namespace {
oclipboard_x11_ops g_x11;
bool g_x11_set;
int g_paste_in_progress;
// Stepped from the audio and the main thread at once: relaxed loads and stores
// keep each access whole; a step lost to a race only repeats a number.
std::atomic<uint32_t> g_seed { 1 };

bool x11_display(window_manager* wm)
{
	return g_x11_set && g_x11.has_display && g_x11.has_display(wm);
}

// SDL's clipboard needs its video subsystem; no display is wanted, so an
// off-screen (else dummy) video driver serves. SDL is shut down with the framework.
bool sdl_video_ready()
{
	const osdl_api* sdl = osdl_load();
	if (!sdl) return false;
	if (sdl->WasInit(SDL_INIT_VIDEO)) return true;
	static const char* const drivers[] = { "offscreen", "dummy" };
	for (const char* driver : drivers) {
		sdl->SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
		if (sdl->InitSubSystem(SDL_INIT_VIDEO) == 0) {
			g_ombrel_sdl_initialized = 1;
			return true;
		}
	}
	olog_message("oclipboard: SDL video error: %s\n", sdl->GetError());
	return false;
}

bool write_clipboard_file(const void* data, size_t size)
{
	int f = ofs_open(OCLIPBOARD_FILE, "wb");
	if (!f) return false;
	bool ok = ofs_write(data, 1, size, f) == size;
	if (ofs_close(f) != 0) ok = false;
	return ok;
}

char* paste_from_sdl()
{
	if (!sdl_video_ready()) return nullptr;
	const osdl_api* sdl = osdl_loaded();
	char* text = sdl->GetClipboardText();
	if (!text) return nullptr;
	char* result = nullptr;
	if (text[0] && write_clipboard_file(text, strlen(text))) result = omem_strdup(OCLIPBOARD_FILE);
	sdl->free(text);
	return result;
}

char* paste_from_x11(window_manager* wm)
{
	g_paste_in_progress = 1;
	g_x11.request_selection(wm);
	// Each pump may sleep until the next frame is due: the wait is bounded in
	// time, for an owner that never answers.
	const uint32_t start = otime_ms();
	while (otime_ms() - start < 2000) {
		if (g_x11.on_event_thread && g_x11.pump_events && g_x11.on_event_thread(wm)) g_x11.pump_events(wm);
		ombox* mbox = g_x11.mailbox ? g_x11.mailbox(wm) : nullptr;
		ombox_msg* msg = mbox ? ombox_get(mbox, OCLIPBOARD_X11_PASTE_MSG, 0) : nullptr;
		if (msg && !msg->data) {
			// Answered with nothing to paste.
			omem_free(msg);
			g_paste_in_progress = 0;
			return nullptr;
		}
		if (msg) {
			bool ok = write_clipboard_file(msg->data, (size_t)omem_get_size(msg->data));
			omem_free(msg->data);
			omem_free(msg);
			g_paste_in_progress = 0;
			return ok ? omem_strdup(OCLIPBOARD_FILE) : nullptr;
		}
		otime_sleep(10);
	}
	g_paste_in_progress = 0;
	return paste_from_sdl();
}

void* reap_child(void* arg)
{
	pid_t pid = (pid_t)(intptr_t)arg;
	while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
	}
	return nullptr;
}

bool spawn_detached(const char* program, const char* arg)
{
	char* argv[3] = { (char*)program, (char*)arg, nullptr };
	pid_t pid;
	if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
	// The browser may run for long: a small detached thread waits for exactly
	// this child, so it never stays a zombie and no other child's status is taken.
	pthread_t th;
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
	pthread_attr_setstacksize(&attr, 64 * 1024);
	if (pthread_create(&th, &attr, reap_child, (void*)(intptr_t)pid) != 0) waitpid(pid, nullptr, WNOHANG);
	pthread_attr_destroy(&attr);
	return true;
}

// m = m x t, both column-major.
void multiply(float* m, const float* t)
{
	float r[16];
	for (int c = 0; c < 4; c++)
		for (int row = 0; row < 4; row++) {
			float s = 0;
			for (int k = 0; k < 4; k++) s += m[k * 4 + row] * t[c * 4 + k];
			r[c * 4 + row] = s;
		}
	memcpy(m, r, sizeof(r));
}
}

void oclipboard_set_x11_ops(const oclipboard_x11_ops* ops)
{
	g_x11_set = ops != nullptr;
	if (ops) g_x11 = *ops;
	else memset(&g_x11, 0, sizeof(g_x11));
}

int oclipboard_copy(window_manager* wm, const char* name)
{
	if (!name) return -1;
	size_t size = ofs_get_file_size(name);
	if (size == 0) return -1;
	char* buf = (char*)omem_new(size + 1, "oclipboard_copy");
	if (!buf) return -1;
	int f = ofs_open(name, "rb");
	if (!f) {
		omem_free(buf);
		return -1;
	}
	size_t got = ofs_read(buf, 1, size, f);
	ofs_close(f);
	buf[got] = 0;
	int result = 0;
	if (x11_display(wm)) {
		if (write_clipboard_file(buf, got) && g_x11.take_selection) g_x11.take_selection(wm);
		else result = -1;
	} else if (!sdl_video_ready() || osdl_loaded()->SetClipboardText(buf) != 0)
		result = -1;
	omem_free(buf);
	return result;
}

char* oclipboard_paste(window_manager* wm)
{
	// A paste started from the event step of another one goes straight to SDL.
	if (x11_display(wm) && g_paste_in_progress == 0 && g_x11.request_selection) return paste_from_x11(wm);
	return paste_from_sdl();
}

void open_url(window_manager*, const char* url)
{
	if (!url) return;
	if (!spawn_detached("xdg-open", url)) spawn_detached("sensible-browser", url);
}

void send_text_to_email(window_manager*, const char*, const char*, const char*) {}

int pseudo_random()
{
	uint32_t seed = g_seed.load(std::memory_order_relaxed);
	int r = pseudo_random_seeded(&seed);
	g_seed.store(seed, std::memory_order_relaxed);
	return r;
}

int pseudo_random_seeded(uint32_t* seed)
{
	*seed = *seed * 1103515245u + 12345u;
	return (int)((*seed >> 16) & 0x7FFF);
}

void matrix_identity(float* m)
{
	memset(m, 0, 16 * sizeof(float));
	m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void matrix_rotate(float* m, float angle_deg, float x, float y, float z)
{
	float len = sqrtf(x * x + y * y + z * z);
	if (len == 0) return;
	x /= len;
	y /= len;
	z /= len;
	float a = angle_deg * (1.0f / 180.0f) * (float)M_PI;
	float c = cosf(a), s = sinf(a), ic = 1.0f - c;
	float t[16] = {
		x * x * ic + c, y * x * ic + z * s, x * z * ic - y * s, 0,
		x * y * ic - z * s, y * y * ic + c, y * z * ic + x * s, 0,
		x * z * ic + y * s, y * z * ic - x * s, z * z * ic + c, 0,
		0, 0, 0, 1,
	};
	multiply(m, t);
}

void matrix_translate(float* m, float x, float y, float z)
{
	float t[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1 };
	multiply(m, t);
}

void matrix_scale(float* m, float x, float y, float z)
{
	float t[16] = { x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1 };
	multiply(m, t);
}

void matrix_ortho(float* m, float left, float right, float bottom, float top, float near_z, float far_z)
{
	float t[16] = {
		2 / (right - left), 0, 0, 0,
		0, 2 / (top - bottom), 0, 0,
		0, 0, -2 / (far_z - near_z), 0,
		-(right + left) / (right - left), -(top + bottom) / (top - bottom), -(far_z + near_z) / (far_z - near_z), 1,
	};
	multiply(m, t);
}

uint64_t round_to_power_of_two(uint64_t n)
{
	if (n <= 1) return 1;
	n--;
	for (int s = 1; s < 64; s <<= 1) n |= n >> s;
	return n + 1;   // wraps to 0 when no 64-bit power of two is large enough
}

uint32_t int_sqrt(uint32_t n)
{
	if (n == 0) return 0;
	uint64_t g;
	if (n >= 0x1000000) g = 0x3FFF;
	else if (n >= 0x10000) g = 0x3FF;
	else if (n >= 0x100) g = 63;
	else if (n < 5) g = n;
	else g = 7;
	uint64_t x = n;
	for (;;) {
		uint64_t t = g + n / g;
		g = (t & 1) + t / 2;
		if (g >= x) break;
		x = g;
	}
	uint64_t q = n / x;
	if (q == x - 1) return (uint32_t)(n % x ? x : q);
	return (uint32_t)x;
}

int32_t div_round(int32_t a, int32_t b)
{
	if (b == 0) return 0;
	int64_t aa = a < 0 ? -(int64_t)a : a;
	int64_t bb = b < 0 ? -(int64_t)b : b;
	int64_t q = aa * 256 / bb;
	int64_t r = (q >> 8) + ((q >> 7) & 1);
	return (int32_t)(((a < 0) != (b < 0)) ? -r : r);
}

int32_t div_round_fixed(int32_t a, int32_t b, int32_t c)
{
	int32_t e = (int32_t)((uint32_t)a * (uint32_t)c);
	int32_t r = div_round(e, b);
	if (b < c) {
		int64_t back = c == 0 ? 0 : (int64_t)b * r / c;
		if (back < a) r++;
	}
	return r;
}
