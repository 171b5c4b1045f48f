// Virtual disks and file handles.
//
// "1:/" is the working directory (or the configuration directory when the working
// directory is not writable), "2:/" the configuration directory, "3:/" the user's
// private temporary directory. Handles 1..256 name disk or memory files; 254, 255
// and 256 are standard error, output and input.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstddef>

#define OFS_MAX_HANDLES 256
#define OFS_STDERR 254
#define OFS_STDOUT 255
#define OFS_STDIN 256

struct ofs_file
{
	char* real_path;   // omem text, owned
	FILE* f;           // disk files only
	int32_t type;      // 0 disk file, 1 memory file
	void* data;        // memory files: the data block
	uint8_t owned;     // 1: data is freed at close
	int64_t pos;       // memory files
	int64_t size;      // memory files
};

int ofs_global_init();
int ofs_global_deinit();

char* ofs_make_filename(const char* path, int to_real);
const char* ofs_get_work_path();
const char* ofs_get_conf_path();
const char* ofs_get_temp_path();
char* ofs_get_path_part(const char* path);
const char* ofs_get_name_part(const char* path);
int ofs_get_disk_count();
const char* ofs_get_disk_name(int n);
int ofs_get_disk_num(const char* path);
void ofs_refresh_disks();

int ofs_open(const char* name, const char* mode);
int ofs_open_in_memory(void* data, size_t size);
int ofs_close(int f);
void* ofs_get_data(int f);
size_t ofs_read(void* buf, size_t item_size, size_t count, int f);
size_t ofs_write(const void* data, size_t item_size, size_t count, int f);
int ofs_getc(int f);
int ofs_putc(int c, int f);
int ofs_seek(int f, int64_t offset, int origin);
int64_t ofs_tell(int f);
void ofs_rewind(int f);
int ofs_eof(int f);
ofs_file* ofs_get_file(int f);

size_t ofs_get_file_size(const char* name);
int ofs_rename(const char* old_name, const char* new_name);
int ofs_remove_file(const char* name);
int ofs_mkdir(const char* name, unsigned mode);
