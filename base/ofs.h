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

// The record behind a handle; only the functions below look inside it.
struct ofs_file;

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

// Opening for reading ("r" without "+") never waits and takes only a plain
// file: a pipe, a device or a folder is refused with a log line naming it
// (errno EISDIR for a folder, EINVAL for the others). Archive members are
// memory files and not concerned.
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
// The record of an open handle, or null: tells whether the handle is open.
ofs_file* ofs_get_file(int f);

// A disk file over an open descriptor, which the handle then owns (closed with
// it); 0 when no handle is free (the descriptor stays the caller's).
int ofs_open_descriptor(int fd, const char* mode);
// Gives a disk file opened a moment ago, before anything was read or written,
// a buffer of `size` bytes, so a long stream of small writes reaches the
// system in few large ones. 0, or -1 (the file keeps its buffer).
int ofs_set_buffer(int f, size_t size);
// 0, or -1 when buffered bytes could not be written. Memory files: 0.
int ofs_flush(int f);
// Non-zero once a read or write of a disk file failed (and for a bad handle).
int ofs_error(int f);
// Flushes and asks the system to put the file on the disk: 0, or -1 when any
// write of the file failed. Memory files: 0.
int ofs_sync(int f);
// Bytes between the position and the end, or -1 when that cannot be known (a
// pipe, a device or a bad handle).
int64_t ofs_bytes_left(int f);
// Cuts (or, for a disk file, extends with zeros) the file to `size` bytes; the
// position stays. A memory file can only be cut. 0 or -1.
int ofs_set_size(int f, int64_t size);

// 0 also for anything that is no plain file (logged as a refused read).
size_t ofs_get_file_size(const char* name);
int ofs_rename(const char* old_name, const char* new_name);
int ofs_remove_file(const char* name);
int ofs_mkdir(const char* name, unsigned mode);
