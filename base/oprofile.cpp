#include "base/oprofile.h"

int oprofile_global_init() { return 0; }
int oprofile_global_deinit() { return 0; }
int32_t oprofile_get_int_value(const char*, int32_t def, oprofile*) { return def; }
void oprofile_apply_overrides(const char*, char, oprofile*) {}
