// Flush-to-zero control. Denormal arithmetic can cost a hundred times the normal
// speed in decaying filters and reverbs, so users can switch it off per profile.
#include "base/ombrel.h"
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

uint8_t g_ombrel_sdl_initialized;

namespace {
int g_setting = -1;
uint8_t g_saved_ftz;

#if defined(__aarch64__)
uint64_t read_fpcr()
{
	uint64_t v;
	__asm__ volatile("mrs %0, fpcr" : "=r"(v));
	return v;
}
void write_fpcr(uint64_t v)
{
	__asm__ volatile("msr fpcr, %0" : : "r"(v));
}
#endif

int get_ftz()
{
#if defined(__aarch64__)
	return (read_fpcr() >> 24) & 1;
#elif defined(__x86_64__) || defined(__i386__)
	// FTZ (bit 15) and DAZ (bit 6) together make the switch
	return (_mm_getcsr() & 0x8000) ? 1 : 0;
#else
	return 0;
#endif
}

void set_ftz(int on)
{
#if defined(__aarch64__)
	uint64_t v = read_fpcr();
	v = on ? (v | (1ull << 24)) : (v & ~(1ull << 24));
	write_fpcr(v);
#elif defined(__x86_64__) || defined(__i386__)
	unsigned csr = _mm_getcsr();
	csr = on ? (csr | 0x8040) : (csr & ~0x8040u);
	_mm_setcsr(csr);
#else
	(void)on;
#endif
}

void save_and_set()
{
	g_saved_ftz = (uint8_t)get_ftz();
	set_ftz(1);
}
}

void denormal_startup(int setting)
{
	g_setting = setting;
	int d = g_setting;
	if (d < 0) return;
	if (d == 1) set_ftz(g_saved_ftz);
	else save_and_set();
}

// Threads start with their creator's mode; they only switch, never save, so the
// saved bit keeps the main thread's mode from before start-up for the shut-down.
void set_denormal_mode()
{
	int d = g_setting;
	if (d < 0) return;
	set_ftz(d == 1 ? g_saved_ftz : 1);
}

void denormal_shutdown()
{
	int d = g_setting;
	if (d < 0) return;
	if (d == 0) set_ftz(g_saved_ftz);
	else save_and_set();
}

int denormal_get_setting() { return g_setting; }
int denormal_get_ftz() { return get_ftz(); }
