// A small JPEG decoder kit over libjpeg: reads baseline and progressive JPEG
// through a framework file handle and hands out one scanline at a time.
//
// Order of use: jd_init, jd_begin_decoding, jd_decode once per row, and
// jd_free_all_blocks in every case (it may be called again, and after a failed
// jd_init). A truncated or corrupt stream is an error, never a row of filler.
#pragma once
#include <cstdint>

#define JD_OK 0
#define JD_ERR_ARGS 1           // no decoder, no handle, or calls out of order
#define JD_ERR_MEMORY 2         // a block could not be allocated
#define JD_ERR_TRUNCATED 3      // the stream ended before the image did
#define JD_ERR_CORRUPT 4        // damaged entropy data or markers
#define JD_ERR_FORMAT 5         // not a JPEG, or a kind libjpeg cannot decode
#define JD_ERR_NO_MORE_ROWS 6   // jd_decode after the last row

struct jd_state;

struct jd_decoder
{
	int32_t error_code;   // JD_ERR_, 0 while all is well
	int32_t width;        // pixels
	int32_t height;       // rows
	int32_t components;   // 1: scanlines of grey bytes; 3: scanlines of R, G, B, unused byte
	jd_state* state;      // libjpeg's state and the kit's buffers (omem blocks)
};

// Prepares the decoder reading from handle f at its current position and parses
// the headers. Returns the error code (also left in the decoder).
int jd_init(int f, jd_decoder* d);
// Returns 0, or the error code (also left in the decoder).
int jd_begin_decoding(jd_decoder* d);
// The next row: *scan_line points into the decoder (valid until the next call),
// *scan_line_len is its length in bytes. Non-zero at an error or after the last row.
int jd_decode(const uint8_t** scan_line, uint32_t* scan_line_len, jd_decoder* d);
void jd_free_all_blocks(jd_decoder* d);
