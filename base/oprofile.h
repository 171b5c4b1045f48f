// The configuration profile: "key value" lines of a text file, loaded once and
// read when needed. Saving rewrites the file from the text as it was loaded,
// keeping the user's comments, blank lines and order and replacing only the lines
// of known keys; keys added since go at the end.
//
// Every call with a null profile uses the default profile. Gets take the reader
// lock; saves, sets and removes the writer lock (1000 ms timeout); load and close
// are not locked (start-up, shut-down or a private profile).
#pragma once
#include "base/othread.h"
#include <cstdint>

struct osymtab;

struct oprofile_key
{
	char* key;   // omem text
	char* value;   // omem text; null once removed; empty for a key merely present
	int32_t line;   // line of the file text (from 0) holding the key; -1 when added since
	uint8_t deleted;
	// Set by a "-cfg" override for this run only: saving writes the key as
	// it was before (file_value, or nothing when it had none) until the
	// program itself changes it.
	uint8_t run_only;
	char* file_value;   // omem text
};

struct oprofile
{
	int32_t file_num;   // index of the configuration file name loaded; -1 explicit or none
	char* file_name;   // virtual name used for saving; empty text when none
	char* file_text;   // omem block: the loaded bytes, ending with a line end when needed
	oprofile_key* keys;   // omem array, grows by 5
	osymtab* index;   // key -> record index, 1543 buckets
	int32_t num;   // records in use
	uint8_t changed;   // 1 while the profile differs from its file
	// Files found at the load that were no plain file or far too large: bit i
	// for configuration name i; name_passed_over for the file name loaded.
	// They are neither read nor written: a save goes to another name, and
	// stops when the list of names leads it to a passed-over one.
	uint32_t passed_over;
	uint8_t name_passed_over;
	orwlock lock;
};

void oprofile_init(oprofile* p);
void oprofile_close(oprofile* p);
// A null name loads the first configuration file that opens for reading.
void oprofile_load(const char* name, oprofile* p);
// 0, or -1 (nothing written, still marked changed).
int oprofile_save(oprofile* p);
// The value read as a decimal number, or def when absent or removed.
int32_t oprofile_get_int_value(const char* key, int32_t def, oprofile* p);
// The stored text (valid until the key changes or the profile closes), or def.
const char* oprofile_get_str_value(const char* key, const char* def, oprofile* p);
// 0, or -1 when the lock could not be taken or memory ran out (nothing changes).
int oprofile_set_str_value(const char* key, const char* value, oprofile* p);
int oprofile_set_int_value(const char* key, int32_t value, oprofile* p);
// value == def removes the key, any other value is set.
int oprofile_set_int_value2(const char* key, int32_t value, int32_t def, oprofile* p);
void oprofile_remove_key(const char* key, oprofile* p);
void oprofile_remove_all_files();
// "-cfg" overrides: KEY=VALUE items split at sep; "#KEY" removes the key.
void oprofile_apply_overrides(const char* text, char sep, oprofile* p);
// True while the key holds a "-cfg" value of this run that the program has not
// changed since (its file value is what a save writes).
bool oprofile_is_run_only(const char* key, oprofile* p);

int oprofile_global_init();
int oprofile_global_deinit();
// The language code: "locale_lang", else LANG, else "en_US".
const char* get_locale_lang();
// True when the language code contains "ru_": texts kept in two languages
// show their Russian one.
bool locale_lang_is_russian();
