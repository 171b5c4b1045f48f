// The log: standard output always; the file only while it is set. Appends to the
// file are serialised so messages of different threads never interleave in it.
#include "base/olog.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/othread.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
char* g_log_file;   // system allocator: the log outlives the memory accounting
omutex g_lock;
bool g_ready;
}

int olog_global_init(const char* virtual_name)
{
	g_log_file = nullptr;
	omutex_init(&g_lock, 0);
	char* real = ofs_make_filename(virtual_name, 1);
	if (real) {
		g_log_file = strdup(real);
		omem_free(real);
		ofs_remove_file(g_log_file);
	}
	g_ready = true;
	return 0;
}

int olog_global_deinit()
{
	if (!g_ready) return 0;
	g_ready = false;
	omutex_destroy(&g_lock);
	free(g_log_file);
	g_log_file = nullptr;
	return 0;
}

void olog_vmessage(const char* fmt, va_list args)
{
	va_list copy;
	va_copy(copy, args);
	vfprintf(stdout, fmt, args);
	fflush(stdout);
	if (g_ready && g_log_file) {
		int cancel_state;
		othread_enter_framework_lock(&cancel_state);
		if (omutex_lock(&g_lock) == 0) {
			FILE* f = fopen(g_log_file, "ab");
			if (f) {
				vfprintf(f, fmt, copy);
				fclose(f);
			}
			omutex_unlock(&g_lock);
		}
		othread_leave_framework_lock(cancel_state);
	}
	va_end(copy);
}

void olog_message(const char* fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	olog_vmessage(fmt, args);
	va_end(args);
}

const char* olog_get_log_file()
{
	return g_log_file;
}

char* olog_get_latest(size_t n)
{
	if (!g_log_file) return nullptr;
	int64_t len = (int64_t)ofs_get_file_size(g_log_file);
	if (len <= 0) return nullptr;
	if ((int64_t)n > len) n = (size_t)len;
	char* text = (char*)omem_new(n + 1, "olog_get_latest");
	if (!text) return nullptr;
	text[0] = 0;
	FILE* f = fopen(g_log_file, "rb");
	if (!f) return text;
	fseek(f, (long)(len - (int64_t)n), SEEK_SET);
	size_t got = fread(text, 1, n, f);
	text[got] = 0;
	fclose(f);
	return text;
}
