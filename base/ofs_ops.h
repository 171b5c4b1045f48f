// File operations on virtual paths beyond one system call: copying, removing
// whole trees, removing the program's support files, directory scans with an
// extension filter.
#pragma once
#include <cstdint>
#include <dirent.h>

#define OFS_FIND_FLAG_SIZE 1   // fill in each file's size

// A directory scan, owned by the caller. Set flags, path (a virtual directory)
// and mask, call ofs_find_first, then ofs_find_next until 0, and always
// ofs_find_close after ofs_find_first: the scan replaces path by its own omem
// text holding the real path, and ofs_find_close frees that.
struct ofs_find_item
{
	uint32_t flags;
	char* path;
	const char* mask;   // lower-case extensions separated by '/' ("wav/aif"); null: every file
	char name[4096];    // entry found
	int32_t type;       // 1 directory, 0 other
	int64_t size;       // bytes, with OFS_FIND_FLAG_SIZE; not touched for directories
	DIR* dir;
	struct dirent* entry;
	char directory[2048];   // real directory with its trailing '/'
};

// Copies src to dest (a file the user named: a link there is followed), whole or
// not at all. 0 or -1.
int ofs_copy_file(const char* dest, const char* src);
// As ofs_copy_file for a file of the program's own (a backup) or an output (a
// saved log): a link of that name is replaced, never written through.
int ofs_copy_to_own_file(const char* dest, const char* src);
// Refuses (-1, nothing touched) the empty name, bare disks, any name with a "."
// or ".." component, and any name that leads to "/", the home directory, the
// directory of a disk or a directory above one of these (also through a link).
int ofs_remove(const char* name);
// Removes the entry `name` of the directory open on `dir_fd` (AT_FDCWD: the
// working directory), a whole tree when it is a directory; a symbolic link is
// removed itself, never followed. 0 or -1.
int ofs_remove_tree_at(int dir_fd, const char* name);
void ofs_remove_support_files(const char* prefix);
int ofs_find_first(ofs_find_item* item);
int ofs_find_next(ofs_find_item* item);
void ofs_find_close(ofs_find_item* item);
int ofs_ext_match(const char* name, const char* mask);
