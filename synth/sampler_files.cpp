// Reading sample files into a Sampler: XI instruments (the standard layout and
// our own variant), RIFF WAVE, AIFF and AIFC, and any other format through an
// external converter that writes a 16-bit WAV file. `sampler_load` wraps the
// readers with the module mutex, the picture/raw fallback and the voice stop.
//
// Every field is checked where it is read: counts against what the file still
// holds, sizes and loop points in 64 bits. Reading only moves forward, so a
// handle given by the caller (a member of a bigger file) works too.
#include "synth/sampler_files.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/oproc.h"
#include "synth/sampler.h"
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

static_assert(std::endian::native == std::endian::little, "sample data is stored little-endian");

#define XI_HEADER_SIZE 298
#define XI_INSTR_BLOCK 208
#define MAX_SAMPLE_RATE 1000000
#define CONVERTER_DETECT_MS 10000
#define CONVERTER_RUN_MS 300000

namespace {

// The rest of a file, read forward only.
struct reader
{
	int f;
	int64_t left;   // bytes between the position and the end
};

bool rd_bytes(reader* r, void* buf, int64_t n)
{
	if (n < 0 || n > r->left) return false;
	if (n && ofs_read(buf, 1, (size_t)n, r->f) != (size_t)n) {
		r->left = 0;
		return false;
	}
	r->left -= n;
	return true;
}

bool rd_skip(reader* r, int64_t n)
{
	if (n < 0 || n > r->left) return false;
	if (n && ofs_seek(r->f, n, SEEK_CUR) != 0) {
		r->left = 0;
		return false;
	}
	r->left -= n;
	return true;
}

uint32_t be32(const uint8_t* p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint16_t be16(const uint8_t* p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

size_t chunk_bytes(int mod_num, int n, tsynth_net* net)
{
	size_t size = 0;
	if (tsynth_get_chunk_info(mod_num, n, net, &size, nullptr, nullptr) != 0 || !tsynth_get_chunk(mod_num, n, net))
		return 0;
	return size;
}

void remove_chunks(int mod_num, tsynth_net* net, int first, int last)
{
	for (int n = first; n <= last; n++) tsynth_remove_chunk(mod_num, n, net);
}

// Chunks taken out of a module while a load runs, put back when it fails.
struct chunk_stash
{
	int mod_num;
	tsynth_net* net;
	tsynth_chunk* saved[SAMPLER_CHUNK_ENV + SAMPLER_ENVS];
};

tsynth_chunk** chunk_table(int mod_num, tsynth_net* net, size_t* len)
{
	*len = 0;
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].chunks) return nullptr;
	*len = (size_t)(omem_get_size(net->mods[mod_num].chunks) / sizeof(tsynth_chunk*));
	return net->mods[mod_num].chunks;
}

void stash_init(chunk_stash* s, int mod_num, tsynth_net* net)
{
	memset(s, 0, sizeof(*s));
	s->mod_num = mod_num;
	s->net = net;
}

void stash_take(chunk_stash* s, int first, int last)
{
	size_t len = 0;
	tsynth_chunk** t = chunk_table(s->mod_num, s->net, &len);
	for (int n = first; n <= last && t && (size_t)n < len; n++) {
		if (!s->saved[n]) s->saved[n] = t[n];
		else if (t[n]) tsynth_remove_chunk(s->mod_num, n, s->net);
		t[n] = nullptr;
	}
}

void free_stashed(tsynth_chunk* c)
{
	if (!c) return;
	omem_free(c->data);
	omem_free(c);
}

// The module may be gone: then the stashed chunks are only freed.
void stash_drop(chunk_stash* s)
{
	for (auto& c : s->saved) {
		free_stashed(c);
		c = nullptr;
	}
}

void stash_restore(chunk_stash* s)
{
	size_t len = 0;
	tsynth_chunk** t = chunk_table(s->mod_num, s->net, &len);
	for (int n = 0; n < (int)(sizeof(s->saved) / sizeof(s->saved[0])); n++) {
		if (!s->saved[n]) continue;
		if (!t || (size_t)n >= len) {
			free_stashed(s->saved[n]);
		} else {
			tsynth_remove_chunk(s->mod_num, n, s->net);
			t[n] = s->saved[n];
		}
		s->saved[n] = nullptr;
	}
}

// What the chunks now hold becomes what the player sees: envelope pointers,
// base pitches, bounded fields and the envelope tables.
void refresh_module(int mod_num, tsynth_net* net)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!d) return;
	sampler_upgrade_chunks(mod_num, d, net);
	for (int k = 0; k < SAMPLER_SLOTS; k++) sampler_set_sample_base_pitch(k, mod_num, d, net);
	sampler_rebuild_env_tables(d, 255);
	net->change_counter++;
}

void update_sample_count(int mod_num, tsynth_net* net)
{
	uint8_t* h = (uint8_t*)tsynth_get_chunk(mod_num, 0, net);
	if (!h || chunk_bytes(mod_num, 0, net) < SAMPLER_INSTR_SIZE) return;
	int n = 0;
	for (int k = SAMPLER_SLOTS - 1; k >= 0 && !n; k--)
		if (tsynth_get_chunk(mod_num, 2 * k + 1, net)) n = k + 1;
	sampler_wr16(h + SAMPLER_I_SAMPLES, (uint32_t)n);
}

// ---- XI ----

// Float data from a file may hold NaN or infinities, which would poison every
// later sum of the render: they become silence.
void clean_floats(uint8_t* data, int64_t n)
{
	float* v = (float*)data;
	for (int64_t i = 0; i < n; i++)
		if (!std::isfinite(v[i])) v[i] = 0.0f;
}

template <typename T> void delta_decode(T* v, int64_t n)
{
	T sum = 0;
	for (int64_t i = 0; i < n; i++) {
		sum = (T)(sum + v[i]);
		v[i] = sum;
	}
}

}  // namespace

// Slot k from a 40-byte XI sample header and the data at the file position.
// Returns false when the data cannot be read or stored.
static bool load_xi_sample_data(reader* r, int mod_num, sampler_data* d, tsynth_net* net, const uint8_t* xh,
	int slot, bool own)
{
	uint8_t* s = (uint8_t*)tsynth_new_chunk(mod_num, 2 * slot + 1, SAMPLER_SHDR_SIZE, 0, 0, net);
	if (!s) return false;
	memcpy(s, xh, SAMPLER_SHDR_SIZE);
	const uint8_t t = xh[SAMPLER_S_TYPE];
	int bpv, stereo;
	if (own) {
		const int fmt = (t >> 4) & 3;
		bpv = fmt == 1 ? 2 : fmt == 2 ? 4 : 1;
		stereo = (t & 0x40) ? 1 : 0;
	} else {
		bpv = (t & 0x10) ? 2 : 1;
		stereo = (t & 0x20) ? 1 : 0;
	}
	s[SAMPLER_S_TYPE] = (uint8_t)((t & 0x0F) | (bpv == 2 ? 0x10 : bpv == 4 ? 0x20 : 0) | (stereo ? SAMPLER_TYPE_STEREO : 0));
	const uint64_t len = sampler_rd32(xh + SAMPLER_S_LENGTH);
	if ((int64_t)len > r->left) return false;
	if (len) {
		uint8_t* data = (uint8_t*)tsynth_new_chunk(mod_num, 2 * slot + 2, (size_t)len,
			(uint32_t)bpv | (stereo ? 8u : 0u), SAMPLER_DEFAULT_RATE, net);
		if (!data || !rd_bytes(r, data, (int64_t)len)) return false;
		const int64_t n = (int64_t)(len / (uint64_t)bpv);
		if (!own && stereo) {
			// Left values then right values, each half delta-coded on its own.
			const int64_t half = n / 2;
			uint8_t* mixed = (uint8_t*)omem_znew((size_t)len, "load_xi_sample_data");
			if (!mixed) return false;
			for (int part = 0; part < 2; part++) {
				uint8_t* src = data + part * half * bpv;
				if (bpv == 2) delta_decode((int16_t*)src, half);
				else delta_decode((int8_t*)src, half);
				for (int64_t i = 0; i < half; i++) memcpy(mixed + (2 * i + part) * bpv, src + i * bpv, (size_t)bpv);
			}
			tsynth_replace_chunk_data(mod_num, 2 * slot + 2, mixed, net);
		} else if (bpv == 2) {
			delta_decode((int16_t*)data, n);
		} else if (bpv == 1) {
			delta_decode((int8_t*)data, n);
		} else {
			clean_floats(data, n);
		}
	}
	sampler_set_sample_base_pitch(slot, mod_num, d, net);
	const uint32_t frame = (uint32_t)(bpv << stereo);
	for (int at : { SAMPLER_S_LENGTH, SAMPLER_S_LOOP_START, SAMPLER_S_LOOP_LEN })
		sampler_wr32(s + at, sampler_rd32(s + at) / frame);
	// A loop outside the sample is dropped (64-bit sum).
	const uint64_t frames = sampler_rd32(s + SAMPLER_S_LENGTH);
	if ((uint64_t)sampler_rd32(s + SAMPLER_S_LOOP_START) + sampler_rd32(s + SAMPLER_S_LOOP_LEN) > frames) {
		sampler_wr32(s + SAMPLER_S_LOOP_START, 0);
		sampler_wr32(s + SAMPLER_S_LOOP_LEN, 0);
		s[SAMPLER_S_TYPE] &= (uint8_t)~SAMPLER_TYPE_LOOP;
	}
	return true;
}

namespace {

// XI envelope fields made safe: at most 12 points, indices inside the points.
void clamp_xi_envelope(uint8_t* h, int count_at, int sustain_at)
{
	int count = h[count_at];
	if (count > SAMPLER_XI_POINTS) count = SAMPLER_XI_POINTS;
	h[count_at] = (uint8_t)count;
	for (int i = 0; i < 3; i++)
		if (h[sustain_at + i] >= count) h[sustain_at + i] = (uint8_t)(count ? count - 1 : 0);
}

// `head` holds the 12 bytes already read.
bool load_xi(reader* r, const char* name, int mod_num, tsynth_net* net, int slot)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!d) return false;
	// Indexed by file offset; the first 12 bytes (already read and checked) stay 0.
	uint8_t hdr[XI_HEADER_SIZE] = {};
	if (!rd_bytes(r, hdr + 12, XI_HEADER_SIZE - 12)) return false;
	char tracker[21];
	memcpy(tracker, hdr + 44, 20);
	tracker[19] = 0;   // the 20th byte is taken as a terminator
	tracker[20] = 0;
	const bool own = (hdr[64] == 'P' && hdr[65] == 'P') || strstr(tracker, "zozozirer");

	uint8_t* h;
	uint8_t* temp = nullptr;
	if (slot < 0) {
		remove_chunks(mod_num, net, 0, 2 * SAMPLER_SLOTS);
		h = (uint8_t*)tsynth_new_chunk(mod_num, 0, SAMPLER_INSTR_SIZE, 0, 0, net);
		if (!h) return false;
		// The instrument's own name; a file without one is named after the file.
		char own_name[23] = {};
		memcpy(own_name, hdr + 21, 22);
		bool blank = true;
		for (const char* c = own_name; *c; c++) blank = blank && *c == ' ';
		sampler_init_instrument(blank ? name : own_name, mod_num, net);
	} else {
		h = temp = (uint8_t*)omem_znew(SAMPLER_INSTR_SIZE, "load_instrument_or_sample");
		if (!h) return false;
	}
	memcpy(h + SAMPLER_I_XI_MAP, hdr + 66, XI_INSTR_BLOCK);
	h[SAMPLER_I_FINETUNE] = 0;
	h[SAMPLER_I_RELNOTE] = 0;
	if (own) {
		h[244] = hdr[274];
		h[SAMPLER_I_FINETUNE] = hdr[275];
		h[SAMPLER_I_RELNOTE] = hdr[277];
	}
	const int count = sampler_rd16(hdr + 296);
	sampler_wr16(h + SAMPLER_I_SAMPLES, (uint32_t)count);
	h[SAMPLER_I_VOLUME] = 64;
	memcpy(h + SAMPLER_I_MAP, h + SAMPLER_I_XI_MAP, 96);
	memset(h + SAMPLER_I_MAP + 96, h[SAMPLER_I_MAP + 95], 32);
	clamp_xi_envelope(h, SAMPLER_I_VOL_COUNT, SAMPLER_I_VOL_SUSTAIN);
	clamp_xi_envelope(h, SAMPLER_I_PAN_COUNT, SAMPLER_I_PAN_SUSTAIN);
	if (slot < 0) {
		sampler_xi_envelopes_to_chunks(mod_num, net);
		sampler_rebuild_env_tables(d, 255);
	}

	bool ok = (int64_t)count * SAMPLER_SHDR_SIZE <= r->left;
	uint8_t* headers = nullptr;
	if (ok && count) {
		headers = (uint8_t*)omem_new((size_t)count * SAMPLER_SHDR_SIZE, "load_instrument_or_sample");
		ok = headers && rd_bytes(r, headers, (int64_t)count * SAMPLER_SHDR_SIZE);
	}
	const int usable = count < SAMPLER_SLOTS ? count : SAMPLER_SLOTS;
	for (int k = 0; ok && k < count; k++) headers[k * SAMPLER_SHDR_SIZE + SAMPLER_S_VOLUME] = 64;
	if (ok && slot < 0) {
		for (int k = 0; ok && k < usable; k++)
			ok = load_xi_sample_data(r, mod_num, d, net, headers + k * SAMPLER_SHDR_SIZE, k, own);
	} else if (ok) {
		int k = 0;
		while (k < usable && sampler_rd32(headers + k * SAMPLER_SHDR_SIZE + SAMPLER_S_LENGTH) == 0) k++;
		ok = k < usable && load_xi_sample_data(r, mod_num, d, net, headers + k * SAMPLER_SHDR_SIZE, slot, own);
		update_sample_count(mod_num, net);
	}
	omem_free(headers);
	omem_free(temp);
	return ok;
}

// ---- WAV ----

struct wav_format
{
	int format = 1, channels = 1, bits = 16;
	int64_t rate = 44100;
	bool have_loop = false;
	int loop_type = 1;   // 1 forward, 2 ping-pong
	uint64_t loop_start = 0, loop_len = 0;
};

// Values of `bits` (24: packed) at `data` made floats in place, from the end so
// that nothing is overwritten before it is read. `be`: big-endian values.
void ints_to_float(uint8_t* data, int64_t n, int bits, bool be)
{
	float* out = (float*)data;
	for (int64_t i = n - 1; i >= 0; i--) {
		const uint8_t* p = data + i * (bits / 8);
		int32_t v;
		if (bits == 24) {
			const uint32_t u = be ? ((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2])
			                      : ((uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
			v = (int32_t)(u << 8) >> 8;
			out[i] = (float)v / 8388608.0f;
		} else {
			v = (int32_t)(be ? be32(p) : sampler_rd32(p));
			out[i] = (float)((double)v / 2147483648.0);
		}
	}
}

bool wav_fmt(reader* r, int64_t size, wav_format* w)
{
	uint8_t b[40];
	if (size < 16 || !rd_bytes(r, b, 16)) return false;
	w->format = sampler_rd16(b);
	w->channels = sampler_rd16(b + 2);
	w->rate = sampler_rd32(b + 4);
	w->bits = sampler_rd16(b + 14);
	int64_t used = 16;
	if (w->bits != 8 && w->bits != 16 && w->bits != 24 && w->bits != 32) {
		olog_message("%d bits not supported\n", w->bits);
		return false;
	}
	if (w->format == 0xFFFE) {
		if (size == 40) {
			if (!rd_bytes(r, b + 16, 24)) return false;
			w->format = sampler_rd16(b + 24);   // the first two bytes of the sub-format GUID
			used = 40;
		} else {
			olog_message("Unsupported SubFormat size %d\n", (int)size);
		}
	}
	if (w->format != 1 && w->format != 3) {
		olog_message("Wrong compression format %d. Only uncompressed PCM files supported\n", w->format);
		return false;
	}
	if (w->channels < 1 || w->channels > 2) {
		olog_message("%d channels not supported\n", w->channels);
		return false;
	}
	if (w->format == 3 && w->bits != 32) {
		olog_message("%d bits not supported\n", w->bits);
		return false;
	}
	if (w->rate == 0) w->rate = 44100;
	if (w->rate > MAX_SAMPLE_RATE) {
		olog_message("Sample rate %d not supported\n", (int)w->rate);
		return false;
	}
	return rd_skip(r, size - used);
}

void wav_smpl(reader* r, int64_t size, wav_format* w)
{
	uint8_t b[36 + 24];
	if (size < 36 || !rd_bytes(r, b, 36)) return;
	int64_t used = 36;
	if (sampler_rd32(b + 28) >= 1 && size >= 36 + 24 && rd_bytes(r, b + 36, 24)) {
		used += 24;
		const uint8_t* l = b + 36;
		const uint64_t start = sampler_rd32(l + 8), end = sampler_rd32(l + 12);
		if (end >= start) {
			w->have_loop = true;
			w->loop_type = sampler_rd32(l + 4) == 1 ? 2 : 1;
			w->loop_start = start;
			w->loop_len = end - start + 1;
		}
	}
	rd_skip(r, size - used);
}

// Reads `n` values of `bits` into a new slot. The slot header's data.
uint8_t* wav_data(reader* r, const char* name, int64_t size, const wav_format* w, int mod_num, tsynth_net* net,
	int slot)
{
	const int bpv_file = w->bits / 8;
	const int64_t n = size / bpv_file;
	const int bits = w->bits == 24 || (w->bits == 32 && w->format == 1) ? 32 : w->bits;
	const int64_t bytes = bits == 32 ? n * 4 : n * bpv_file;
	uint8_t* data = (uint8_t*)sampler_new_sample_slot(name, mod_num, (size_t)bytes, bits, w->channels, (int)w->rate,
		net, slot);
	if (!data) {
		olog_message("Can't create the sample\n");
		return nullptr;
	}
	if (!rd_bytes(r, data, n * bpv_file) || !rd_skip(r, size - n * bpv_file)) return nullptr;
	if (w->bits == 24 || (w->bits == 32 && w->format == 1)) ints_to_float(data, n, w->bits, false);
	else if (w->bits == 32) clean_floats(data, n);
	else if (w->bits == 8)
		for (int64_t i = 0; i < n; i++) data[i] = (uint8_t)(data[i] - 128);
	return data;
}

// ---- AIFF / AIFC ----

// The 80-bit extended rate as an integer; 0 when it is no sane rate.
int64_t extended_rate(const uint8_t* p)
{
	const int exp = (p[0] & 0x7F) << 8 | p[1];
	uint64_t mant = 0;
	for (int i = 0; i < 8; i++) mant = mant << 8 | p[2 + i];
	if ((p[0] & 0x80) || exp < 16383 || exp > 16383 + 31) return 0;
	return (int64_t)(mant >> (63 - (exp - 16383)));
}

bool load_aiff(reader* r, const uint8_t* head, const char* name, int mod_num, tsynth_net* net, int slot)
{
	const bool aifc = !memcmp(head + 8, "AIFC", 4);
	if (!aifc && memcmp(head + 8, "AIFF", 4) != 0) {
		char t[5] = { (char)head[8], (char)head[9], (char)head[10], (char)head[11], 0 };
		for (char& c : t)
			if (c && (c < 32 || c > 126)) c = '?';
		olog_message("Unknown type: %s\n", t);
		return false;
	}
	const int64_t form = (int64_t)be32(head + 4) - 4;
	int channels = 1, bits = 8;
	int64_t rate = 44100;
	bool is_float = false, loaded = false;
	int64_t read = 0;
	if (slot < 0) remove_chunks(mod_num, net, 0, 2 * SAMPLER_SLOTS);
	while (read < form && r->left >= 8) {
		uint8_t c[8];
		if (!rd_bytes(r, c, 8)) break;
		const int64_t size = be32(c + 4);
		if (size > r->left) break;
		read += 8 + size + (size & 1);
		if (!memcmp(c, "COMM", 4)) {
			uint8_t b[23];
			const int64_t need = aifc ? 23 : 18;
			if (size < need || !rd_bytes(r, b, need)) break;
			channels = (int16_t)be16(b);
			bits = (int16_t)be16(b + 6);
			rate = extended_rate(b + 8);
			int64_t used = need;
			if (aifc) {
				char comp[5] = { (char)b[18], (char)b[19], (char)b[20], (char)b[21], 0 };
				if (strcmp(comp, "NONE") && strcmp(comp, "FL32") && strcmp(comp, "fl32")) {
					for (char& ch : comp)
						if (ch && (ch < 32 || ch > 126)) ch = '?';
					olog_message("Compression %s not supported.\n", comp);
					break;
				}
				is_float = comp[0] != 'N';
				const int64_t text = b[22] + ((b[22] + 1) & 1);   // length byte + text + pad is even
				if (used + text > size) break;
				used += text;
				if (!rd_skip(r, text)) break;
			}
			if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
				olog_message("%d bits not supported\n", bits);
				break;
			}
			if (channels < 1 || channels > 2 || rate < 1 || rate > MAX_SAMPLE_RATE || (is_float && bits != 32)) {
				olog_message("Unsupported AIFF format: %d channels, %d bits, %d Hz\n", channels, bits, (int)rate);
				break;
			}
			if (!rd_skip(r, size - used + (size & 1))) break;
		} else if (!memcmp(c, "SSND", 4) && !loaded) {
			uint8_t b[8];
			if (size < 8 || !rd_bytes(r, b, 8)) break;
			const int bpv = bits / 8;
			const int64_t n = (size - 8) / bpv;
			const bool to_float = bits == 24 || (bits == 32 && !is_float);
			const int64_t bytes = bits == 32 || bits == 24 ? n * 4 : n * bpv;
			uint8_t* data = (uint8_t*)sampler_new_sample_slot(name, mod_num, (size_t)bytes, bits == 24 ? 32 : bits,
				channels, (int)rate, net, slot);
			if (!data) {
				olog_message("Can't create the sample\n");
				break;
			}
			if (!rd_bytes(r, data, n * bpv)) break;
			if (to_float) {
				ints_to_float(data, n, bits, true);
			} else if (bits == 16) {
				for (int64_t i = 0; i < n; i++) std::swap(data[2 * i], data[2 * i + 1]);
			} else if (bits == 32) {
				for (int64_t i = 0; i < n; i++) {
					std::swap(data[4 * i], data[4 * i + 3]);
					std::swap(data[4 * i + 1], data[4 * i + 2]);
				}
				clean_floats(data, n);
			}
			loaded = true;
			if (!rd_skip(r, size - 8 - n * bpv + (size & 1))) break;
		} else if (!rd_skip(r, size + (size & 1))) {
			break;
		}
	}
	return loaded;
}

// ---- External converter ----

std::atomic<int> g_converter{ -1 };   // -1 not detected yet, 0 none, 1 ffmpeg, 2 avconv

int detect_converter(const char* log_path)
{
	int c = g_converter.load();
	if (c >= 0) return c;
	const char* ff[] = { "ffmpeg", "-version", nullptr };
	const char* av[] = { "avconv", "-version", nullptr };
	if (oproc_run(ff, log_path, CONVERTER_DETECT_MS) == 0) {
		olog_message("FFMPEG found\n");
		c = 1;
	} else if (oproc_run(av, log_path, CONVERTER_DETECT_MS) == 0) {
		olog_message("AVCONV found\n");
		c = 2;
	} else {
		c = 0;
	}
	g_converter.store(c);
	return c;
}

// The converter reads a name such as "pipe:0" or "concat:a|b" as one of its
// protocols: it gets the file's absolute path, which no protocol name matches.
char* converter_input(const char* path)
{
	char* real = ofs_make_filename(path, 1);
	if (!real || real[0] == '/') return real;
	char cwd[4096];
	char* abs = nullptr;
	if (getcwd(cwd, sizeof(cwd))) {
		const size_t len = strlen(cwd) + 1 + strlen(real) + 1;
		abs = (char*)omem_new(len, "load_instrument_or_sample");
		if (abs) snprintf(abs, len, "%s/%s", cwd, real);
	}
	omem_free(real);
	return abs;
}

// Converts the file into a WAV file in a folder of its own inside "3:/" and
// reads that. 0 success, 1 failure.
int load_converted(const char* path, const char* name, int mod_num, tsynth_net* net, int slot)
{
	char* log_path = ofs_make_filename("3:/ffmpeg_log.txt", 1);
	char* dir = ofs_make_filename("3:/kalder_convert_XXXXXX", 1);
	char* in = converter_input(path);
	int result = 1;
	const int conv = log_path ? detect_converter(log_path) : 0;
	if (conv && dir && in && mkdtemp(dir)) {
		const size_t len = strlen(dir) + sizeof("/kalder_temp.wav");
		char* out = (char*)omem_new(len, "load_instrument_or_sample");
		if (out) {
			snprintf(out, len, "%s/kalder_temp.wav", dir);
			const char* ff[] = { "ffmpeg", "-loglevel", "quiet", "-i", in, "-acodec", "pcm_s16le", out, nullptr };
			const char* av[] = { "avconv", "-loglevel", "quiet", "-i", in, "-c:a", "pcm_s16le", out, nullptr };
			oproc_run(conv == 1 ? ff : av, log_path, CONVERTER_RUN_MS);
			const int64_t size = (int64_t)ofs_get_file_size(out);
			int f = size > 12 ? ofs_open(out, "rb") : 0;
			if (f) {
				uint8_t head[12];
				if (ofs_read(head, 1, 12, f) == 12 && !memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WAVE", 4)) {
					if (slot < 0) remove_chunks(mod_num, net, 0, 2 * SAMPLER_SLOTS);
					result = load_wav_sample(f, name, size, mod_num, net, slot);
				}
				ofs_close(f);
			}
			unlink(out);
			omem_free(out);
		}
		rmdir(dir);
	}
	omem_free(in);
	omem_free(dir);
	omem_free(log_path);
	return result;
}

}  // namespace

void sampler_forget_converter()
{
	g_converter.store(-1);
}

int load_wav_sample(int f, const char* name, int64_t file_size, int mod_num, tsynth_net* net, int slot)
{
	reader r{ f, ofs_bytes_left(f) };
	if (r.left < 0) r.left = file_size > 12 ? file_size - 12 : 0;
	wav_format w;
	uint8_t* data = nullptr;
	bool data_seen = false;
	while (r.left >= 8) {
		uint8_t c[8];
		if (!rd_bytes(&r, c, 8)) break;
		const int64_t size = sampler_rd32(c + 4);
		const int64_t pad = size & 1;
		if (!memcmp(c, "fmt ", 4)) {
			if (!wav_fmt(&r, size, &w)) return 1;
			if (pad && !rd_skip(&r, 1)) break;
		} else if (!memcmp(c, "smpl", 4)) {
			if (size > r.left) break;
			wav_smpl(&r, size, &w);
			if (pad && !rd_skip(&r, 1)) break;
		} else if (!memcmp(c, "data", 4) && !data_seen) {
			data_seen = true;
			if (size >= file_size || size > r.left) {
				olog_message("Incorrect 'data' chunk (%d bytes)\n", (int)size);
				return 1;
			}
			data = wav_data(&r, name, size, &w, mod_num, net, slot);
			if (!data) return 1;
			if (pad && !rd_skip(&r, 1)) break;
		} else if (!rd_skip(&r, size + pad)) {
			break;
		}
	}
	if (!data) return 1;
	const int k = slot < 0 ? 0 : slot;
	uint8_t* s = (uint8_t*)tsynth_get_chunk(mod_num, 2 * k + 1, net);
	if (!s) return 1;
	const uint64_t len = sampler_rd32(s + SAMPLER_S_LENGTH);
	if (w.have_loop && w.loop_start < len && w.loop_start + w.loop_len <= len) {
		sampler_wr32(s + SAMPLER_S_LOOP_START, (uint32_t)w.loop_start);
		sampler_wr32(s + SAMPLER_S_LOOP_LEN, (uint32_t)w.loop_len);
		s[SAMPLER_S_TYPE] = (uint8_t)((s[SAMPLER_S_TYPE] & ~SAMPLER_TYPE_LOOP) | w.loop_type);
	} else {
		s[SAMPLER_S_TYPE] &= (uint8_t)~SAMPLER_TYPE_LOOP;
	}
	return 0;
}

int load_instrument_or_sample(const char* path, int f, int mod_num, tsynth_net* net, int slot)
{
	if (!sampler_get_data(mod_num, net) || slot < -1 || slot >= SAMPLER_SLOTS || (!path && !f)) return 1;
	const bool own_handle = !f;
	if (own_handle) {
		f = ofs_open(path, "rb");
		if (!f) return 1;
	}
	const char* name = path ? ofs_get_name_part(path) : "";
	chunk_stash stash;
	stash_init(&stash, mod_num, net);
	if (slot < 0) {
		stash_take(&stash, 0, 2 * SAMPLER_SLOTS);
		stash_take(&stash, SAMPLER_CHUNK_ENV, SAMPLER_CHUNK_ENV + SAMPLER_ENVS - 1);
	} else {
		stash_take(&stash, 2 * slot + 1, 2 * slot + 2);
	}

	reader r{ f, ofs_bytes_left(f) };
	if (r.left < 0) r.left = 0;
	const int64_t file_size = r.left;
	uint8_t head[12];
	bool ok = false;
	if (rd_bytes(&r, head, 12)) {
		if (!memcmp(head, "Ext", 3) && head[9] == 'I') {
			ok = load_xi(&r, name, mod_num, net, slot);
		} else if (!memcmp(head, "RIF", 3) && !memcmp(head + 8, "WAV", 3)) {
			if (slot < 0) remove_chunks(mod_num, net, 0, 2 * SAMPLER_SLOTS);
			ok = load_wav_sample(f, name, file_size, mod_num, net, slot) == 0;
		} else if (!memcmp(head, "FORM", 4)) {
			ok = load_aiff(&r, head, name, mod_num, net, slot);
		}
	}
	if (own_handle) ofs_close(f);
	if (!ok && path) {
		// What a reader left half made goes before the converter's try.
		if (slot < 0) {
			remove_chunks(mod_num, net, 0, 2 * SAMPLER_SLOTS);
		} else {
			remove_chunks(mod_num, net, 2 * slot + 1, 2 * slot + 2);
			update_sample_count(mod_num, net);
		}
		ok = load_converted(path, name, mod_num, net, slot) == 0;
	}
	if (ok) {
		stash_drop(&stash);
	} else {
		if (slot < 0) {
			remove_chunks(mod_num, net, 0, 2 * SAMPLER_SLOTS);
			remove_chunks(mod_num, net, SAMPLER_CHUNK_ENV, SAMPLER_CHUNK_ENV + SAMPLER_ENVS - 1);
		} else {
			remove_chunks(mod_num, net, 2 * slot + 1, 2 * slot + 2);
		}
		stash_restore(&stash);
		if (slot >= 0) update_sample_count(mod_num, net);
	}
	refresh_module(mod_num, net);
	return ok ? 0 : 1;
}

void sampler_stop_all_voices(int mod_num, tsynth_net* net)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!d) return;
	for (auto& v : d->voices) v.flags &= ~(uint32_t)SAMPLER_V_PLAYING;
}

int sampler_load(const char* path, int f, int mod_num, tsynth_net* net, int slot, int fallback)
{
	if (mod_num < 0 || slot < -1 || slot >= SAMPLER_SLOTS) return -1;
	sampler_data* d = sampler_get_data(mod_num, net);
	omutex* m = d ? tsynth_get_module_mutex(mod_num, net) : nullptr;
	if (!m) return -1;
	const int err = omutex_lock(m);
	if (err != 0) {
		olog_message("sampler_load: mutex lock error %d\n", err);
		return -1;
	}
	// What the load replaces stays aside until it succeeded.
	const int first = slot < 0 ? 0 : 2 * slot + 1, last = slot < 0 ? 2 * SAMPLER_SLOTS : 2 * slot + 2;
	chunk_stash stash;
	stash_init(&stash, mod_num, net);
	stash_take(&stash, first, last);
	if (slot < 0) stash_take(&stash, SAMPLER_CHUNK_ENV, SAMPLER_CHUNK_ENV + SAMPLER_ENVS - 1);
	int result = load_instrument_or_sample(path, f, mod_num, net, slot) == 0 ? 0 : -1;
	if (result == 0) {
		stash_drop(&stash);
	} else {
		remove_chunks(mod_num, net, first, last);
		if (slot < 0) remove_chunks(mod_num, net, SAMPLER_CHUNK_ENV, SAMPLER_CHUNK_ENV + SAMPLER_ENVS - 1);
		stash_restore(&stash);
	}
	update_sample_count(mod_num, net);
	refresh_module(mod_num, net);
	sampler_stop_all_voices(mod_num, net);
	omutex_unlock(m);
	// The fallback's questions run the event loop, in which the module may go
	// away with its mutex: they are asked with the slot back in place and the
	// mutex free, and the picture or raw load takes it again. A cancelled
	// question loads nothing: that is no success either.
	if (result != 0 && (fallback & 0xFF))
		result = sampler_load_fallback(path, mod_num, net, d->wm, slot) == 1 ? 0 : -1;
	return result;
}
