// The JPEG decoder kit over libjpeg. libjpeg reports errors by calling back into
// error_exit, which must not return: every kit function that calls into libjpeg
// sets a jump target first, and the callbacks jump back to it with the reason in
// jd_state::failure. Nothing with a destructor lives in those functions, and all
// state that changes between setjmp and longjmp sits behind the state pointer.
// After a jump libjpeg's state is no longer consistent, so the decoder is marked
// broken and only jd_free_all_blocks touches it again.
//
// libjpeg's own pools come from the C allocator and are returned by
// jpeg_destroy_decompress; the kit's blocks come from omem.
#include "base/jd.h"
#include "base/ofs.h"
#include "base/omem.h"
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>

namespace {
const size_t INPUT_CHUNK = 4096;
// Progressive images keep all coefficients in memory; this refuses absurd sizes
// instead of letting libjpeg ask for gigabytes.
const long MAX_LIBJPEG_MEMORY = 512L * 1024 * 1024;
}

struct jd_state
{
	jpeg_decompress_struct cinfo;
	jpeg_error_mgr err;
	jpeg_source_mgr src;
	jmp_buf jump;
	int32_t failure;   // JD_ERR_ reason of the pending jump
	bool created;      // cinfo holds libjpeg's state
	bool started;      // jpeg_start_decompress succeeded
	bool broken;       // a jump left libjpeg inconsistent
	int f;
	uint8_t* input;    // INPUT_CHUNK bytes
	uint8_t* line;     // one output row
	uint32_t line_len; // bytes
	uint32_t next_row;
};

namespace {
jd_state* state_of(j_common_ptr c)
{
	return (jd_state*)c->client_data;
}

[[noreturn]] void fail(jd_state* s, int32_t reason)
{
	if (!s->failure) s->failure = reason;
	s->broken = true;
	longjmp(s->jump, 1);
}

[[noreturn]] void on_error_exit(j_common_ptr c)
{
	jd_state* s = state_of(c);
	int code = c->err->msg_code;
	int32_t reason = JD_ERR_FORMAT;
	if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) reason = JD_ERR_MEMORY;
	else if (code == JERR_INPUT_EOF) reason = JD_ERR_TRUNCATED;
	fail(s, reason);
}

// Warnings that mean the pixels are damaged end the decoding; the rest (an
// unknown JFIF revision, bytes before a marker) leave the image intact.
void on_emit_message(j_common_ptr c, int level)
{
	if (level >= 0) return;
	switch (c->err->msg_code) {
	case JWRN_HIT_MARKER:
	case JWRN_HUFF_BAD_CODE:
	case JWRN_ARITH_BAD_CODE:
	case JWRN_MUST_RESYNC:
	case JWRN_BOGUS_PROGRESSION:
		fail(state_of(c), JD_ERR_CORRUPT);
	case JWRN_JPEG_EOF:
		fail(state_of(c), JD_ERR_TRUNCATED);
	default:
		break;
	}
}

void on_output_message(j_common_ptr) {}

void src_init(j_decompress_ptr) {}
void src_term(j_decompress_ptr) {}

// Running out of input is an error: libjpeg's habit of inventing an end marker
// would turn a cut file into an image with grey rows.
boolean src_fill(j_decompress_ptr c)
{
	jd_state* s = state_of((j_common_ptr)c);
	size_t n = ofs_read(s->input, 1, INPUT_CHUNK, s->f);
	if (n == 0) fail(s, JD_ERR_TRUNCATED);
	s->src.next_input_byte = s->input;
	s->src.bytes_in_buffer = n;
	return TRUE;
}

void src_skip(j_decompress_ptr c, long num_bytes)
{
	jd_state* s = state_of((j_common_ptr)c);
	if (num_bytes <= 0) return;
	size_t left = (size_t)num_bytes;
	while (left > s->src.bytes_in_buffer) {
		left -= s->src.bytes_in_buffer;
		s->src.bytes_in_buffer = 0;
		src_fill(c);
	}
	s->src.next_input_byte += left;
	s->src.bytes_in_buffer -= left;
}

int set_error(jd_decoder* d, int32_t code)
{
	d->error_code = code;
	return code;
}

// The parts of jd_init that may jump; s is fully set up by the caller.
int32_t read_headers(jd_state* s, jd_decoder* d)
{
	if (setjmp(s->jump)) return s->failure;
	jpeg_create_decompress(&s->cinfo);
	s->created = true;
	s->cinfo.mem->max_memory_to_use = MAX_LIBJPEG_MEMORY;
	s->cinfo.src = &s->src;
	if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK) return JD_ERR_FORMAT;
	if (s->cinfo.num_components == 1) {
		s->cinfo.out_color_space = JCS_GRAYSCALE;
		d->components = 1;
	} else {
		s->cinfo.out_color_space = JCS_EXT_RGBX;
		d->components = 3;
	}
	if (s->cinfo.image_width > INT32_MAX || s->cinfo.image_height > INT32_MAX) return JD_ERR_FORMAT;
	d->width = (int32_t)s->cinfo.image_width;
	d->height = (int32_t)s->cinfo.image_height;
	return JD_OK;
}

int32_t start(jd_state* s)
{
	if (setjmp(s->jump)) return s->failure;
	if (!jpeg_start_decompress(&s->cinfo)) return JD_ERR_FORMAT;
	s->started = true;
	return JD_OK;
}

int32_t read_row(jd_state* s)
{
	if (setjmp(s->jump)) return s->failure;
	JSAMPROW row = s->line;
	if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) return JD_ERR_TRUNCATED;
	return JD_OK;
}
}

int jd_init(int f, jd_decoder* d)
{
	if (!d) return JD_ERR_ARGS;
	memset(d, 0, sizeof(*d));
	if (!f) return set_error(d, JD_ERR_ARGS);
	jd_state* s = (jd_state*)omem_znew(sizeof(jd_state), "jd_init");
	if (!s) return set_error(d, JD_ERR_MEMORY);
	d->state = s;
	s->f = f;
	s->input = (uint8_t*)omem_new(INPUT_CHUNK, "jd_init");
	if (!s->input) {
		jd_free_all_blocks(d);
		return set_error(d, JD_ERR_MEMORY);
	}
	s->cinfo.err = jpeg_std_error(&s->err);
	s->err.error_exit = on_error_exit;
	s->err.emit_message = on_emit_message;
	s->err.output_message = on_output_message;
	s->cinfo.client_data = s;
	s->src.init_source = src_init;
	s->src.fill_input_buffer = src_fill;
	s->src.skip_input_data = src_skip;
	s->src.resync_to_restart = jpeg_resync_to_restart;
	s->src.term_source = src_term;
	int32_t r = read_headers(s, d);
	if (r != JD_OK) {
		jd_free_all_blocks(d);
		d->width = d->height = d->components = 0;
		return set_error(d, r);
	}
	return JD_OK;
}

int jd_begin_decoding(jd_decoder* d)
{
	if (!d) return JD_ERR_ARGS;
	if (d->error_code) return d->error_code;
	jd_state* s = d->state;
	if (!s || s->broken || s->started) return set_error(d, JD_ERR_ARGS);
	int32_t r = start(s);
	if (r != JD_OK) return set_error(d, r);
	int comps = s->cinfo.output_components;
	if ((comps != 1 && comps != 4) || s->cinfo.output_width != (JDIMENSION)d->width ||
		s->cinfo.output_height != (JDIMENSION)d->height)
		return set_error(d, JD_ERR_FORMAT);
	uint64_t len = (uint64_t)s->cinfo.output_width * (uint64_t)comps;
	if (len > UINT32_MAX) return set_error(d, JD_ERR_FORMAT);
	s->line_len = (uint32_t)len;
	s->line = (uint8_t*)omem_new(s->line_len, "jd_begin_decoding");
	if (!s->line) return set_error(d, JD_ERR_MEMORY);
	s->next_row = 0;
	return JD_OK;
}

int jd_decode(const uint8_t** scan_line, uint32_t* scan_line_len, jd_decoder* d)
{
	if (!d) return JD_ERR_ARGS;
	if (d->error_code) return d->error_code;
	jd_state* s = d->state;
	if (!s || !s->line || s->broken || !scan_line || !scan_line_len) return set_error(d, JD_ERR_ARGS);
	if (s->next_row >= s->cinfo.output_height) return set_error(d, JD_ERR_NO_MORE_ROWS);
	int32_t r = read_row(s);
	if (r != JD_OK) return set_error(d, r);
	s->next_row++;
	*scan_line = s->line;
	*scan_line_len = s->line_len;
	return JD_OK;
}

void jd_free_all_blocks(jd_decoder* d)
{
	if (!d || !d->state) return;
	jd_state* s = d->state;
	if (s->created) jpeg_destroy_decompress(&s->cinfo);
	omem_free(s->input);
	omem_free(s->line);
	omem_free(s);
	d->state = nullptr;
}
