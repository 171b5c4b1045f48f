// The Sampler's instrument in its module chunks: a new instrument with the
// default envelopes, new sample slots, a slot's base pitch from its rate, the
// XI-style envelopes of the header turned into envelope chunks, and the
// conversions at load (upgrade and validation) and before a save.
//
// Everything here runs on the main thread (creation, setup, saving, import and
// editing), with the module mutex held by callers that may race the render.
#include "synth/sampler.h"
#include "base/omem.h"
#include "synth/modules/modules.h"
#include "synth/sampler_clean.h"
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// A point of an envelope: a tick and a value from 0 to 32768.
struct env_point
{
	uint16_t x, y;
};

struct env_shape
{
	uint16_t flags;
	int count;
	env_point p[4];
};

// By default only Volume is on, with sustain, falling from 32768 to 0 by tick 8. Pitch is flat at
// 16384, which gives a Pitch envelope offset of 0; the four effect envelopes are flat at 32768.
const env_shape g_default_env[SAMPLER_ENVS] = {
	{ SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN, 3, { { 0, 32768 }, { 8, 0 }, { 32, 0 } } },
	{ 0, 4, { { 0, 16384 }, { 64, 8192 }, { 128, 24576 }, { 180, 16384 } } },
	{ 0, 2, { { 0, 16384 }, { 64, 16384 } } },
	{ 0, 2, { { 0, 32768 }, { 64, 32768 } } },
	{ 0, 2, { { 0, 32768 }, { 64, 32768 } } },
	{ 0, 2, { { 0, 32768 }, { 64, 32768 } } },
	{ 0, 2, { { 0, 32768 }, { 64, 32768 } } },
};

// Size of chunk n's data; 0 when it is missing or has no data.
size_t chunk_size(int mod_num, int n, tsynth_net* net)
{
	// Returns 0 both when the chunk info cannot be read and when the chunk has no data pointer.
	size_t size = 0;
	if (tsynth_get_chunk_info(mod_num, n, net, &size, nullptr, nullptr) != 0) return 0;
	return tsynth_get_chunk(mod_num, n, net) ? size : 0;
}

uint8_t* instrument(int mod_num, tsynth_net* net)
{
	// Chunks shorter than SAMPLER_INSTR_SIZE give null, so callers may index any instrument
	// offset.
	if (chunk_size(mod_num, 0, net) < SAMPLER_INSTR_SIZE) return nullptr;
	return (uint8_t*)tsynth_get_chunk(mod_num, 0, net);
}

// Bytes per value of a type byte's format; 0 for the format that plays nothing.
int format_bytes(uint8_t type)
{
	switch (type & SAMPLER_TYPE_FORMAT) {
	case 0x00: return 1;
	case 0x10: return 2;
	case 0x20: return 4;
	default: return 0;
	}
}

// Envelope chunk `e` made `count` points long with the default points of
// envelope e; the header is kept except count and the point indices.
uint8_t* set_default_points(int mod_num, int e, tsynth_net* net)
{
	const env_shape& s = g_default_env[e];
	uint8_t* c = (uint8_t*)tsynth_get_or_new_chunk(mod_num, SAMPLER_CHUNK_ENV + e,
		SAMPLER_ENV_HDR + 4 * (size_t)s.count, nullptr, 1, net);
	if (!c) return nullptr;
	// The sustain and loop indices are reset to 0 so they stay below the new count.
	sampler_wr16(c + SAMPLER_E_COUNT, (uint32_t)s.count);
	sampler_wr16(c + SAMPLER_E_SUSTAIN, 0);
	sampler_wr16(c + SAMPLER_E_LOOP_START, 0);
	sampler_wr16(c + SAMPLER_E_LOOP_END, 0);
	for (int i = 0; i < s.count; i++) {
		sampler_wr16(c + SAMPLER_ENV_HDR + 4 * i, s.p[i].x);
		sampler_wr16(c + SAMPLER_ENV_HDR + 4 * i + 2, s.p[i].y);
	}
	return c;
}

void reset_envelopes(int mod_num, tsynth_net* net)
{
	for (int e = 0; e < SAMPLER_ENVS; e++) {
		uint8_t* c = set_default_points(mod_num, e, net);
		if (!c) continue;
		// The memset also wipes the count that set_default_points wrote, so the count is written
		// again below.
		memset(c, 0, SAMPLER_ENV_HDR);
		sampler_wr16(c + SAMPLER_E_FLAGS, g_default_env[e].flags);
		c[SAMPLER_E_GAIN] = 100;
		sampler_wr16(c + SAMPLER_E_COUNT, (uint32_t)g_default_env[e].count);
	}
}

// One XI-style envelope of the header into envelope chunk `e`; at most 12
// points, which is all the header holds.
void xi_envelope_to_chunk(int mod_num, tsynth_net* net, int e, int count_at, int type_at, int sustain_at,
	int points_at)
{
	uint8_t* h = instrument(mod_num, net);
	if (!h) return;
	uint8_t saved[SAMPLER_I_VOL_TYPE + 2];   // the header may not move, but copy what we read first
	memcpy(saved, h, sizeof(saved));
	int count = saved[count_at];
	// The header holds at most SAMPLER_XI_POINTS points, so larger counts are cut to 12.
	if (count > SAMPLER_XI_POINTS) count = SAMPLER_XI_POINTS;
	uint8_t* c = (uint8_t*)tsynth_get_or_new_chunk(mod_num, SAMPLER_CHUNK_ENV + e,
		SAMPLER_ENV_HDR + 4 * (size_t)count, nullptr, 1, net);
	if (!c) return;
	memset(c, 0, SAMPLER_ENV_HDR);
	// Only the on, sustain and loop bits (7) are carried over.
	sampler_wr16(c + SAMPLER_E_FLAGS, saved[type_at] & 7u);
	c[SAMPLER_E_GAIN] = 100;
	sampler_wr16(c + SAMPLER_E_COUNT, (uint32_t)count);
	sampler_wr16(c + SAMPLER_E_SUSTAIN, saved[sustain_at]);
	sampler_wr16(c + SAMPLER_E_LOOP_START, saved[sustain_at + 1]);
	sampler_wr16(c + SAMPLER_E_LOOP_END, saved[sustain_at + 2]);
	for (int i = 0; i < count; i++) {
		const uint8_t* p = saved + points_at + 4 * i;
		sampler_wr16(c + SAMPLER_ENV_HDR + 4 * i, sampler_rd16(p));
		// XI values run from 0 to 64; multiplying by 512 maps 64 to 32768.
		sampler_wr16(c + SAMPLER_ENV_HDR + 4 * i + 2, (uint32_t)sampler_rd16(p + 2) * 512);
	}
}

// The first 12 points of envelope chunk `e` into an XI-style header envelope.
void chunk_to_xi_envelope(const uint8_t* c, uint8_t* h, int count_at, int type_at, int sustain_at, int points_at)
{
	int count = sampler_env_points(c);
	if (count > SAMPLER_XI_POINTS) count = SAMPLER_XI_POINTS;
	// Only the low byte of each 16-bit index fits in the header.
	h[type_at] = (uint8_t)(sampler_rd16(c + SAMPLER_E_FLAGS) & 7);
	h[sustain_at] = c[SAMPLER_E_SUSTAIN];
	h[sustain_at + 1] = c[SAMPLER_E_LOOP_START];
	h[sustain_at + 2] = c[SAMPLER_E_LOOP_END];
	h[count_at] = (uint8_t)count;
	for (int i = 0; i < count; i++) {
		const uint8_t* p = c + SAMPLER_ENV_HDR + 4 * i;
		sampler_wr16(h + points_at + 4 * i, sampler_rd16(p));
		// Dividing by 512 truncates, so 32767 becomes 63.
		sampler_wr16(h + points_at + 4 * i + 2, sampler_rd16(p + 2) / 512u);
	}
}

void update_sample_count(uint8_t* h, int mod_num, tsynth_net* net)
{
	// The count is the highest slot with a header, plus one, or 0 when no slot has a header.
	int n = 0;
	for (int k = SAMPLER_SLOTS - 1; k >= 0; k--)
		if (tsynth_get_chunk(mod_num, 2 * k + 1, net)) {
			n = k + 1;
			break;
		}
	sampler_wr16(h + SAMPLER_I_SAMPLES, (uint32_t)n);
}

// Grows chunk n to `size` bytes when it exists and is shorter (also when its
// data is missing).
void grow_existing(int mod_num, int n, size_t size, tsynth_net* net)
{
	// Nothing happens when the chunk info cannot be read, so this never creates a chunk.
	if (tsynth_get_chunk_info(mod_num, n, net, nullptr, nullptr, nullptr) == 0)
		tsynth_get_or_new_chunk(mod_num, n, size, nullptr, 0, net);
}

// A loaded envelope chunk made playable: a full header, a count that fits the
// chunk and is at least 1 (else the default points), indices below the count.
void validate_envelope(int mod_num, int e, tsynth_net* net)
{
	const int n = SAMPLER_CHUNK_ENV + e;
	// This makes sure at least the header exists. A count of 0 points, including a chunk that
	// holds only a header, gets the default points.
	uint8_t* c = (uint8_t*)tsynth_get_or_new_chunk(mod_num, n, SAMPLER_ENV_HDR, nullptr, 0, net);
	if (!c) return;
	int count = sampler_env_points(c);
	if (count == 0) {
		c = set_default_points(mod_num, e, net);
		if (!c) return;
		count = g_default_env[e].count;
	}
	sampler_wr16(c + SAMPLER_E_COUNT, (uint32_t)count);
	for (int at : { SAMPLER_E_SUSTAIN, SAMPLER_E_LOOP_START, SAMPLER_E_LOOP_END })
		if (sampler_rd16(c + at) >= count) sampler_wr16(c + at, (uint32_t)(count - 1));
}

// Length cut to the data and a loop outside the length cleared; the data
// chunk's flags follow the type byte.
void validate_slot(int mod_num, int k, tsynth_net* net)
{
	uint8_t* s = (uint8_t*)tsynth_get_chunk(mod_num, 2 * k + 1, net);
	const size_t data_bytes = chunk_size(mod_num, 2 * k + 2, net);
	if (!s || chunk_size(mod_num, 2 * k + 1, net) < SAMPLER_SHDR_SIZE || !data_bytes) return;
	const uint8_t type = s[SAMPLER_S_TYPE];
	const int bpv = format_bytes(type);
	// The format 0x30 plays nothing and is kept as it is.
	if (!bpv) return;   // plays nothing; kept as it is
	const int stereo = (type & SAMPLER_TYPE_STEREO) ? 1 : 0;
	uint32_t flags = 0;
	int rate = 0;
	tsynth_get_chunk_info(mod_num, 2 * k + 2, net, nullptr, &flags, &rate);
	// The low five flag bits are rebuilt from the type byte, and the rate is kept.
	tsynth_set_chunk_info(mod_num, 2 * k + 2, net, (flags & ~0x1Fu) | (uint32_t)bpv | (stereo ? 8u : 0u), rate);
	if (bpv == 4) sampler_clean_floats((uint8_t*)tsynth_get_chunk(mod_num, 2 * k + 2, net), data_bytes);
	// For example, 16-bit stereo data of 1000 bytes holds 1000 / (2 << 1) = 250 frames.
	const uint64_t frames = data_bytes / (uint64_t)(bpv << stereo);
	uint64_t len = sampler_rd32(s + SAMPLER_S_LENGTH);
	if (len > frames) {
		len = frames;
		sampler_wr32(s + SAMPLER_S_LENGTH, (uint32_t)len);
	}
	const uint64_t ls = sampler_rd32(s + SAMPLER_S_LOOP_START), ll = sampler_rd32(s + SAMPLER_S_LOOP_LEN);
	// The sum is taken in 64 bits, so a large start plus a large length cannot wrap and pass the
	// check.
	if (ls + ll > len) {
		sampler_wr32(s + SAMPLER_S_LOOP_START, 0);
		sampler_wr32(s + SAMPLER_S_LOOP_LEN, 0);
	}
}

}  // namespace

void sampler_clean_floats(uint8_t* data, uint64_t bytes)
{
	if (!data) return;
	// Each 4-byte float is copied out with memcpy, so the data needs no alignment. Non-finite
	// values become zero bytes, and magnitudes above SAMPLER_FLOAT_LIMIT are cut to it with their
	// sign kept. A trailing part shorter than 4 bytes is left as it is.
	for (uint64_t i = 0; i + 4 <= bytes; i += 4) {
		float v;
		memcpy(&v, data + i, 4);
		if (!std::isfinite(v)) {
			memset(data + i, 0, 4);
		} else if (fabsf(v) > SAMPLER_FLOAT_LIMIT) {
			v = v < 0 ? -SAMPLER_FLOAT_LIMIT : SAMPLER_FLOAT_LIMIT;
			memcpy(data + i, &v, 4);
		}
	}
}

sampler_data* sampler_get_data(int mod_num, tsynth_net* net)
{
	if (!tsynth_module_used(mod_num, net) || net->mods[mod_num].handler != tsynth_sampler) return nullptr;
	return (sampler_data*)net->mods[mod_num].data;
}

int sampler_env_points(const uint8_t* env)
{
	if (!env) return 0;
	// The size comes from omem_get_size, so env must be the start of an omem block. For example, a
	// 32-byte chunk fits 3 points, so a stored count of 5 yields 3.
	const uint64_t size = omem_get_size(env);
	if (size < SAMPLER_ENV_HDR) return 0;
	const uint64_t fit = (size - SAMPLER_ENV_HDR) / 4;
	const uint64_t count = sampler_rd16(env + SAMPLER_E_COUNT);
	return (int)(count < fit ? count : fit);
}

void sampler_refresh_envelopes(int mod_num, sampler_data* d, tsynth_net* net)
{
	if (!d) return;
	bool effect = false, pitch = false;
	for (int e = 0; e < SAMPLER_ENVS; e++) {
		const int n = SAMPLER_CHUNK_ENV + e;
		// A chunk shorter than its header is cached as null and counts as off.
		uint8_t* c = chunk_size(mod_num, n, net) >= SAMPLER_ENV_HDR ? (uint8_t*)tsynth_get_chunk(mod_num, n, net) : nullptr;
		d->env[e] = c;
		const bool on = c && (sampler_rd16(c + SAMPLER_E_FLAGS) & SAMPLER_ENV_ON);
		if (on && e >= SAMPLER_ENV_EFFECT1) effect = true;
		if (on && e == SAMPLER_ENV_PITCH) pitch = true;
	}
	d->effect_envs_on = effect ? 1 : 0;
	// The shift is 3 when Pitch or any of envelopes 3..6 is on.
	d->sub_tick_shift = (effect || pitch) ? 3 : 0;
}

void sampler_init_instrument(const char* name, int mod_num, tsynth_net* net)
{
	uint8_t* h = instrument(mod_num, net);
	if (!h) return;
	memset(h + SAMPLER_I_NAME, 0, 22);
	// The name fills up to 22 bytes; a name of 22 or more bytes leaves no terminating zero.
	if (name) strncpy((char*)h + SAMPLER_I_NAME, name, 22);
	h[SAMPLER_I_VOL_COUNT] = 0;
	h[SAMPLER_I_PAN_COUNT] = 0;
	h[SAMPLER_I_VOLUME] = 64;
	memcpy(h + SAMPLER_I_MAGIC, "PMAS", 4);
	sampler_wr32(h + SAMPLER_I_VERSION, SAMPLER_VERSION);
	reset_envelopes(mod_num, net);
	sampler_refresh_envelopes(mod_num, sampler_get_data(mod_num, net), net);
	net->change_counter++;
}

int sampler_base_pitch_of_rate(int rate)
{
	if (rate <= 0) return 11064;
	// 0.0019131891 = 16 / 8363; the cast truncates toward zero.
	const int c = 30720 - (int)(30720.0 - 3072.0 * std::log2((double)rate * 0.0019131891));
	return (7680 - c / 4) * 4;
}

void sampler_set_sample_base_pitch(int slot, int mod_num, sampler_data* d, tsynth_net* net)
{
	if (!d || slot < 0 || slot >= SAMPLER_SLOTS || !tsynth_get_chunk(mod_num, 2 * slot + 1, net)) return;
	int rate = 0;
	// When the chunk info cannot be read or holds a negative rate, rate 0 is used, which means
	// 44100 Hz.
	if (tsynth_get_chunk_info(mod_num, 2 * slot + 2, net, nullptr, nullptr, &rate) != 0) rate = 0;
	if (rate < 0) rate = 0;
	d->base_pitch[slot] = sampler_base_pitch_of_rate(rate);
	d->sample_rate[slot] = rate > 0 ? rate : SAMPLER_DEFAULT_RATE;
}

void* sampler_new_sample_slot(const char* name, int mod_num, size_t bytes, int bits, int channels, int rate,
	tsynth_net* net, int slot)
{
	sampler_data* d = sampler_get_data(mod_num, net);
	if (!d || slot < -1 || slot >= SAMPLER_SLOTS || (bits != 8 && bits != 16 && bits != 32) ||
		(channels != 1 && channels != 2) || bytes > UINT32_MAX)
		return nullptr;
	// A slot of -1 first creates the instrument chunk and its default envelopes, then uses slot 0.
	if (slot == -1) {
		if (!tsynth_new_chunk(mod_num, 0, SAMPLER_INSTR_SIZE, 0, 0, net)) return nullptr;
		sampler_init_instrument(name, mod_num, net);
		sampler_rebuild_env_tables(d, 255);
		slot = 0;
	}
	uint8_t* h = instrument(mod_num, net);
	if (!h) return nullptr;
	uint8_t* s = (uint8_t*)tsynth_new_chunk(mod_num, 2 * slot + 1, SAMPLER_SHDR_SIZE, 0, 0, net);
	if (!s) return nullptr;
	const int bpv = bits / 8;
	// The length field holds bytes for now; the loop below divides the three fields by the frame
	// size. For example, 4000 bytes of 16-bit stereo data give 1000 frames.
	sampler_wr32(s + SAMPLER_S_LENGTH, (uint32_t)bytes);
	s[SAMPLER_S_VOLUME] = 64;
	s[SAMPLER_S_PANNING] = 128;
	s[SAMPLER_S_TYPE] = (uint8_t)((bits == 16 ? 0x10 : bits == 32 ? 0x20 : 0) | (channels == 2 ? SAMPLER_TYPE_STEREO : 0));
	if (name) strncpy((char*)s + SAMPLER_S_NAME, name, 22);
	void* data = tsynth_new_chunk(mod_num, 2 * slot + 2, bytes, (uint32_t)bpv | (channels == 2 ? 8u : 0u), rate, net);
	// The header chunk is removed so that no slot keeps a header without data.
	if (!data) {
		tsynth_remove_chunk(mod_num, 2 * slot + 1, net);
		return nullptr;
	}
	sampler_set_sample_base_pitch(slot, mod_num, d, net);
	// Tuning that makes note 60 play the sample at its own rate.
	const int D = 30720 - d->base_pitch[slot];
	int rel = D / 256 - 60;
	rel = rel < -128 ? -128 : rel > 127 ? 127 : rel;
	s[SAMPLER_S_RELNOTE] = (uint8_t)(int8_t)rel;
	s[SAMPLER_S_FINETUNE] = (uint8_t)(int8_t)(((D / 2) % 128 + 128) % 128);
	const uint32_t frame = (uint32_t)(bpv * channels);
	for (int at : { SAMPLER_S_LENGTH, SAMPLER_S_LOOP_START, SAMPLER_S_LOOP_LEN })
		sampler_wr32(s + at, sampler_rd32(s + at) / frame);
	update_sample_count(h, mod_num, net);
	net->change_counter++;
	return data;
}

void sampler_xi_envelopes_to_chunks(int mod_num, tsynth_net* net)
{
	xi_envelope_to_chunk(mod_num, net, SAMPLER_ENV_VOLUME, SAMPLER_I_VOL_COUNT, SAMPLER_I_VOL_TYPE,
		SAMPLER_I_VOL_SUSTAIN, SAMPLER_I_XI_VOL);
	xi_envelope_to_chunk(mod_num, net, SAMPLER_ENV_PANNING, SAMPLER_I_PAN_COUNT, SAMPLER_I_PAN_TYPE,
		SAMPLER_I_PAN_SUSTAIN, SAMPLER_I_XI_PAN);
	sampler_refresh_envelopes(mod_num, sampler_get_data(mod_num, net), net);
	net->change_counter++;
}

void sampler_upgrade_chunks(int mod_num, sampler_data* d, tsynth_net* net)
{
	// Short chunks are grown first, so instrument() succeeds and every header can be read at full
	// size.
	grow_existing(mod_num, 0, SAMPLER_INSTR_SIZE, net);
	for (int k = 0; k < SAMPLER_SLOTS; k++) grow_existing(mod_num, 2 * k + 1, SAMPLER_SHDR_SIZE, net);
	if (uint8_t* h = instrument(mod_num, net)) {
		bool convert = false;
		if (memcmp(h + SAMPLER_I_MAGIC, "PMAS", 4) != 0) {
			// A header without "PMAS" is in the XI layout: its 96-entry map is copied, and entries
			// 96..127 repeat entry 95.
			memcpy(h + SAMPLER_I_MAP, h + SAMPLER_I_XI_MAP, 96);
			memset(h + SAMPLER_I_MAP + 96, h[SAMPLER_I_MAP + 95], 32);
			memcpy(h + SAMPLER_I_MAGIC, "PMAS", 4);
			convert = true;
		} else {
			convert = sampler_rd32(h + SAMPLER_I_VERSION) < SAMPLER_VERSION;
		}
		sampler_wr32(h + SAMPLER_I_VERSION, SAMPLER_VERSION);
		if (convert) sampler_xi_envelopes_to_chunks(mod_num, net);
	}
	// Validation follows the conversion, so converted envelope chunks are bounded as well.
	for (int e = 0; e < SAMPLER_ENVS; e++) validate_envelope(mod_num, e, net);
	for (int k = 0; k < SAMPLER_SLOTS; k++) validate_slot(mod_num, k, net);
	sampler_refresh_envelopes(mod_num, d, net);
	uint8_t* o = (uint8_t*)tsynth_get_or_new_chunk(mod_num, SAMPLER_CHUNK_OPTIONS, SAMPLER_OPTIONS, nullptr, 0, net);
	if (o)
		for (int i = 0; i < SAMPLER_OPTIONS; i++) o[i] = o[i] ? 1 : 0;
	if (d) d->options = o;
}

void sampler_save_conversion(int mod_num, sampler_data* d, tsynth_net* net)
{
	uint8_t* h = instrument(mod_num, net);
	// Only the first 96 map entries fit in the XI map.
	if (h) memcpy(h + SAMPLER_I_XI_MAP, h + SAMPLER_I_MAP, 96);
	for (int e = 0; e < SAMPLER_ENVS; e++) {
		const int n = SAMPLER_CHUNK_ENV + e;
		if (chunk_size(mod_num, n, net) < SAMPLER_ENV_HDR) continue;
		const int count = sampler_env_points((const uint8_t*)tsynth_get_chunk(mod_num, n, net));
		// Each envelope chunk is cut to exactly its counted points.
		tsynth_resize_chunk(mod_num, n, SAMPLER_ENV_HDR + 4 * (size_t)count, net);
	}
	// The cached pointers are read again after the resizes, before chunk_to_xi_envelope uses them.
	sampler_refresh_envelopes(mod_num, d, net);
	if (h && d) {
		if (d->env[SAMPLER_ENV_VOLUME])
			chunk_to_xi_envelope(d->env[SAMPLER_ENV_VOLUME], h, SAMPLER_I_VOL_COUNT, SAMPLER_I_VOL_TYPE,
				SAMPLER_I_VOL_SUSTAIN, SAMPLER_I_XI_VOL);
		if (d->env[SAMPLER_ENV_PANNING])
			chunk_to_xi_envelope(d->env[SAMPLER_ENV_PANNING], h, SAMPLER_I_PAN_COUNT, SAMPLER_I_PAN_TYPE,
				SAMPLER_I_PAN_SUSTAIN, SAMPLER_I_XI_PAN);
	}
}
