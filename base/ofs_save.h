// Saving a file whole or not at all.
//
// The new contents go to a hidden temporary file created exclusively beside the
// target (".<name>.tmpXXXXXX"), reach the disk, and only then replace the
// target by a rename, so a crash, a kill, a full disk or a failed writer never
// leaves a cut file and the previous one stays whole.
//
// Links: an output (`ofs_save_open`: renders, exports, settings and lists) and
// a file of the program's own (`ofs_save_open_own`, `ofs_save_output_file`:
// clipboards, backups, session and stack files, view settings in the working
// folder, a saved log, whose names the user did not open) never write through
// a symbolic link: a link to a regular file (or to nothing) is itself replaced
// and its target left as it was, so whoever placed the link cannot choose the
// file overwritten. A file of the program's own replaces a link to anything
// else too (a device, a pipe, a folder): such a link was planted there, and
// must not leave the name unusable. A save of a file the user works on
// (`ofs_save_file`: projects, modules, the profile in the configuration
// folder) keeps the link and replaces the regular file it points to, as the
// user saved through it. It and an output refuse a link to anything else. A
// device or a pipe named directly is written in place.
//
// A file the user cannot write (its mode allows no writing, which holds even
// for root, or the system refuses this user) is refused with a log line, not
// replaced through its folder. A writable file in a folder that takes no
// temporary file is rewritten in place instead, which the log says.
//
// The writer holds a lock on its temporary file; one whose writer died is
// removed by the next save of the same name.
#pragma once

// Creates the real path `path`, whose last six characters are "XXXXXX", as a new
// file: the X's are replaced by random letters and digits, and the file is made
// with O_CREAT | O_EXCL | O_NOFOLLOW, so an existing file or link of that name is
// never opened. The descriptor (open for writing), or -1 with errno set.
int ofs_create_unique(char* path, unsigned mode);

// Opens the file named `name` (a virtual path) for a whole-or-nothing write.
// Returns an ofs handle (to the temporary file, or to the device itself), or 0
// when the name is refused or nothing could be created (logged). The handle
// must be ended by `ofs_save_close`, never by `ofs_close`.
int ofs_save_open(const char* name);
// As `ofs_save_open` for a file of the program's own.
int ofs_save_open_own(const char* name);

// Why the last `ofs_save_open`, `ofs_save_file` or `ofs_save_output_file` of
// the calling thread refused its name or could not start ("the file is
// write-protected", a system error text), for a message of the caller's; the
// empty text when it started.
const char* ofs_save_refusal();

// What `ofs_save_close` does with the new contents.
enum
{
	OFS_SAVE_DISCARD = 0,
	OFS_SAVE_KEEP = 1,
	// Renamed into place without waiting for the disk: for outputs that are made
	// again at will (a render), whose wait for the disk would cost more than
	// making them. A killed writer still leaves the old file whole; only a crash
	// of the whole system may cut the new one.
	OFS_SAVE_KEEP_UNSYNCED = 2,
};

// Ends a handle of `ofs_save_open`. With `keep` set (OFS_SAVE_KEEP) the contents
// are synced and renamed into place, keeping the permission bits of the file
// replaced: 0 when they are in place, 1 when that failed (the old file is
// untouched). OFS_SAVE_KEEP_UNSYNCED only flushes them before the rename.
// Without `keep` the temporary file is removed and the old file stays: returns
// 0. A handle not from `ofs_save_open` is just closed.
int ofs_save_close(int f, int keep);

// Writes the file named `name` (a virtual path) through `write`, which gets an
// ofs handle and returns 0 on success. 0 when the new contents are in place; 1
// when writing failed (the old file is untouched and the temporary file
// removed); -1 when the name was refused or no temporary file could be created.
int ofs_save_file(const char* name, int (*write)(int f, void* data), void* data);

// As `ofs_save_file` for a file of the program's own (clipboards, backups,
// session and stack files): a link of that name is replaced, never followed.
int ofs_save_output_file(const char* name, int (*write)(int f, void* data), void* data);
