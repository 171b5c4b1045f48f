// The Sampler's chunks: a new instrument, new sample slots and their tuning,
// base pitches, envelope tables, the upgrade of older and hostile chunks at
// setup, the save conversion, and the round trip through module files.
#include "sampler_fixture.h"
#include "base/ofs.h"
#include "engine/engine.h"
#include "engine/project.h"
#include <cmath>
#include <string>

namespace {

// Lets the helpers pass plain int values such as 1000 * i to sampler_wr16, which takes a uint32_t.
void put16(uint8_t* p, int v)
{
	sampler_wr16(p, (uint32_t)v);
}

// An envelope chunk with `n` points (tick 4i, value 1000i).
void make_env(tsynth_net* net, int mod, int e, int n, uint16_t flags = SAMPLER_ENV_ON)
{
	// Each point takes 4 bytes after the header: a 16-bit tick, then a 16-bit value. With the
	// 20-byte header the tests check, 20 points make a 100-byte chunk.
	uint8_t* c = (uint8_t*)tsynth_new_chunk(mod, SAMPLER_CHUNK_ENV + e, SAMPLER_ENV_HDR + 4 * (size_t)n, 0, 0, net);
	// A failed ASSERT here returns only from make_env, not from the test that called it.
	ASSERT_NE(c, nullptr);
	put16(c + SAMPLER_E_FLAGS, flags);
	// Gain 100 is the same gain the default envelopes carry, so only the points differ from a
	// default chunk.
	c[SAMPLER_E_GAIN] = 100;
	put16(c + SAMPLER_E_COUNT, n);
	for (int i = 0; i < n; i++) {
		// For example, point 11 sits at tick 44 with value 11000, which SaveConversion reads back
		// after its XI scaling.
		put16(c + SAMPLER_ENV_HDR + 4 * i, 4 * i);
		put16(c + SAMPLER_ENV_HDR + 4 * i + 2, 1000 * i);
	}
}

}  // namespace

TEST(SamplerBasePitch, FromRate)
{
	// A rate of 0 or below gives the same pitch as 44100. Doubling 8363 to 16726 lowers the pitch
	// by 18432 - 15360 = 3072, so 256 units make a semitone and a higher rate gives a lower pitch.
	const struct { int rate, pitch; } cases[] = {
		{ 8363, 18432 }, { 44100, 11064 }, { 22050, 14136 }, { 0, 11064 }, { -5, 11064 }, { 16726, 15360 },
	};
	// The rate goes into the failure message so a failing case can be told apart.
	for (auto& c : cases) EXPECT_EQ(sampler_base_pitch_of_rate(c.rate), c.pitch) << c.rate;
	// An octave of rate is 12 semitones of pitch, up to the truncation.
	EXPECT_NEAR(sampler_base_pitch_of_rate(22050) - sampler_base_pitch_of_rate(44100), 3072, 4);
}

using SamplerChunks = SamplerFixture;

TEST_F(SamplerChunks, NewInstrumentAndDefaultEnvelopes)
{
	const uint8_t* h = chunk(0);
	// The instrument header in chunk 0 must have exactly the instrument size.
	ASSERT_EQ(chunk_bytes(0), (size_t)SAMPLER_INSTR_SIZE);
	EXPECT_EQ(memcmp(h + SAMPLER_I_MAGIC, "PMAS", 4), 0);
	// Version 5 is the version every upgrade path below ends on.
	EXPECT_EQ(sampler_rd32(h + SAMPLER_I_VERSION), 5u);
	EXPECT_EQ(h[SAMPLER_I_VOLUME], 64);
	EXPECT_EQ(sampler_rd16(h + SAMPLER_I_SAMPLES), 0);
	ASSERT_EQ(chunk_bytes(SAMPLER_CHUNK_OPTIONS), (size_t)SAMPLER_OPTIONS);
	// The options pointer is compared with the chunk data itself, so d reads the options chunk in
	// place.
	EXPECT_EQ(d->options, chunk(SAMPLER_CHUNK_OPTIONS));

	// Default point counts, one per envelope; each chunk is 20 header bytes plus 4 bytes per
	// point.
	const int points[SAMPLER_ENVS] = { 3, 4, 2, 2, 2, 2, 2 };
	for (int e = 0; e < SAMPLER_ENVS; e++) {
		EXPECT_EQ(chunk_bytes(SAMPLER_CHUNK_ENV + e), (size_t)(20 + 4 * points[e])) << e;
		EXPECT_EQ(d->env[e], chunk(SAMPLER_CHUNK_ENV + e));
		EXPECT_EQ(chunk(SAMPLER_CHUNK_ENV + e)[SAMPLER_E_GAIN], 100);
		ASSERT_NE(d->env_table[e], nullptr) << e;
	}
	EXPECT_EQ(sampler_rd16(d->env[0]), SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN);
	EXPECT_EQ(d->sub_tick_shift, 0);
	EXPECT_EQ(d->effect_envs_on, 0);

	// Volume: (0, 32768), (8, 0), (32, 0); the tail after tick 32 holds 0.
	const uint16_t* t = d->env_table[SAMPLER_ENV_VOLUME];
	// The table is linear between points: at tick 4, halfway from 32768 down to 0 over 8 ticks, it
	// gives 16384.
	EXPECT_EQ(t[0], 32768);
	EXPECT_EQ(t[4], 16384);
	EXPECT_EQ(t[8], 0);
	// The table holds one 16-bit entry per tick up to the last point (32), plus 64 tail entries:
	// (32 + 64) * 2 = 192 bytes.
	EXPECT_EQ(omem_get_size(t), (32u + 64u) * 2u);
	EXPECT_EQ(t[32 + 63], 0);
	// Panning rises from 8192 at tick 64 to 24576 at 128, then holds 16384 after 180.
	const uint16_t* pan = d->env_table[SAMPLER_ENV_PANNING];
	// Halfway between 8192 at tick 64 and 24576 at tick 128: 8192 + 16384 * 32 / 64 = 16384.
	EXPECT_EQ(pan[96], 16384);
	// This is the last entry of the 64-entry tail after the final point at tick 180.
	EXPECT_EQ(pan[180 + 63], 16384);
}

TEST_F(SamplerChunks, EnvelopeTableShapes)
{
	// One point at tick 0 fills the table with its value.
	make_env(net, mod, SAMPLER_ENV_PITCH, 1);
	// This overwrites the value of point 0 in the one-point pitch chunk that was just made.
	put16(chunk(SAMPLER_CHUNK_ENV + 2) + SAMPLER_ENV_HDR + 2, 12345);
	// Points going backwards end the envelope: the tail holds the last point before them.
	make_env(net, mod, SAMPLER_ENV_EFFECT1, 4);
	uint8_t* c = chunk(SAMPLER_CHUNK_ENV + 3);
	// HDR + 8 is the tick of point 2, which now falls before point 1's tick 4.
	put16(c + SAMPLER_ENV_HDR + 8, 2);   // point 2 at tick 2 < tick 4 of point 1
	// Refreshing reads the changed chunks into d. Switching on an effect envelope is what the test
	// sees turn effect_envs_on to 1 and sub_tick_shift to 3.
	sampler_refresh_envelopes(mod, d, net);
	EXPECT_EQ(d->sub_tick_shift, 3);
	EXPECT_EQ(d->effect_envs_on, 1);
	// Each bit picks one envelope index, so only these two tables are rebuilt.
	sampler_rebuild_env_tables(d, (1 << SAMPLER_ENV_PITCH) | (1 << SAMPLER_ENV_EFFECT1));
	const uint16_t* p = d->env_table[SAMPLER_ENV_PITCH];
	EXPECT_EQ(p[0], 12345);
	EXPECT_EQ(p[1], 12345);
	EXPECT_EQ(p[63], 12345);
	const uint16_t* e = d->env_table[SAMPLER_ENV_EFFECT1];
	// Point 0 is (0, 0) and point 1 is (4, 1000), so tick 2 interpolates to 500.
	EXPECT_EQ(e[2], 500);     // 0 -> 1000 over 4 ticks
	EXPECT_EQ(e[4], 1000);
	EXPECT_EQ(e[5], 1000);
	// Point 3 was at tick 12 with 3000, but the table stops at point 1 and holds 1000.
	EXPECT_EQ(e[12], 1000);   // where point 3 would have been
}

TEST_F(SamplerChunks, NewSampleSlots)
{
	// Slot s uses header chunk 2s + 1 and data chunk 2s + 2, so slot 3 lands in chunks 7 and 8.
	void* data = sampler_new_sample_slot("stereo", mod, 4000, 16, 2, 44100, net, 3);
	ASSERT_NE(data, nullptr);
	const uint8_t* s = chunk(7);
	ASSERT_EQ(chunk_bytes(7), (size_t)SAMPLER_SHDR_SIZE);
	// The length counts frames: 4000 bytes / (2 bytes * 2 channels) = 1000.
	EXPECT_EQ(sampler_rd32(s + SAMPLER_S_LENGTH), 1000u);
	// Compare the type with 0 for the 8-bit mono slot made below.
	EXPECT_EQ(s[SAMPLER_S_TYPE], 0x50);
	EXPECT_EQ(s[SAMPLER_S_VOLUME], 64);
	EXPECT_EQ(s[SAMPLER_S_PANNING], 128);
	EXPECT_EQ((int8_t)s[SAMPLER_S_RELNOTE], 16);
	EXPECT_EQ((int8_t)s[SAMPLER_S_FINETUNE], 100);
	EXPECT_EQ(chunk_bytes(8), 4000u);
	// The data chunk flags follow the format: 10 here, and 1 for the 8-bit mono slot below.
	EXPECT_EQ(chunk_flags(8), 10u);
	// The base pitch matches sampler_base_pitch_of_rate(44100).
	EXPECT_EQ(d->base_pitch[3], 11064);
	EXPECT_EQ(d->sample_rate[3], 44100);
	// The count becomes the highest slot plus one, so slots 0 to 2 are counted even though they
	// are empty.
	EXPECT_EQ(sampler_rd16(chunk(0) + SAMPLER_I_SAMPLES), 4);

	// Slot -1: a new instrument named after the sample, in slot 0.
	ASSERT_NE(sampler_new_sample_slot("fresh", mod, 10, 8, 1, 8363, net, -1), nullptr);
	// A slot of -1 resets the instrument, names it after the sample and fills slot 0.
	EXPECT_STREQ((const char*)chunk(0) + SAMPLER_I_NAME, "fresh");
	EXPECT_EQ(chunk(1)[SAMPLER_S_TYPE], 0);
	EXPECT_EQ(sampler_rd32(chunk(1) + SAMPLER_S_LENGTH), 10u);
	EXPECT_EQ(chunk_flags(2), 1u);
	EXPECT_EQ(d->base_pitch[0], 18432);
	// The reset does not lower the count, because slot 3's chunks are still there.
	EXPECT_EQ(sampler_rd16(chunk(0) + SAMPLER_I_SAMPLES), 4);   // slot 3 still exists

	// Bad arguments make nothing.
	EXPECT_EQ(sampler_new_sample_slot("x", mod, 8, 24, 1, 44100, net, 5), nullptr);
	EXPECT_EQ(sampler_new_sample_slot("x", mod, 8, 16, 3, 44100, net, 5), nullptr);
	EXPECT_EQ(sampler_new_sample_slot("x", mod, 8, 16, 1, 44100, net, 128), nullptr);
	// Chunk 11 is slot 5's header; none of the rejected calls left it behind.
	EXPECT_EQ(tsynth_get_chunk(mod, 11, net), nullptr);
}

TEST_F(SamplerChunks, UpgradeWithoutMagic)
{
	uint8_t* h = chunk(0);
	// Clearing the 8 bytes of magic and version makes setup treat the header as an old XI-style
	// one.
	memset(h + SAMPLER_I_MAGIC, 0, 8);
	// The old map has 96 entries. After the upgrade, notes 96 to 127 copy the last one, 95 % 7 =
	// 4.
	for (int i = 0; i < 96; i++) h[SAMPLER_I_XI_MAP + i] = (uint8_t)(i % 7);
	h[SAMPLER_I_VOL_COUNT] = 2;
	h[SAMPLER_I_VOL_TYPE] = 3;
	h[SAMPLER_I_VOL_SUSTAIN] = 1;
	// XI volume points are (tick, value) pairs on a 0 to 64 scale. Here they are (0, 64) and (10,
	// 32), which convert to 32768 and 16384, a factor of 512.
	put16(h + SAMPLER_I_XI_VOL, 0);
	put16(h + SAMPLER_I_XI_VOL + 2, 64);
	put16(h + SAMPLER_I_XI_VOL + 4, 10);
	put16(h + SAMPLER_I_XI_VOL + 6, 32);
	h[SAMPLER_I_PAN_COUNT] = 0;   // no panning points: the default shape, switched off
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);

	h = chunk(0);
	EXPECT_EQ(memcmp(h + SAMPLER_I_MAGIC, "PMAS", 4), 0);
	EXPECT_EQ(sampler_rd32(h + SAMPLER_I_VERSION), 5u);
	for (int i = 0; i < 96; i++) EXPECT_EQ(h[SAMPLER_I_MAP + i], i % 7);
	for (int i = 96; i < 128; i++) EXPECT_EQ(h[SAMPLER_I_MAP + i], 95 % 7) << i;
	const uint8_t* v = chunk(SAMPLER_CHUNK_ENV);
	// Two converted points make 20 + 2 * 4 = 28 bytes.
	ASSERT_EQ(chunk_bytes(SAMPLER_CHUNK_ENV), 28u);
	EXPECT_EQ(sampler_rd16(v + SAMPLER_E_FLAGS), 3);
	EXPECT_EQ(sampler_rd16(v + SAMPLER_E_SUSTAIN), 1);
	EXPECT_EQ(sampler_rd16(v + SAMPLER_ENV_HDR + 2), 32768);
	EXPECT_EQ(sampler_rd16(v + SAMPLER_ENV_HDR + 6), 16384);
	EXPECT_EQ(d->env_table[0][10], 16384);
	const uint8_t* p = chunk(SAMPLER_CHUNK_ENV + 1);
	EXPECT_EQ(sampler_rd16(p + SAMPLER_E_FLAGS), 0);
	// An empty XI panning list gives the 4-point default shape, with its flags left at 0.
	EXPECT_EQ(sampler_rd16(p + SAMPLER_E_COUNT), 4);
}

TEST_F(SamplerChunks, UpgradeByVersion)
{
	// Only a version older than 5 converts the XI points (1 point). Versions 5 and 7 keep the
	// 3-point default, yet each case ends at version 5.
	const struct { uint32_t version; bool converts; } cases[] = { { 7, false }, { 5, false }, { 3, true } };
	for (auto& c : cases) {
		open();
		uint8_t* h = chunk(0);
		sampler_wr32(h + SAMPLER_I_VERSION, c.version);
		h[SAMPLER_I_VOL_COUNT] = 1;
		put16(h + SAMPLER_I_XI_VOL + 2, 1);
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		EXPECT_EQ(sampler_rd32(chunk(0) + SAMPLER_I_VERSION), 5u) << c.version;
		EXPECT_EQ(sampler_rd16(chunk(SAMPLER_CHUNK_ENV) + SAMPLER_E_COUNT), c.converts ? 1 : 3) << c.version;
	}
}

TEST_F(SamplerChunks, SetupFixesDataFlagsAndBoundsSlots)
{
	slot16(0, 100, 22050, [](int i) { return i; });
	slot16(1, 100, 22050, [](int i) { return i; });
	slot16(2, 100, 22050, [](int i) { return i; });
	// Setup rewrites these flags to 0x42: it corrects the low format bits and keeps the 0x40 bit.
	tsynth_set_chunk_info(mod, 2, net, 0x41, 22050);   // wrong format bits, a foreign high bit
	uint8_t* s1 = chunk(3);
	// The length is cut back to the slot's 100 frames. A loop reaching 90 + 20 = 110 is past the
	// end, so it is cleared to 0 and 0.
	sampler_wr32(s1 + SAMPLER_S_LENGTH, 5000);
	sampler_wr32(s1 + SAMPLER_S_LOOP_START, 90);
	sampler_wr32(s1 + SAMPLER_S_LOOP_LEN, 20);
	s1[SAMPLER_S_TYPE] |= 1;
	uint8_t* s2 = chunk(5);
	// An unknown format has its length left alone, as checked below.
	s2[SAMPLER_S_TYPE] = 0x30;   // a format that does not exist
	sampler_wr32(s2 + SAMPLER_S_LENGTH, 5000);
	// Float samples as a project file may hold them: NaN and infinities.
	float* fl = (float*)sampler_new_sample_slot("f", mod, 6 * sizeof(float), 32, 2, 44100, net, 3);
	ASSERT_NE(fl, nullptr);
	const float given[6] = { 0.5f, NAN, INFINITY, -INFINITY, -0.25f, -NAN };
	memcpy(fl, given, sizeof(given));
	tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
	const float* cleaned = (const float*)tsynth_get_chunk(mod, 8, net);
	ASSERT_NE(cleaned, nullptr);
	// Setup replaces each NaN or infinity with 0 and keeps finite values.
	const float expected[6] = { 0.5f, 0, 0, 0, -0.25f, 0 };
	for (int i = 0; i < 6; i++) EXPECT_EQ(cleaned[i], expected[i]) << i;

	EXPECT_EQ(chunk_flags(2), 0x42u);
	s1 = chunk(3);
	EXPECT_EQ(sampler_rd32(s1 + SAMPLER_S_LENGTH), 100u);
	EXPECT_EQ(sampler_rd32(s1 + SAMPLER_S_LOOP_START), 0u);
	EXPECT_EQ(sampler_rd32(s1 + SAMPLER_S_LOOP_LEN), 0u);
	EXPECT_EQ(sampler_rd32(chunk(5) + SAMPLER_S_LENGTH), 5000u);   // kept, never played
	EXPECT_EQ(chunk_bytes(6), 200u);
	// Setup derives slot 1's base pitch from its 22050 rate: 14136.
	EXPECT_EQ(d->base_pitch[1], 14136);
	EXPECT_EQ(d->sample_rate[1], 22050);
}

TEST_F(SamplerChunks, SaveConversion)
{
	// With 20 points, the list runs past the 12 points the XI header can hold.
	make_env(net, mod, SAMPLER_ENV_VOLUME, 20, SAMPLER_ENV_ON | SAMPLER_ENV_LOOP);
	uint8_t* v = chunk(SAMPLER_CHUNK_ENV);
	put16(v + SAMPLER_E_SUSTAIN, 3);
	put16(v + SAMPLER_E_LOOP_START, 4);
	put16(v + SAMPLER_E_LOOP_END, 15);
	// A panning chunk longer than its points: cut to size at the save.
	tsynth_resize_chunk(mod, SAMPLER_CHUNK_ENV + 1, 20 + 4 * 4 + 10, net);
	chunk(0)[SAMPLER_I_MAP + 5] = 9;
	chunk(0)[SAMPLER_I_MAP + 100] = 8;
	tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);

	const uint8_t* h = chunk(0);
	// Only the first 12 points are copied into the header, and the ON and LOOP flags become type
	// 5.
	EXPECT_EQ(h[SAMPLER_I_VOL_COUNT], 12);
	EXPECT_EQ(h[SAMPLER_I_VOL_TYPE], 5);
	EXPECT_EQ(h[SAMPLER_I_VOL_SUSTAIN], 3);
	EXPECT_EQ(h[SAMPLER_I_VOL_SUSTAIN + 1], 4);
	EXPECT_EQ(h[SAMPLER_I_VOL_SUSTAIN + 2], 15);
	EXPECT_EQ(sampler_rd16(h + SAMPLER_I_XI_VOL + 4 * 11), 44);
	// The value 11000 of point 11 is divided by 512, the inverse of the upgrade scale, and
	// truncates to 21.
	EXPECT_EQ(sampler_rd16(h + SAMPLER_I_XI_VOL + 4 * 11 + 2), 11000 / 512);
	EXPECT_EQ(h[SAMPLER_I_PAN_COUNT], 4);
	// Point 3 of the default panning shape is at tick 180.
	EXPECT_EQ(sampler_rd16(h + SAMPLER_I_XI_PAN + 4 * 3), 180);   // not overwritten by volume points
	// The new map is copied back into the XI map.
	EXPECT_EQ(h[SAMPLER_I_XI_MAP + 5], 9);
	// The envelope chunk itself keeps all 20 points. The panning chunk is trimmed from 46 to 20 +
	// 4 * 4 = 36 bytes.
	EXPECT_EQ(sampler_rd16(chunk(SAMPLER_CHUNK_ENV) + SAMPLER_E_COUNT), 20);
	EXPECT_EQ(chunk_bytes(SAMPLER_CHUNK_ENV), 100u);
	EXPECT_EQ(chunk_bytes(SAMPLER_CHUNK_ENV + 1), 36u);
	// After the resize, d->env[1] must point at the chunk's current data.
	EXPECT_EQ(d->env[1], chunk(SAMPLER_CHUNK_ENV + 1));
}

// Chunks no editor would write: every field the playback reads must be bounded
// at setup, and notes and the reader must stay inside the data afterwards.
TEST_F(SamplerChunks, HostileChunksPlaySafely)
{
	const int cases = 8;
	for (int c = 0; c < cases; c++) {
		open();
		slot16(0, 64, 44100, [](int i) { return i * 100; });
		uint8_t* h = chunk(0);
		// The map sends notes to slots up to 254 and the count claims 300 slots, while only slot 0
		// has data.
		for (int i = 0; i < 128; i++) h[SAMPLER_I_MAP + i] = (uint8_t)(i * 2);   // also past the samples
		sampler_wr16(h + SAMPLER_I_SAMPLES, 300);
		switch (c) {
		case 0: put16(chunk(SAMPLER_CHUNK_ENV) + SAMPLER_E_COUNT, 60000); break;   // count past the chunk
		case 1:   // loop past the data, ping-pong
			sampler_wr32(chunk(1) + SAMPLER_S_LOOP_START, 60);
			// Start plus length wraps in 32 bits: 60 + 0xFFFFFFF0 = 44.
			sampler_wr32(chunk(1) + SAMPLER_S_LOOP_LEN, 0xFFFFFFF0u);
			chunk(1)[SAMPLER_S_TYPE] |= 2;
			break;
		case 2: chunk(1)[SAMPLER_S_TYPE] |= 1; break;   // loop of length 0
		case 3: chunk(1)[SAMPLER_S_TYPE] = 0x30; break;
		case 4:   // 1-byte chunks everywhere
			// The header, slot 0, the options and chunks 258 to 266 are each replaced by a single
			// byte.
			for (int n : { 0, 1, 2, SAMPLER_CHUNK_OPTIONS, 258, 259, 260, 261, 262, 263, 264, 266 })
				tsynth_new_chunk(mod, n, 1, 0, 0, net);
			break;
		case 5:   // point indices and XI counts out of range, an old header
			put16(chunk(SAMPLER_CHUNK_ENV) + SAMPLER_E_SUSTAIN, 999);
			put16(chunk(SAMPLER_CHUNK_ENV) + SAMPLER_E_LOOP_END, 65535);
			chunk(0)[SAMPLER_I_VOL_COUNT] = 255;
			chunk(0)[SAMPLER_I_PAN_COUNT] = 200;
			sampler_wr32(chunk(0) + SAMPLER_I_VERSION, 1);
			break;
		case 6:   // header length past the data, data chunk with no data, 0-byte chunks
			sampler_wr32(chunk(1) + SAMPLER_S_LENGTH, 0xFFFFFFFFu);
			// Chunk 3 is slot 1's header, now empty.
			tsynth_new_chunk(mod, 3, 0, 0, 0, net);
			tsynth_new_chunk(mod, 258, 0, 0, 0, net);
			break;
		case 7:   // stereo bit on data of an odd number of values, a huge rate
			chunk(1)[SAMPLER_S_TYPE] |= SAMPLER_TYPE_STEREO | 3;
			sampler_wr32(chunk(1) + SAMPLER_S_LOOP_LEN, 3);
			// 127 bytes leave a half-written 16-bit value and give an odd number of whole values.
			tsynth_resize_chunk(mod, 2, 127, net);
			tsynth_set_chunk_info(mod, 2, net, 2, 0x7FFFFFFF);
			break;
		}
		tsynth_do_command(mod, TSYNTH_CMD_SETUP_FINISHED, net);
		// After setup every envelope must exist and have at least one point. Its stored count must
		// agree with sampler_env_points, and its sustain and loop-end indices must fall below that
		// count.
		for (int e = 0; e < SAMPLER_ENVS; e++) {
			ASSERT_NE(d->env[e], nullptr) << c;
			const int n = sampler_rd16(d->env[e] + SAMPLER_E_COUNT);
			EXPECT_GE(n, 1) << c;
			EXPECT_EQ(sampler_env_points(d->env[e]), n) << c;
			EXPECT_LT(sampler_rd16(d->env[e] + SAMPLER_E_SUSTAIN), n) << c;
			EXPECT_LT(sampler_rd16(d->env[e] + SAMPLER_E_LOOP_END), n) << c;
		}
		// The options chunk must be back at full size even after case 4 shrank it.
		ASSERT_GE(chunk_bytes(SAMPLER_CHUNK_OPTIONS), (size_t)SAMPLER_OPTIONS);
		for (int id = 0; id < 40; id++) {
			// Pitches fall from 30720 for id 0 to -48216 for id 39, and each note is also given
			// the largest relative sample offset.
			event(TSYNTH_CMD_NOTE_ON, id, 256 * (120 - id * 4) - 1000 * id, id * 4);
			ctl_event(TSYNTH_CMD_SET_GLOBAL_CTL, 0, 120, 1);
			value_event(TSYNTH_CMD_SAMPLE_OFFSET_REL, id, 0x7FFFFFFF);
		}
		float l[300], r[300];
		float* out[2] = { l, r };
		for (auto& v : d->voices) {
			if (!(v.flags & SAMPLER_V_PLAYING)) continue;
			sampler_voice_set_step(&v, d, &net->mods[mod]);
			// A voice's header and data chunks come from its slot number in the same 2s + 1 and 2s
			// + 2 way.
			const uint8_t* s = (const uint8_t*)tsynth_get_chunk(mod, 2 * v.sample + 1, net);
			const void* data = tsynth_get_chunk(mod, 2 * v.sample + 2, net);
			size_t bytes = 0;
			tsynth_get_chunk_info(mod, 2 * v.sample + 2, net, &bytes, nullptr, nullptr);
			// Voices whose header is missing or shorter than a sample header are not rendered.
			if (!s || chunk_bytes(2 * v.sample + 1) < SAMPLER_SHDR_SIZE) continue;
			// Each of the three interpolation modes renders the same voice, and the playing flag
			// is set again before each one.
			for (int interp = 0; interp < 3; interp++) {
				v.flags |= SAMPLER_V_PLAYING;
				// A missing data chunk is passed with a size of 0.
				int got = sampler_render_voice_samples(&v, s, data, data ? bytes : 0, interp, out, 300);
				EXPECT_LE(got, 300);
				for (int i = 0; i < got; i++) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << c;
			}
		}
		event(TSYNTH_CMD_ALL_NOTES_OFF, 0);
		// The save conversion and the step after it must also cope with what setup left.
		tsynth_do_command(mod, TSYNTH_CMD_BEFORE_SAVE, net);
		tsynth_do_command(mod, TSYNTH_CMD_AFTER_SAVE, net);
	}
}

// Module files: save -> load -> save gives the same bytes, with the instrument,
// options and a saved hosted effect (chunk 266, kept as it is).
TEST(SamplerModuleFile, RoundTrip)
{
	framework_scope fw;
	// The sampler must be module type 9.
	ASSERT_EQ(kalder_module_types[9], tsynth_sampler);
	auto save = [](kalder_engine* e, int m) {
		void* block = omem_new(16, "test");
		int fd = ofs_open_in_memory(block, 16);
		EXPECT_EQ(kalder_save_module_to_fd(m, fd, 0, e, nullptr), 0);
		// The write position after saving gives the saved length.
		int64_t len = ofs_tell(fd);
		// The bytes are taken through ofs_get_data rather than the 16-byte block the file was
		// opened on.
		block = ofs_get_data(fd);
		std::string out((const char*)block, (size_t)len);
		ofs_close(fd);
		omem_free(block);
		return out;
	};
	auto load = [](kalder_engine* e, const std::string& bytes) {
		void* b = omem_new(bytes.size() + 1, "test");
		memcpy(b, bytes.data(), bytes.size());
		int fd = ofs_open_in_memory(b, bytes.size());
		// The module is loaded as a new module, and its number is returned.
		int r = kalder_load_module_from_fd(-1, 0, 0, 0, fd, 0, e);
		ofs_close(fd);
		omem_free(b);
		return r;
	};
	const uint32_t flags = KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_VISUAL |
		KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_NO_MOD_BUFFERS;
	kalder_engine a, b;
	kalder_engine_init(flags, 44100, nullptr, nullptr, nullptr, nullptr, &a);
	kalder_engine_init(flags, 44100, nullptr, nullptr, nullptr, nullptr, &b);
	int m = tsynth_add_module(-1, tsynth_sampler, "Smp", 0, 0, 0, 0, a.bpm, a.speed, a.net);
	ASSERT_GT(m, 0);
	tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, a.net);
	// 200 bytes of 16-bit stereo hold 100 values in slot 2, whose data is chunk 6.
	int16_t* p = (int16_t*)sampler_new_sample_slot("wave", m, 200, 16, 2, 22050, a.net, 2);
	ASSERT_NE(p, nullptr);
	// The values run from -15000 up to 14700, in steps of 300.
	for (int i = 0; i < 100; i++) p[i] = (int16_t)(i * 300 - 15000);
	make_env(a.net, m, SAMPLER_ENV_VOLUME, 20);
	uint8_t* h = (uint8_t*)tsynth_get_chunk(m, 0, a.net);
	// Note 70 now plays slot 2.
	h[SAMPLER_I_MAP + 70] = 2;
	// The 33 bytes of 0x5A must come back unchanged, as the size check at the end confirms.
	memset(tsynth_new_chunk(m, SAMPLER_CHUNK_EFFECT, 33, 0, 0, a.net), 0x5A, 33);
	tsynth_set_ctl(m, 4, 16, a.net);
	tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, a.net);
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SET_GLOBAL_CTL;
	ev.ctl_num = 121;   // "Ignore velocity for volume"
	ev.ctl_val = 1;
	// This option is stored through the event and must survive the load, as checked below.
	ASSERT_EQ(tsynth_handle_event(m, &ev, a.net), 1);

	const std::string first = save(&a, m);
	// Saving leaves the hosted effect chunk in place.
	EXPECT_NE(tsynth_get_chunk(m, SAMPLER_CHUNK_EFFECT, a.net), nullptr);
	int n = load(&b, first);
	ASSERT_GT(n, 0);
	EXPECT_EQ(b.net->mods[n].handler, tsynth_sampler);
	const std::string second = save(&b, n);
	// A loaded module must save back to the same bytes.
	EXPECT_EQ(first, second);

	sampler_data* db = sampler_get_data(n, b.net);
	ASSERT_NE(db, nullptr);
	EXPECT_EQ(db->options[SAMPLER_OPT_NO_VELOCITY], 1);
	// After loading, the base pitch is rebuilt from the stored 22050 rate.
	EXPECT_EQ(db->base_pitch[2], 14136);
	EXPECT_EQ(sampler_rd16(db->env[0] + SAMPLER_E_COUNT), 20);
	const int16_t* q = (const int16_t*)tsynth_get_chunk(n, 6, b.net);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(q[99], 99 * 300 - 15000);
	size_t fx = 0;
	// The effect chunk is still there after the load, at its full 33 bytes.
	ASSERT_EQ(tsynth_get_chunk_info(n, SAMPLER_CHUNK_EFFECT, b.net, &fx, nullptr, nullptr), 0);
	EXPECT_EQ(fx, 33u);
	kalder_engine_close(&a);
	kalder_engine_close(&b);
}
