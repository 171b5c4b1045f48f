// Saving a file whole or not at all.
//
// The new contents go to a temporary file created exclusively beside the
// target, reach the disk, and only then replace the target by a rename, so a
// crash, a full disk or a failed writer never leaves a cut file. A target that
// is a symbolic link keeps the link: the file it points to is replaced.
#pragma once

// Creates the real path `path`, whose last six characters are "XXXXXX", as a new
// file: the X's are replaced by random letters and digits, and the file is made
// with O_CREAT | O_EXCL | O_NOFOLLOW, so an existing file or link of that name is
// never opened. The descriptor (open for writing), or -1 with errno set.
int ofs_create_unique(char* path, unsigned mode);

// Writes the file named `name` (a virtual path) through `write`, which gets an
// ofs handle and returns 0 on success. The file keeps the permission bits of the
// one it replaces. A target that is no regular file (a device or a pipe) is
// written directly, never replaced. 0 when the new contents are in place; 1 when writing failed
// (the old file is untouched and the temporary file removed); -1 when no
// temporary file could be created.
int ofs_save_file(const char* name, int (*write)(int f, void* data), void* data);
