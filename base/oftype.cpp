// File-type detection from the first 32 bytes and the tracker tag at byte 1080
// (or, for an untagged 15-sample MOD, its header's consistency).
// A short file reads as if padded with zero bytes.
#include "base/oftype.h"
#include "base/ofs.h"
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
bool at(const uint8_t* b, int offset, const char* text)
{
	return memcmp(b + offset, text, strlen(text)) == 0;
}

bool zeros(const uint8_t* b, int offset, int n)
{
	for (int i = 0; i < n; i++)
		if (b[offset + i]) return false;
	return true;
}

// Project and module files begin with their 4-byte magic and a zero block size.
// Their first letter is below 'P', so they are tested before the split on it.
int block_file_format(const uint8_t* b)
{
	if (zeros(b, 4, 4)) {
		if (at(b, 0, "KLDR")) return OFS_FORMAT_KALDER;
		if (at(b, 0, "KSYN")) return OFS_FORMAT_KALSYNTH;
	}
	return OFS_FORMAT_UNKNOWN;
}

// Returns the code, or -1 to go on to the tracker tag with *carry as the result.
int header_format(const uint8_t* b, int* carry)
{
	*carry = OFS_FORMAT_UNKNOWN;
	int k = block_file_format(b);
	if (k) return k;
	if (b[0] < 'P') {
		if (at(b, 0, "IF.")) return OFS_FORMAT_JPEG;
		if (at(b, 0, "IFF.")) return OFS_FORMAT_JPEG;
		if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return OFS_FORMAT_GIF;
		if (zeros(b, 0, 3) && at(b, 4, "ftyp")) {
			if (at(b, 8, "3gp") || at(b, 8, "isom") || at(b, 8, "3gp5") || at(b, 8, "mp42") || at(b, 8, "MSNV"))
				return OFS_FORMAT_MP4;
			*carry = OFS_FORMAT_MP4;
			return -1;
		}
		if (at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC"))) return OFS_FORMAT_AIFF;
		if (at(b, 0, "ID3")) return OFS_FORMAT_MP3;
		if (at(b, 0, "OggS")) return OFS_FORMAT_OGG;
		if (at(b, 0, "MThd")) return OFS_FORMAT_MIDI;
		if (at(b, 0, "Extended Module")) return OFS_FORMAT_XM;
		return -1;
	}
	if (at(b, 0, "lumoCONT")) return OFS_FORMAT_LUMO;
	if (at(b, 0, "if.")) return OFS_FORMAT_JPEG;
	if (at(b, 0, "\xFF\xD8\xFF")) return OFS_FORMAT_JPEG;
	if (at(b, 0, "\x89PNG\x0D\x0A\x1A\x0A")) return OFS_FORMAT_PNG;
	if (at(b, 0, "RIFF")) {
		if (at(b, 8, "WAVE")) return OFS_FORMAT_WAVE;
		if (at(b, 8, "AVI ")) return OFS_FORMAT_AVI;
	}
	if (at(b, 0, "\xFF\xFB")) return OFS_FORMAT_MP3;
	if (at(b, 0, "fLaC")) return OFS_FORMAT_FLAC;
	if (at(b, 0, "PK\x03\x04") || at(b, 0, "PK\x05\x06") || at(b, 0, "PK\x07\x08")) return OFS_FORMAT_ZIP;
	return -1;
}

}

bool ofs_is_mod_tag(const uint8_t* t)
{
	if (t[0] == 'M' && t[2] == 'K') return true;                 // "M.K.", "M!K!"
	if (!memcmp(t, "FLT", 3)) return true;
	if (!memcmp(t + 1, "CHN", 3) || (t[2] == 'C' && t[3] == 'N')) return true;
	static const char* const tags[] = { "4FLT", "6FLT", "8FLT", "CD81", "OKTA", "OCTA", "FEST" };
	for (const char* tag : tags)
		if (memcmp(t, tag, 4) == 0) return true;
	return false;
}

bool ofs_is_mod15_header(const uint8_t* h, int64_t file_size)
{
	char why[96];
	return !ofs_mod15_header_fault(h, file_size, why, sizeof(why));
}

bool ofs_mod15_header_fault(const uint8_t* h, int64_t file_size, char* why, size_t size)
{
	const int song_length = h[20 + 15 * 30];
	const uint8_t* order = h + 20 + 15 * 30 + 2;
	if (song_length < 1 || song_length > 128) {
		snprintf(why, size, "order count %d", song_length);
		return true;
	}
	int highest = 0;
	for (int i = 0; i < 128; i++) {
		if (order[i] > 127) {
			snprintf(why, size, "order %d names pattern %d", i, order[i]);
			return true;
		}
		highest = order[i] > highest ? order[i] : highest;
	}
	int64_t samples = 0;
	for (int k = 0; k < 15; k++) {
		const uint8_t* s = h + 20 + k * 30;
		if (s[24] > 15) {
			snprintf(why, size, "finetune %d of sample %d", s[24], k + 1);
			return true;
		}
		if (s[25] > 64) {
			snprintf(why, size, "volume %d of sample %d", s[25], k + 1);
			return true;
		}
		samples += (int64_t)(s[22] << 8 | s[23]) * 2;
	}
	const int64_t pattern_bytes = 64 * 4 * 4;   // 64 rows of 4 channels
	const int64_t need = OFS_MOD15_HEADER + (int64_t)(highest + 1) * pattern_bytes + samples;
	if (need > file_size) {
		snprintf(why, size, "%lld bytes hold less than the %lld its patterns and samples need", (long long)file_size,
			(long long)need);
		return true;
	}
	return false;
}

int ofs_get_file_format(const char* name, int f)
{
	int fh = f;
	if (!fh) {
		if (!name) return OFS_FORMAT_UNKNOWN;
		fh = ofs_open(name, "rb");
		if (!fh) return OFS_FORMAT_UNKNOWN;
	}
	uint8_t b[32];
	memset(b, 0, sizeof(b));
	ofs_rewind(fh);
	size_t got = ofs_read(b, 1, sizeof(b), fh);
	ofs_rewind(fh);
	int result = OFS_FORMAT_UNKNOWN;
	if (got > 0) {
		int carry;
		result = header_format(b, &carry);
		if (result < 0) {
			result = carry;
			uint8_t tag[4];
			if (ofs_seek(fh, 1080, 0) == 0 && ofs_read(tag, 1, 4, fh) == 4 && ofs_is_mod_tag(tag))
				result = OFS_FORMAT_MOD;
			ofs_rewind(fh);
			// Without a tag only the header's own consistency tells a 15-sample MOD.
			if (result == OFS_FORMAT_UNKNOWN) {
				uint8_t head[OFS_MOD15_HEADER];
				const int64_t size = ofs_bytes_left(fh);
				if (ofs_read(head, 1, sizeof(head), fh) == sizeof(head) && ofs_is_mod15_header(head, size))
					result = OFS_FORMAT_MOD;
				ofs_rewind(fh);
			}
		}
	}
	if (!f) ofs_close(fh);
	return result;
}
