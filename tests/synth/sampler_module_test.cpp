// The Sampler module's handler: identity and controllers, option switches,
// voice choice and tuning at note-on, release, stealing, offsets and the
// other note commands.
#include "sampler_fixture.h"
#include <algorithm>
#include <cmath>
#include "engine/engine.h"

using SamplerModule = SamplerFixture;

TEST_F(SamplerModule, IdentityAndControllers)
{
	tsynth_event ev{};
	ev.command = TSYNTH_CMD_GET_FLAGS;
	EXPECT_EQ(tsynth_sampler(-1, &ev, nullptr), 0x8418);
	ev.command = TSYNTH_CMD_GET_NAME;
	EXPECT_STREQ((const char*)(intptr_t)tsynth_sampler(-1, &ev, nullptr), "Sampler");
	ev.command = TSYNTH_CMD_GET_COLOR;
	EXPECT_STREQ((const char*)(intptr_t)tsynth_sampler(-1, &ev, nullptr), "#FF9000");
	ev.command = TSYNTH_CMD_GET_DATA_SIZE;
	EXPECT_EQ(tsynth_sampler(-1, &ev, nullptr), (int64_t)sizeof(sampler_data));
	EXPECT_EQ(kalder_module_types[9], tsynth_sampler);

	const struct { const char* name; int min, max, def; } ctls[] = {
		{ "Volume", 0, 512, 256 }, { "Panning", 0, 256, 128 }, { "Sample interpolation", 0, 2, 2 },
		{ "Envelope interpolation", 0, 1, 1 }, { "Polyphony", 1, 32, 8 }, { "Rec threshold", 0, 10000, 4 },
	};
	ASSERT_EQ(net->mods[mod].ctls_num, 6u);
	for (int i = 0; i < 6; i++) {
		const tsynth_ctl& c = net->mods[mod].ctls[i];
		EXPECT_STREQ(c.name, ctls[i].name);
		EXPECT_EQ(c.min, ctls[i].min);
		EXPECT_EQ(c.max, ctls[i].max);
		EXPECT_EQ(*c.val, ctls[i].def);
	}
	EXPECT_EQ(&d->volume, net->mods[mod].ctls[0].val);
	EXPECT_EQ(&d->rec_threshold, net->mods[mod].ctls[5].val);
	EXPECT_EQ(net->mods[mod].ctls[1].show_offset, -128);
	EXPECT_EQ(net->mods[mod].ctls[5].show_flags, 2u);
	EXPECT_EQ(d->declick_len, 32);
	EXPECT_EQ(d->tick_length, 225792);   // the network's tempo arrived with the module
	EXPECT_EQ(d->silent, 1);
	for (auto& v : d->voices) EXPECT_EQ(v.id, -1);
}

TEST_F(SamplerModule, HiddenControllersSwitchOptions)
{
	for (int ctl = 120; ctl <= 126; ctl++) {
		EXPECT_EQ(ctl_event(TSYNTH_CMD_SET_GLOBAL_CTL, 0, ctl, 5), 1) << ctl;
		EXPECT_EQ(chunk(SAMPLER_CHUNK_OPTIONS)[126 - ctl], 1) << ctl;
	}
	EXPECT_EQ(ctl_event(TSYNTH_CMD_SET_GLOBAL_CTL, 0, 124, 0), 1);
	EXPECT_EQ(chunk(SAMPLER_CHUNK_OPTIONS)[2], 0);
	// A real controller is the network's to store.
	EXPECT_EQ(ctl_event(TSYNTH_CMD_SET_GLOBAL_CTL, 0, 0, 16384), 0);
	EXPECT_EQ(d->volume, 256);
	// PLAY and STOP follow their options.
	EXPECT_EQ(event(TSYNTH_CMD_PLAY, 0), 1);
	EXPECT_EQ(d->rec_play_started, 1);
	EXPECT_EQ(event(TSYNTH_CMD_STOP, 0), 1);
	EXPECT_EQ(d->rec_stop_received, 1);
}

TEST_F(SamplerModule, NoteMapAndTuning)
{
	// Pitch 15296 with note 60 picks map[60] under both version rules.
	for (int version : { 0x01070000, 0x02010002 }) {
		open(version);
		slot16(0, 100, 44100, [](int) { return 0; });
		slot16(1, 100, 44100, [](int) { return 0; });
		chunk(0)[SAMPLER_I_MAP + 60] = 1;
		ASSERT_EQ(event(TSYNTH_CMD_NOTE_ON, 1, 15296, 60), 1) << version;
		sampler_voice* v = voice_with_id(1);
		ASSERT_NE(v, nullptr);
		EXPECT_EQ(v->sample, 1) << version;
		EXPECT_EQ(v->note, 60) << version;
		// The old rule takes the note and the pitch's quarter semitone apart; both come to the same pitch.
		EXPECT_EQ(v->note_pitch, 11000) << version;
		EXPECT_EQ(v->pitch_offset, v->note_pitch - 15296);
	}
	// Above note 127 the map entry of 127 plays; below 0 that of 0.
	chunk(0)[SAMPLER_I_MAP + 127] = 1;
	ASSERT_EQ(event(TSYNTH_CMD_NOTE_ON, 2, -20000, 0), 1);
	EXPECT_EQ(voice_with_id(2)->sample, 1);
	EXPECT_EQ(voice_with_id(2)->note, 127);
	ASSERT_EQ(event(TSYNTH_CMD_NOTE_ON, 3, 40000, 0), 1);
	EXPECT_EQ(voice_with_id(3)->note, 0);

	// Tuning by arithmetic shifts: finetune -3 counts as -2 quarter units.
	open();
	slot16(0, 100, 44100, [](int) { return 0; });
	uint8_t* s = chunk(1);
	s[SAMPLER_S_RELNOTE] = (uint8_t)(int8_t)-2;
	s[SAMPLER_S_FINETUNE] = (uint8_t)(int8_t)-3;
	chunk(0)[SAMPLER_I_RELNOTE] = 1;
	chunk(0)[SAMPLER_I_FINETUNE] = (uint8_t)(int8_t)-1;
	ASSERT_EQ(event(TSYNTH_CMD_NOTE_ON, 4, 15361, 60), 1);
	EXPECT_EQ(voice_with_id(4)->note_pitch, ((15361 >> 2) + 128 - 64 + 2 + 1) * 4);
}

TEST_F(SamplerModule, NotesThatPlayNothing)
{
	// No samples at all, then a map entry at the number of samples, then a missing header.
	EXPECT_EQ(note_on(1, 60), 0);
	slot16(0, 10, 44100, [](int) { return 0; });
	slot16(4, 10, 44100, [](int) { return 0; });
	chunk(0)[SAMPLER_I_MAP + 61] = 5;
	EXPECT_EQ(note_on(2, 61), 0);
	chunk(0)[SAMPLER_I_MAP + 62] = 2;
	EXPECT_EQ(note_on(3, 62), 0);
	EXPECT_EQ(note_on(4, 60), 1);
	// Without an instrument header nothing plays and note-offs are refused.
	tsynth_remove_chunk(mod, 0, net);
	EXPECT_EQ(note_on(5, 60), 0);
	EXPECT_EQ(event(TSYNTH_CMD_NOTE_OFF, 4), 0);
	EXPECT_EQ(event(TSYNTH_CMD_ALL_NOTES_OFF, 0), 0);
}

TEST_F(SamplerModule, ReleaseAndStealing)
{
	slot16(0, 1000, 44100, [](int) { return 0; });
	tsynth_set_ctl(mod, 4, 2, net);   // Polyphony 2 (direct controller)
	ASSERT_EQ(d->polyphony, 2);
	ASSERT_EQ(note_on(1, 60), 1);
	EXPECT_EQ(d->voices[0].id, 1);
	ASSERT_EQ(note_on(2, 62), 1);
	EXPECT_EQ(d->voices[1].id, 2);
	EXPECT_EQ(d->voice_cursor, 1);

	// All voices play: the one after the cursor is stolen and fades from its last frame.
	d->voices[0].last_left = 0.5f;
	d->voices[0].last_right = -0.25f;
	ASSERT_EQ(note_on(3, 64), 1);
	EXPECT_EQ(d->voices[0].id, 3);
	EXPECT_EQ(d->voice_cursor, 0);
	EXPECT_EQ(d->last_voice, 0);
	EXPECT_EQ(d->voices[0].xfade_left, 0.5f);
	EXPECT_EQ(d->voices[0].xfade_right, -0.25f);
	EXPECT_EQ(d->voices[0].xfade, 32768);
	EXPECT_EQ(d->voices[0].flags, (uint32_t)(SAMPLER_V_PLAYING | SAMPLER_V_KEY | SAMPLER_V_FIRST_TICK));
	EXPECT_EQ(d->voices[0].tick_phase, 0xFFFFFFF);
	EXPECT_EQ(d->voices[0].env_value[SAMPLER_ENV_PANNING], 16384);

	// Note-off releases the key and keeps the id; with the Volume envelope off the voice fades out.
	EXPECT_EQ(event(TSYNTH_CMD_NOTE_OFF, 2), 1);
	EXPECT_EQ(d->voices[1].id, 2);
	EXPECT_FALSE(d->voices[1].flags & SAMPLER_V_KEY);
	EXPECT_EQ(d->voices[1].fade_out, 0);   // the Volume envelope is on by default
	sampler_wr16(chunk(SAMPLER_CHUNK_ENV), 0);   // Volume envelope off
	// A second note-on with a sounding id releases that voice first; without a
	// Volume envelope it fades out.
	ASSERT_EQ(note_on(3, 67), 1);
	EXPECT_EQ(d->voices[0].id, -1);
	EXPECT_EQ(d->voices[0].fade_out, 32768);
	EXPECT_FALSE(d->voices[0].flags & SAMPLER_V_KEY);
	EXPECT_EQ(d->voices[1].id, 3);   // both voices still play: the one after the cursor is taken

	// Set pitch keeps the tuning through the pitch offset.
	sampler_voice* v3 = &d->voices[1];
	const int before = v3->note_pitch;
	EXPECT_EQ(event(TSYNTH_CMD_SET_PITCH, 3, (120 - 67) * 256 - 512, 0, 100), 1);
	EXPECT_EQ(v3->note_pitch, before - 512);
	EXPECT_EQ(v3->velocity, 100);
	EXPECT_EQ(event(TSYNTH_CMD_SET_VELOCITY, 3, 0, 0, 50), 1);
	EXPECT_EQ(v3->velocity, 50);
	EXPECT_EQ(ctl_event(TSYNTH_CMD_SET_LOCAL_CTL, 3, 1, 32768), 1);
	EXPECT_EQ(v3->note_panning, 256);

	EXPECT_EQ(event(TSYNTH_CMD_ALL_NOTES_OFF, 0), 1);
	for (auto& v : d->voices) EXPECT_EQ(v.id, -1);
	EXPECT_EQ(event(TSYNTH_CMD_CLEAN, 0), 1);
	EXPECT_EQ(d->silent, 1);
	for (auto& v : d->voices) EXPECT_FALSE(v.flags & SAMPLER_V_PLAYING);
	EXPECT_EQ(event(TSYNTH_CMD_NOTE_OFF, 3), 0);   // silent
	// A silent module starts again at voice 0.
	ASSERT_EQ(note_on(9, 60), 1);
	EXPECT_EQ(d->voices[0].id, 9);
}

TEST_F(SamplerModule, SampleOffsets)
{
	slot16(0, 1000, 44100, [](int) { return 0; });
	ASSERT_EQ(note_on(1, 60), 1);
	sampler_voice* v = voice_with_id(1);
	const struct { uint32_t cmd; int32_t value; int32_t pos; } cases[] = {
		{ TSYNTH_CMD_SAMPLE_OFFSET, 123, 123 },
		{ TSYNTH_CMD_SAMPLE_OFFSET, 5000, 999 },
		{ TSYNTH_CMD_SAMPLE_OFFSET, -1, 999 },   // read as unsigned
		{ TSYNTH_CMD_SAMPLE_OFFSET_REL, 16384, 500 },
		{ TSYNTH_CMD_SAMPLE_OFFSET_REL, 0x7FFFFFFF, 999 },
		{ TSYNTH_CMD_SAMPLE_OFFSET_REL, 0, 0 },
	};
	for (auto& c : cases) {
		v->fraction = 77;
		EXPECT_EQ(value_event(c.cmd, 1, c.value), 1);
		EXPECT_EQ(v->position, c.pos) << c.cmd << " " << c.value;
		EXPECT_EQ(v->fraction, 0);
	}
	EXPECT_EQ(value_event(TSYNTH_CMD_SAMPLE_OFFSET, 99, 5), 0);   // no such voice
}

TEST_F(SamplerModule, TickLengthArrivesScaled)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_SPEED_CHANGED;
	ev.tick_size = 225792;   // 44100 Hz, 125 BPM: 882 frames x 256
	ev.ticks_per_line = 6;
	EXPECT_EQ(tsynth_handle_event(mod, &ev, net), 1);
	EXPECT_EQ(d->tick_length, 225792);
	ev.tick_size = 0;
	tsynth_handle_event(mod, &ev, net);
	EXPECT_EQ(d->tick_length, 1);
}

// A playing note sounds until its 1000-frame sample ends; then the voice is
// free and the module silent.
TEST_F(SamplerModule, RenderPlaysTheSampleToItsEnd)
{
	slot16(0, 1000, 44100, [](int i) { return (i % 50) * 500; });
	tsynth_make_link(0, mod, net);
	net->global_volume = 256;
	d->sample_interp = 0;
	std::vector<float> l(2048), r(2048);
	ASSERT_EQ(note_on(1, 60), 1);
	harness_render(net, 2048, l.data(), r.data());
	float peak = 0;
	for (size_t i = 0; i < 1000; i++) {
		ASSERT_TRUE(std::isfinite(l[i]));
		peak = std::max(peak, std::fabs(l[i]));
	}
	EXPECT_EQ(peak, 49 * 500 / 32768.0f * 0.5f);
	for (size_t i = 1010; i < l.size(); i++) ASSERT_EQ(l[i], 0.0f) << i;
	EXPECT_FALSE(d->voices[0].flags & SAMPLER_V_PLAYING);
	EXPECT_EQ(d->voices[0].id, -1);
}
