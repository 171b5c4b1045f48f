// File formats recognised by content (never by name).
#pragma once
#include <cstddef>
#include <cstdint>

#define OFS_FORMAT_UNKNOWN 0
#define OFS_FORMAT_WAVE 1
#define OFS_FORMAT_AIFF 2
#define OFS_FORMAT_OGG 3
#define OFS_FORMAT_MP3 4
#define OFS_FORMAT_FLAC 5
#define OFS_FORMAT_MIDI 6
#define OFS_FORMAT_KALDER 7
#define OFS_FORMAT_KALSYNTH 8
#define OFS_FORMAT_XM 9
#define OFS_FORMAT_MOD 10
#define OFS_FORMAT_JPEG 11
#define OFS_FORMAT_PNG 12
#define OFS_FORMAT_GIF 13
#define OFS_FORMAT_AVI 14
#define OFS_FORMAT_MP4 15
#define OFS_FORMAT_ZIP 16
#define OFS_FORMAT_LUMO 17

// With a name and handle 0 the file is opened and closed here; with a handle the
// handle stays open and is left at position 0. Returns an OFS_FORMAT_ code.
int ofs_get_file_format(const char* name, int f);
// The 4-byte tag at byte 1080 of a 31-sample MOD, shared with the MOD reader.
bool ofs_is_mod_tag(const uint8_t* tag);
// A 15-sample MOD has no tag: its first OFS_MOD15_HEADER bytes (song name, 15
// sample records, song length, one byte, 128 orders) must hold together: song
// length 1..128, orders 0..127, finetunes 0..15, volumes 0..64, and every
// pattern the orders name and every sample inside a file of `file_size` bytes.
// Shared with the MOD reader.
#define OFS_MOD15_HEADER 600
bool ofs_is_mod15_header(const uint8_t* head, int64_t file_size);
// The same test; true when the header does not hold together, with the first
// reason written into `why` (for example "order count 0").
bool ofs_mod15_header_fault(const uint8_t* head, int64_t file_size, char* why, size_t size);
