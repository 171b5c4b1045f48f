// The one log of the program: every message goes to standard output and, while a
// log file is set, is appended to it. Messages carry no level and no added line end.
#pragma once
#include <cstdarg>
#include <cstddef>

int olog_global_init(const char* virtual_name);
int olog_global_deinit();
void olog_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void olog_vmessage(const char* fmt, va_list args);
const char* olog_get_log_file();
char* olog_get_latest(size_t n);
