// The configuration profile: key/value lines read from the first configuration
// file found; a null profile argument means the default profile.
#pragma once
#include <cstdint>

struct oprofile;

int oprofile_global_init();
int oprofile_global_deinit();
int32_t oprofile_get_int_value(const char* key, int32_t def, oprofile* p);
void oprofile_apply_overrides(const char* text, char separator, oprofile* p);
