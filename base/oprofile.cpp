// The configuration profile.
//
// Invariants: every key record keeps the number of the file-text line it was read
// from (-1 when added since), and loading and saving count lines the same way (a
// line end is one '\n' or '\r', or one of the pairs "\n\r" and "\r\n"), so a save
// can replace exactly the lines of known keys. The file text itself is never
// changed after loading: every save starts again from it.
//
// A save writes a temporary file beside the target and renames it over the
// target, so a crash or a full disk never leaves a cut configuration; the
// profile stays marked changed until a save succeeds.
#include "base/oprofile.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/ombrel.h"
#include "base/omem.h"
#include "base/osymtab.h"
#include "base/ostring.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int LOCK_TIMEOUT_MS = 1000;
const int TOKEN_MAX = 1024;   // bytes of a key or value read from the file
const int INDEX_BUCKETS = 1543;
// Far above any settings file the program writes.
const int PROFILE_SIZE_MAX = 1 << 20;

oprofile g_default;
char* g_lang;   // omem text

oprofile* resolve(oprofile* p)
{
	return p ? p : &g_default;
}

// Framework locks are held with cancellation off, so a thread cancelled at a join
// time-out never leaves the profile locked.
bool read_lock(oprofile* p, int* cancel_state)
{
	othread_enter_framework_lock(cancel_state);
	if (orwlock_reader_lock(&p->lock, LOCK_TIMEOUT_MS) == 0) return true;
	othread_leave_framework_lock(*cancel_state);
	return false;
}

void read_unlock(oprofile* p, int cancel_state)
{
	orwlock_reader_unlock(&p->lock);
	othread_leave_framework_lock(cancel_state);
}

bool write_lock(oprofile* p, int* cancel_state)
{
	othread_enter_framework_lock(cancel_state);
	if (orwlock_writer_lock(&p->lock, LOCK_TIMEOUT_MS) == 0) return true;
	othread_leave_framework_lock(*cancel_state);
	return false;
}

void write_unlock(oprofile* p, int cancel_state)
{
	orwlock_writer_unlock(&p->lock);
	othread_leave_framework_lock(cancel_state);
}

int config_file_count()
{
	const char* const* names = g_app_constants.config_files;
	int n = 0;
	while (names && names[n]) n++;
	return n;
}

// Record index of the key, or -1.
int32_t find_key(const char* key, oprofile* p)
{
	if (!key || !p->index) return -1;
	osymtab_item* s = osymtab_lookup(key, -1, false, 0, osymtab_val { .i = 0 }, nullptr, p->index);
	if (!s || s->val.i < 0 || s->val.i >= p->num) return -1;
	return (int32_t)s->val.i;
}

bool is_line_end(uint8_t c)
{
	return c == '\n' || c == '\r';
}

// Bytes of the line end at text[i] (1 or 2 for a pair).
size_t line_end_len(const uint8_t* text, size_t i, size_t size)
{
	if (i + 1 < size && is_line_end(text[i + 1]) && text[i + 1] != text[i]) return 2;
	return 1;
}

// A line end inside a value would split it into lines that a later load reads as
// other keys, and would shift the line numbers a save relies on.
bool has_line_end(const char* s)
{
	return s && strpbrk(s, "\r\n");
}

int32_t oprofile_add_key(const char* key, const char* value, int32_t line, oprofile* p)
{
	if (!key) return -1;
	size_t cap = omem_get_size(p->keys) / sizeof(oprofile_key);
	if (cap < (size_t)p->num + 1) {
		oprofile_key* grown = (oprofile_key*)omem_resize2(p->keys, ((size_t)p->num + 5) * sizeof(oprofile_key));
		if (!grown) return -1;
		p->keys = grown;
	}
	if (!p->index) {
		p->index = osymtab_new(INDEX_BUCKETS);
		if (!p->index) return -1;
	}
	oprofile_key* k = &p->keys[p->num];
	k->key = omem_strdup(key);
	k->value = value ? omem_strdup(value) : nullptr;
	if (!k->key || (value && !k->value)) {
		k->key = (char*)omem_free(k->key);
		k->value = (char*)omem_free(k->value);
		return -1;
	}
	osymtab_item* s = osymtab_lookup(key, -1, true, 0, osymtab_val { .i = -1 }, nullptr, p->index);
	if (!s) {
		k->key = (char*)omem_free(k->key);
		k->value = (char*)omem_free(k->value);
		return -1;
	}
	k->line = line;
	k->deleted = 0;
	k->run_only = 0;
	k->file_value = nullptr;
	// A later duplicate line takes over the lookups; both records stay.
	s->val.i = p->num;
	p->changed = 1;
	return p->num++;
}

bool put(int f, const char* s, size_t n)
{
	return n == 0 || ofs_write(s, 1, n, f) == n;
}

bool oprofile_write_key_line(int32_t i, int f, const oprofile_key* keys)
{
	const oprofile_key* k = &keys[i];
	const char* value = k->run_only ? k->file_value : k->value;
	if (k->run_only ? !value : k->deleted) return true;
	if (!put(f, k->key, strlen(k->key))) return false;
	if (!value) return put(f, "\n", 1);
	bool quote = false;
	for (const uint8_t* c = (const uint8_t*)value; *c; c++)
		if (*c <= 0x20 || *c == '/') quote = true;
	bool ok = put(f, " ", 1);
	if (quote) ok = ok && put(f, "\"", 1);
	ok = ok && put(f, value, strlen(value));
	if (quote) ok = ok && put(f, "\"", 1);
	return ok && put(f, "\n", 1);
}

// Reads one token of at most TOKEN_MAX bytes (the rest of a longer one is
// skipped) starting at text[*i]; stops before a byte for which `stop` is true.
template <typename Stop> void read_token(const uint8_t* text, size_t size, size_t* i, char* out, Stop stop)
{
	size_t n = 0;
	while (*i < size && !stop(text[*i])) {
		if (n < (size_t)TOKEN_MAX) out[n++] = (char)text[*i];
		(*i)++;
	}
	out[n] = 0;
}

void parse(const uint8_t* text, size_t size, oprofile* p)
{
	char key[TOKEN_MAX + 1];
	char value[TOKEN_MAX + 1];
	int state = 0;   // 0 expecting a key, 1 key read, 2 value read
	bool comment = false;
	int32_t line = 0;
	size_t i = 0;
	while (i < size) {
		uint8_t c = text[i];
		if (is_line_end(c)) {
			if (state != 0) oprofile_add_key(key, value, line, p);
			line++;
			i += line_end_len(text, i, size);
			state = 0;
			comment = false;
			continue;
		}
		if (comment || c <= 0x20 || state == 2) {
			i++;
			continue;
		}
		if (c == '/' && i + 1 < size && text[i + 1] == '/') {
			comment = true;
			i += 2;
			continue;
		}
		if (state == 0) {
			read_token(text, size, &i, key, [](uint8_t b) { return b <= 0x20; });
			value[0] = 0;
			state = 1;
		} else if (c == '"') {
			// Stops at the line end too: a missing closing quote must not swallow the
			// following lines.
			i++;
			read_token(text, size, &i, value, [](uint8_t b) { return b == '"' || is_line_end(b); });
			if (i < size && text[i] == '"') i++;
			state = 2;
		} else {
			read_token(text, size, &i, value, [](uint8_t b) { return b <= 0x20; });
			state = 2;
		}
	}
	if (state != 0) oprofile_add_key(key, value, line, p);
}

// Where a save may go: an existing regular file that is writable (and not marked
// read-only, even for root) in a writable directory, or a new file in a writable
// directory.
bool target_writable(const char* real)
{
	// The temporary file goes beside the target, so its directory must take it.
	char* dir = strchr(real, '/') ? ofs_get_path_part(real) : omem_strdup(".");
	bool dir_ok = dir && access(dir, W_OK | X_OK) == 0;
	omem_free(dir);
	if (!dir_ok) return false;
	struct stat st;
	if (stat(real, &st) != 0) return errno == ENOENT;
	return S_ISREG(st.st_mode) && (st.st_mode & 0222) && access(real, W_OK) == 0;
}

// The real path to replace for a virtual name: a symbolic link is followed, so the
// rename replaces the file it points to rather than the link.
char* real_target(const char* name)
{
	if (!name || !name[0]) return nullptr;
	char* real = ofs_make_filename(name, 1);
	if (!real) return nullptr;
	char resolved[PATH_MAX];
	struct stat st;
	if (lstat(real, &st) == 0 && S_ISLNK(st.st_mode) && realpath(real, resolved)) {
		omem_free(real);
		return omem_strdup(resolved);
	}
	return real;
}

bool write_text(int f, oprofile* p)
{
	const uint8_t* text = (const uint8_t*)p->file_text;
	size_t size = omem_get_size(p->file_text);
	size_t lines = 1;
	for (size_t i = 0; i < size; i++)
		if (is_line_end(text[i])) {
			lines++;
			i += line_end_len(text, i, size) - 1;
		}
	// Record replacing each line: the first in array order wins.
	int32_t* line_key = (int32_t*)omem_new(lines * sizeof(int32_t), "oprofile_save");
	if (!line_key) return false;
	for (size_t l = 0; l < lines; l++) line_key[l] = -1;
	for (int32_t k = p->num - 1; k >= 0; k--)
		if (p->keys[k].line >= 0 && (size_t)p->keys[k].line < lines) line_key[p->keys[k].line] = k;
	bool ok = true;
	size_t line = 0;
	size_t i = 0;
	while (ok && i < size) {
		size_t end = i;
		while (end < size && !is_line_end(text[end])) end++;
		size_t next = end < size ? end + line_end_len(text, end, size) : end;
		if (line_key[line] >= 0) ok = oprofile_write_key_line(line_key[line], f, p->keys);
		else ok = put(f, (const char*)text + i, next - i);
		i = next;
		line++;
	}
	omem_free(line_key);
	for (int32_t k = 0; ok && k < p->num; k++)
		if (p->keys[k].line < 0) ok = oprofile_write_key_line(k, f, p->keys);
	return ok;
}

// Whether the real path names an entry of the working folder, when that is not
// also the configuration folder. A file there may have come with an unpacked
// song folder: its links are read, never written through.
bool in_working_folder(const char* real)
{
	const char* work = ofs_get_work_path();
	const char* conf = ofs_get_conf_path();
	if (!real || !work || !work[0] || (conf && strcmp(work, conf) == 0)) return false;
	size_t n = strlen(work);
	return strncmp(real, work, n) == 0 && real[n] && !strchr(real + n, '/');
}

bool is_link(const char* real)
{
	struct stat st;
	return real && lstat(real, &st) == 0 && S_ISLNK(st.st_mode);
}

// A symbolic link standing in the working folder under a configuration name.
bool working_folder_link(const char* name)
{
	if (!name || !name[0]) return false;
	char* real = ofs_make_filename(name, 1);
	bool r = in_working_folder(real) && is_link(real);
	omem_free(real);
	return r;
}

// The configuration folder's file of the same name, and its index in the list
// of configuration names (-1 when it is none of them).
char* conf_twin(const char* name, int32_t* index)
{
	const char* base = ofs_get_name_part(name);
	std::string twin = std::string("2:/") + base;
	*index = -1;
	const char* const* names = g_app_constants.config_files;
	for (int i = 0; i < config_file_count(); i++)
		if (twin == names[i]) *index = i;
	return omem_strdup(twin.c_str());
}

// Opens a settings file for reading: a handle and its size, or 0. A file that
// is no plain file, or larger than any settings file is (a sparse file of a
// few bytes in an archive may claim gigabytes), is passed over unread with a
// log line, and `passed` tells so: it must never be written either.
int open_settings(const char* name, int64_t* size, bool* passed)
{
	*size = 0;
	*passed = false;
	char* real = ofs_make_filename(name, 1);
	if (!real) return 0;
	struct stat st;
	// Looked at before the open, which would refuse it too but say less.
	if (stat(real, &st) == 0 && !S_ISREG(st.st_mode)) {
		olog_message("The settings file %s is not a file: passed over\n", real);
		*passed = true;
		omem_free(real);
		return 0;
	}
	int f = ofs_open(name, "rb");
	int64_t n = f ? ofs_bytes_left(f) : 0;
	if (f && (n < 0 || n > PROFILE_SIZE_MAX)) {
		olog_message("The settings file %s is larger than %d bytes: passed over\n", real, PROFILE_SIZE_MAX);
		*passed = true;
		ofs_close(f);
		f = 0;
	}
	omem_free(real);
	*size = f ? n : 0;
	return f;
}

// Writes the profile into a temporary file beside `real` and renames it over it.
// A file of the working folder is the program's own there: a link that took its
// place meanwhile is replaced, not followed.
bool replace_file(const char* real, oprofile* p)
{
	auto write = [](int f, void* data) { return write_text(f, (oprofile*)data) ? 0 : 1; };
	if (in_working_folder(real)) return ofs_save_output_file(real, write, p) == 0;
	return ofs_save_file(real, write, p) == 0;
}
}

void oprofile_init(oprofile* p)
{
	p = resolve(p);
	memset(p, 0, sizeof(*p));
	p->file_num = -1;
	p->keys = (oprofile_key*)omem_znew(4 * sizeof(oprofile_key), "omem_znew");
	p->index = osymtab_new(INDEX_BUCKETS);
	p->changed = 1;
	orwlock_init(&p->lock, 0);
}

void oprofile_close(oprofile* p)
{
	p = resolve(p);
	for (int32_t i = 0; i < p->num; i++) {
		omem_free(p->keys[i].key);
		omem_free(p->keys[i].value);
		omem_free(p->keys[i].file_value);
	}
	omem_free(p->keys);
	if (p->index) osymtab_remove(p->index);
	omem_free(p->file_name);
	omem_free(p->file_text);
	orwlock_destroy(&p->lock);
	memset(p, 0, sizeof(*p));
	p->file_num = -1;
}

void oprofile_load(const char* name, oprofile* p)
{
	p = resolve(p);
	int32_t file_num = -1;
	uint32_t passed_over = 0;
	bool name_passed_over = false;
	int f = 0;
	int64_t size = 0;
	if (!name) {
		const char* const* names = g_app_constants.config_files;
		for (int i = 0; i < config_file_count() && !f; i++) {
			bool passed = false;
			f = open_settings(names[i], &size, &passed);
			if (passed && i < 32) passed_over |= 1u << i;
			if (f) {
				name = names[i];
				file_num = i;
			}
		}
	} else {
		f = open_settings(name, &size, &name_passed_over);
		const char* const* names = g_app_constants.config_files;
		for (int i = 0; name_passed_over && i < config_file_count() && i < 32; i++)
			if (strcmp(names[i], name) == 0) passed_over |= 1u << i;
	}
	oprofile_close(p);
	oprofile_init(p);
	p->file_num = file_num;
	p->file_name = omem_strdup(name ? name : "");
	p->passed_over = passed_over;
	p->name_passed_over = name_passed_over ? 1 : 0;
	if (!f) return;
	uint8_t* text = size > 0 ? (uint8_t*)omem_new((size_t)size, "oprofile_load") : nullptr;
	size_t got = text ? ofs_read(text, 1, (size_t)size, f) : 0;
	ofs_close(f);
	// A last line without a line end gets one, so keys appended at a save start
	// on a line of their own whatever that line ends with.
	size_t len = got && !is_line_end(text[got - 1]) ? got + 1 : got;
	uint8_t* sized = len ? (uint8_t*)omem_resize(text, len) : nullptr;
	if (!sized) {
		omem_free(text);
		return;
	}
	text = sized;
	if (len > got) text[got] = '\n';
	parse(text, omem_get_size(text), p);
	p->file_text = (char*)text;
}

int oprofile_save(oprofile* p)
{
	p = resolve(p);
	int cs;
	// The writer lock: a save may change the file name and clears `changed`.
	if (!write_lock(p, &cs)) return -1;
	if (!p->changed) {
		write_unlock(p, cs);
		return 0;
	}
	if (working_folder_link(p->file_name)) {
		// Read from there, but never written through: the link may lead anywhere.
		int32_t index;
		char* twin = conf_twin(p->file_name, &index);
		if (twin) {
			olog_message("The settings file %s is a link in the working folder: saving into %s instead\n", p->file_name,
				twin);
			omem_free(p->file_name);
			p->file_name = twin;
			p->file_num = index;
			p->name_passed_over = 0;
		}
	}
	// A name passed over at the load is never written: the save goes on as
	// for a name that does not open.
	char* real = working_folder_link(p->file_name) || p->name_passed_over ? nullptr : real_target(p->file_name);
	if (!real || !target_writable(real)) {
		real = (char*)omem_free(real);
		const char* const* names = g_app_constants.config_files;
		int count = config_file_count();
		int first = p->file_num >= 0 ? p->file_num - 1 : count - 1;
		for (int i = first; i >= 0 && !real; i--) {
			// A file passed over at the start is never written, and the save
			// stops there: the log tells why the settings were not kept.
			if (i < 32 && (p->passed_over >> i & 1)) {
				olog_message("The settings file %s was passed over at the start: the settings are not saved\n", names[i]);
				break;
			}
			char* candidate = working_folder_link(names[i]) ? nullptr : real_target(names[i]);
			if (candidate && target_writable(candidate)) {
				char* name = omem_strdup(names[i]);
				if (name) {
					omem_free(p->file_name);
					p->file_name = name;
					p->file_num = i;
					real = candidate;
					continue;
				}
			}
			omem_free(candidate);
		}
	}
	bool ok = real && replace_file(real, p);
	omem_free(real);
	if (ok) p->changed = 0;
	write_unlock(p, cs);
	return ok ? 0 : -1;
}

int32_t oprofile_get_int_value(const char* key, int32_t def, oprofile* p)
{
	p = resolve(p);
	int cs;
	if (!read_lock(p, &cs)) return def;
	int32_t i = find_key(key, p);
	int32_t result = def;
	if (i >= 0 && p->keys[i].value) result = string_to_int(p->keys[i].value);
	read_unlock(p, cs);
	return result;
}

const char* oprofile_get_str_value(const char* key, const char* def, oprofile* p)
{
	p = resolve(p);
	int cs;
	if (!read_lock(p, &cs)) return def;
	int32_t i = find_key(key, p);
	const char* result = (i >= 0 && p->keys[i].value) ? p->keys[i].value : def;
	read_unlock(p, cs);
	return result;
}

int oprofile_set_str_value(const char* key, const char* value, oprofile* p)
{
	p = resolve(p);
	if (!key || has_line_end(key) || has_line_end(value)) return -1;
	int cs;
	if (!write_lock(p, &cs)) return -1;
	int result = 0;
	int32_t i = find_key(key, p);
	if (i < 0) {
		if (oprofile_add_key(key, value, -1, p) < 0) result = -1;
	} else {
		oprofile_key* k = &p->keys[i];
		if (k->deleted || !k->value || !value || strcmp(k->value, value) != 0) {
			char* copy = value ? omem_strdup(value) : nullptr;
			if (value && !copy) result = -1;
			else {
				omem_free(k->value);
				k->value = copy;
				k->deleted = 0;
				k->run_only = 0;
				k->file_value = (char*)omem_free(k->file_value);
				p->changed = 1;
			}
		}
	}
	write_unlock(p, cs);
	return result;
}

int oprofile_set_int_value(const char* key, int32_t value, oprofile* p)
{
	char text[16];
	int_to_string(value, text);
	return oprofile_set_str_value(key, text, p);
}

int oprofile_set_int_value2(const char* key, int32_t value, int32_t def, oprofile* p)
{
	if (value == def) {
		oprofile_remove_key(key, p);
		return 0;
	}
	return oprofile_set_int_value(key, value, p);
}

void oprofile_remove_key(const char* key, oprofile* p)
{
	p = resolve(p);
	int cs;
	if (!write_lock(p, &cs)) return;
	int32_t i = find_key(key, p);
	if (i >= 0) {
		oprofile_key* k = &p->keys[i];
		k->value = (char*)omem_free(k->value);
		k->deleted = 1;
		k->run_only = 0;
		k->file_value = (char*)omem_free(k->file_value);
		p->changed = 1;
	}
	write_unlock(p, cs);
}

namespace {
// Marks the key as set for this run only, keeping what the file had
// (`had`/`file_value`); a key already marked keeps its first record.
void mark_run_only(const char* key, bool had, char* file_value, oprofile* p)
{
	p = resolve(p);
	int cs;
	if (!write_lock(p, &cs)) {
		omem_free(file_value);
		return;
	}
	int32_t i = find_key(key, p);
	if (i >= 0 && !p->keys[i].run_only) {
		p->keys[i].run_only = 1;
		p->keys[i].file_value = had ? file_value : nullptr;
		if (!had) omem_free(file_value);
		file_value = nullptr;
	}
	write_unlock(p, cs);
	omem_free(file_value);
}
}

void oprofile_remove_all_files()
{
	const char* const* names = g_app_constants.config_files;
	for (int i = 0; i < config_file_count(); i++) {
		olog_message("Removing %s\n", names[i]);
		ofs_remove_file(names[i]);
	}
}

void oprofile_apply_overrides(const char* text, char sep, oprofile* p)
{
	if (!text || !text[0] || !sep) return;
	char token[256];
	const char* rest = text;
	while (rest) {
		rest = get_token(token, sizeof(token), rest, sep, 0);
		size_t len = strlen(token);
		while (len > 1 && token[len - 1] == ' ') token[--len] = 0;
		char* key = token;
		while (*key == ' ') key++;
		const char* value = "";
		char* eq = strchr(key, '=');
		if (eq) {
			*eq = 0;
			value = eq + 1;
			while (*value == ' ') value++;
		}
		char* blank = strchr(key, ' ');
		if (blank) *blank = 0;
		if (!key[0]) continue;
		const char* name = key[0] == '#' ? key + 1 : key;
		if (!name[0]) continue;
		const char* before = oprofile_get_str_value(name, nullptr, p);
		bool had = before != nullptr;
		char* copy = had ? omem_strdup(before) : nullptr;
		if (had && !copy) continue;
		if (key[0] == '#') oprofile_remove_key(name, p);
		else oprofile_set_str_value(name, value, p);
		mark_run_only(name, had, copy, p);
	}
}

bool oprofile_is_run_only(const char* key, oprofile* p)
{
	p = resolve(p);
	int cs;
	if (!key || !read_lock(p, &cs)) return false;
	int32_t i = find_key(key, p);
	bool run_only = i >= 0 && p->keys[i].run_only;
	read_unlock(p, cs);
	return run_only;
}

int oprofile_global_init()
{
	oprofile_init(nullptr);
	oprofile_load(nullptr, nullptr);
	g_lang = (char*)omem_free(g_lang);
	int cs;
	if (read_lock(&g_default, &cs)) {
		int32_t i = find_key("locale_lang", &g_default);
		if (i >= 0 && g_default.keys[i].value) g_lang = omem_strdup(g_default.keys[i].value);
		read_unlock(&g_default, cs);
	}
	if (!g_lang) {
		const char* env = getenv("LANG");
		if (env) g_lang = omem_strdup(env);
	}
	if (!g_lang) g_lang = omem_strdup("en_US");
	return 0;
}

int oprofile_global_deinit()
{
	g_lang = (char*)omem_free(g_lang);
	oprofile_close(nullptr);
	return 0;
}

const char* get_locale_lang()
{
	return g_lang ? g_lang : "en_US";
}

bool locale_lang_is_russian()
{
	return strstr(get_locale_lang(), "ru_") != nullptr;
}
