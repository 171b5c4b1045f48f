// Sampler: plays an instrument of up to 128 samples spread over the notes by a
// note map, with up to 32 voices, seven envelopes (volume, panning, pitch, four
// effect controllers), an instrument vibrato and a fade-out after release.
// Samples loop forward or back and forth, optionally only while the key is
// held. The instrument lives in the module's chunks (synth/sampler.h), so it
// travels with the module through project and module files.
//
// Each voice can run through its own copy of a hosted effect module, driven by
// the four effect-controller envelopes (synth/sampler_effect.cpp); the render
// is synth/sampler_render.cpp, recording the inputs synth/sampler_record.cpp.
#include "synth/modules/modules.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "synth/resampler.h"
#include "synth/sampler.h"
#include "synth/module_window.h"
#include "synth/strings.h"
#include "synth/tables.h"
#include <cstring>

// Number of controllers that register_ctls sets up: volume, panning, sample interpolation,
// envelope interpolation, polyphony and recording threshold, in that order.
#define SAMPLER_CTLS 6
#define SAMPLER_HIDDEN_CTL_FIRST 120   // 120..126 switch option bytes 6..0
#define SAMPLER_HIDDEN_CTL_LAST 126
#define SAMPLER_VERSION_NOTE_FROM_EVENT 0x01070000   // project version that picks samples by the event's note

namespace {

// Clamps the polyphony controller to 0..SAMPLER_VOICES. A value below 1 gives 0, which note_on
// treats as having no voices, and a value above the voice array gives SAMPLER_VOICES.
int polyphony(const sampler_data* d)
{
	return d->polyphony < 1 ? 0 : d->polyphony > SAMPLER_VOICES ? SAMPLER_VOICES : d->polyphony;
}

// Returns the instrument chunk (chunk 0) only when it exists and holds at least SAMPLER_INSTR_SIZE
// bytes, so callers can read its fixed offsets without further checks. Note-on, note-off and
// all-notes-off do nothing without it.
const uint8_t* instrument(int mod_num, tsynth_net* net)
{
	size_t size = 0;
	if (tsynth_get_chunk_info(mod_num, 0, net, &size, nullptr, nullptr) != 0 || size < SAMPLER_INSTR_SIZE) return nullptr;
	return (const uint8_t*)tsynth_get_chunk(mod_num, 0, net);
}

// Sample header of slot k, or null when missing or short.
const uint8_t* sample_header(int mod_num, int k, tsynth_net* net)
{
	size_t size = 0;
	if (k < 0 || k >= SAMPLER_SLOTS || tsynth_get_chunk_info(mod_num, 2 * k + 1, net, &size, nullptr, nullptr) != 0 ||
		size < SAMPLER_SHDR_SIZE)
		return nullptr;
	// Slot k keeps its header in chunk 2k+1 and its data in chunk 2k+2, so slot 0 uses chunks 1
	// and 2.
	return (const uint8_t*)tsynth_get_chunk(mod_num, 2 * k + 1, net);
}

// Frames a sample can play: its length, cut to its data.
int64_t sample_frames(int mod_num, int k, const uint8_t* s, tsynth_net* net)
{
	size_t bytes = 0;
	if (tsynth_get_chunk_info(mod_num, 2 * k + 2, net, &bytes, nullptr, nullptr) != 0) return 0;
	// Bytes per frame come from the format bits: code 0 gives 1, code 1 gives 2, code 2 gives 4,
	// doubled for stereo, and code 3 plays nothing. For example, 16-bit stereo uses 4 bytes per
	// frame, so 1000 data bytes hold 250 frames and a header length of 300 is cut to 250.
	const uint8_t type = s[SAMPLER_S_TYPE];
	const int fmt = (type & SAMPLER_TYPE_FORMAT) >> 4;
	if (fmt == 3) return 0;
	const int64_t frame = (fmt == 0 ? 1 : fmt == 1 ? 2 : 4) * ((type & SAMPLER_TYPE_STEREO) ? 2 : 1);
	const int64_t len = sampler_rd32(s + SAMPLER_S_LENGTH), avail = (int64_t)bytes / frame;
	return len < avail ? len : avail;
}

bool volume_env_on(const sampler_data* d)
{
	const uint8_t* e = d->env[SAMPLER_ENV_VOLUME];
	return e && (sampler_rd16(e + SAMPLER_E_FLAGS) & SAMPLER_ENV_ON);
}

// Key up: the voice keeps sounding through its envelope, or fades out at once
// without a Volume envelope.
void release(sampler_data* d, sampler_voice* v)
{
	// A voice already released keeps its fade state, so a repeated note-off does not restart the
	// fade.
	if (!(v->flags & SAMPLER_V_KEY)) return;
	v->flags &= ~(uint32_t)SAMPLER_V_KEY;
	if (!volume_env_on(d)) v->fade_out = 32768;
}

// Returns the first of the first count voices whose id matches. Freed voices carry id -1. Note-on
// and note-off search all SAMPLER_VOICES, so voices above a lowered polyphony can still be
// released, while pitch, velocity, offset and panning events reach only the first polyphony
// voices.
sampler_voice* find_voice(sampler_data* d, int count, int id)
{
	for (int i = 0; i < count; i++)
		if (d->voices[i].id == id) return &d->voices[i];
	return nullptr;
}

void register_ctls(int mod_num, sampler_data* d, tsynth_net* net)
{
	auto S = tsynth_get_string;
	tsynth_resize_ctls_storage(mod_num, SAMPLER_CTLS, net);
	tsynth_register_ctl(mod_num, S(70), "", 0, 512, 256, 0, &d->volume, -1, 0, net);
	int c = tsynth_register_ctl(mod_num, S(75), "", 0, 256, 128, 0, &d->panning, 128, 0, net);
	// The 0..256 panning range is shown with an offset of -128.
	tsynth_set_ctl_show_offset(mod_num, c, -128, net);
	tsynth_register_ctl(mod_num, S(266), S(25), 0, 2, 2, 1, &d->sample_interp, -1, 1, net);
	tsynth_register_ctl(mod_num, S(267), S(27), 0, 1, 1, 1, &d->env_interp, -1, 1, net);
	tsynth_register_ctl(mod_num, S(80), S(54), 1, 32, 8, 1, &d->polyphony, -1, 2, net);
	c = tsynth_register_ctl(mod_num, S(268), "", 0, 10000, 4, 0, &d->rec_threshold, -1, 3, net);
	tsynth_set_ctl_flags(mod_num, c, 2, net);
}

int64_t sampler_init(int mod_num, sampler_data* d, tsynth_net* net)
{
	register_ctls(mod_num, d, net);
	for (auto& v : d->voices) {
		// Every voice starts zeroed with id -1, so find_voice matches none until a note-on claims
		// one.
		memset(&v, 0, sizeof(v));
		v.id = -1;
	}
	d->silent = 1;
	d->voice_cursor = 0;
	d->last_voice = 0;
	d->freq_table = tsynth_freq_table;
	d->sine_table = half_sine_table;
	d->dialog_busy = 0;
	d->tick_length = 1;
	d->sub_tick_shift = 0;
	// Declick length is 32 frames at 44100 Hz, scaled by the rate and truncated. At 48000 Hz it is
	// 48000*32/44100 = 34 frames.
	d->declick_len = (uint16_t)((int64_t)net->sampling_freq * 32 / 44100);
	d->effect = nullptr;
	d->effect_envs_on = 0;
	for (int e = 0; e < SAMPLER_ENVS; e++) tsynth_new_chunk(mod_num, SAMPLER_CHUNK_ENV + e, 24, 0, 0, net);
	tsynth_get_temp_buf(mod_num, net, 0);
	tsynth_get_temp_buf(mod_num, net, 1);
	d->rec_ring = nullptr;
	d->rec_channels = 2;
	d->rec_write_pos = d->rec_read_pos = d->rec_frames = 0;
	// The instrument chunk must exist before sampler_init_instrument fills it, and the envelope
	// tables are rebuilt only after that.
	tsynth_new_chunk(mod_num, 0, SAMPLER_INSTR_SIZE, 0, 0, net);
	sampler_init_instrument("", mod_num, net);
	sampler_rebuild_env_tables(d, 255);
	d->wm = nullptr;
	tsynth_module_window_open(tsynth_sampler, mod_num, d, net);   // sets d->wm when the network has a host window
	return 1;
}

int64_t sampler_setup(int mod_num, sampler_data* d, tsynth_net* net)
{
	// Chunks are upgraded first so that the base-pitch, envelope-table and effect steps all read
	// the current layout. Base pitch is set only for slots that have a data chunk.
	sampler_upgrade_chunks(mod_num, d, net);
	for (int k = 0; k < SAMPLER_SLOTS; k++)
		if (tsynth_get_chunk(mod_num, 2 * k + 2, net)) sampler_set_sample_base_pitch(k, mod_num, d, net);
	sampler_rebuild_env_tables(d, 255);
	sampler_effect_from_chunk(mod_num, d, net);
	return 1;
}

int64_t sampler_close(sampler_data* d)
{
	sampler_free_env_tables(d);
	sampler_effect_close(d);
	d->rec_ring = (float*)omem_free(d->rec_ring);
	return 1;
}

int64_t sampler_clean(sampler_data* d)
{
	// Voices are stopped outright and freed, with no release or fade, unlike all-notes-off.
	for (auto& v : d->voices) {
		v.flags &= ~(uint32_t)SAMPLER_V_PLAYING;
		v.id = -1;
	}
	d->silent = 1;
	return 1;
}

int64_t sampler_note_on(int mod_num, tsynth_event* ev, sampler_data* d, tsynth_net* net)
{
	const uint8_t* h = instrument(mod_num, net);
	if (!h) return 0;
	// A note id that is still sounding is released and freed before a voice is chosen, so one id
	// never owns two voices.
	if (!d->silent)
		if (sampler_voice* old = find_voice(d, SAMPLER_VOICES, ev->id)) {
			release(d, old);
			old->id = -1;
		}
	const int P = polyphony(d);
	if (P < 1) return 0;

	// The cursor is clamped into 0..P-1 and reused when its voice is idle. Otherwise the ring is
	// searched for the next idle voice, and when all are busy the voice after the cursor is
	// stolen. Example with P=4 and cursor 2: if voices 2 and 3 play and 0 is idle, k stops at 2
	// and voice (2+2)%4 = 0 is taken. If all four play, k reaches 4 and voice 3 is stolen.
	int c = d->voice_cursor < 0 || d->voice_cursor >= P ? 0 : d->voice_cursor;
	if (d->silent) {
		c = 0;
	} else if (d->voices[c].flags & SAMPLER_V_PLAYING) {
		int k = 1;
		for (; k < P; k++)
			if (!(d->voices[(c + k) % P].flags & SAMPLER_V_PLAYING)) break;
		c = (c + (k < P ? k : 1)) % P;
	}
	d->voice_cursor = c;
	d->last_voice = c;
	sampler_voice* v = &d->voices[c];

	int n, diff = 0;
	// Only projects whose host value equals that exact version use the old rule. Any other value
	// uses the pitch-based rule.
	const bool old_rule = net->host_value == SAMPLER_VERSION_NOTE_FROM_EVENT;
	if (old_rule) {
		n = ev->note;
		// diff is how far the event pitch lies from note n at 256 per note. Note 60 with pitch
		// 15360 gives (120-60)*256 - 15360 = 0.
		diff = (120 - n) * 256 - ev->pitch;
	} else {
		// The note comes from the pitch alone, with the division truncated. Pitch 0 gives
		// 30848/256 = 120, and pitch 7680 gives 23168/256 = 90. Pitches above 30848 give a
		// negative result, which is clamped to 0 below.
		n = (int)((30848 - (int64_t)ev->pitch) / 256);
	}
	if (n < 0) n = 0;
	const int note = n > 127 ? 127 : n;
	v->note = (uint16_t)note;
	const int samples = sampler_rd16(h + SAMPLER_I_SAMPLES);
	// The note map gives the slot. A slot at or beyond the instrument's sample count, or one
	// without a usable header, starts no voice.
	const int k = h[SAMPLER_I_MAP + note];
	if (k >= samples) return 0;
	const uint8_t* s = sample_header(mod_num, k, net);
	if (!s) return 0;

	// Tuning in 1/4 of the pitch unit; divisions are arithmetic shifts.
	const int rs = (int8_t)s[SAMPLER_S_RELNOTE], fs = (int8_t)s[SAMPLER_S_FINETUNE];
	const int ri = (int8_t)h[SAMPLER_I_RELNOTE], fi = (int8_t)h[SAMPLER_I_FINETUNE];
	int64_t base;
	if (old_rule) {
		int m = ri + rs + n;
		if (m < 0) m = 0;
		// In the old rule, the relative notes add to the event note, clamped at 0, and one note is
		// 64 quarter units.
		base = (int64_t)(120 - m) * 64 - (fs >> 1) - (fi >> 1) - (diff >> 2);
	} else {
		// Example with the new rule: pitch 0 and sample relative note 12, with the other tunings
		// at 0, gives base -768 and note_pitch -3072. That is 12 notes of 256 each.
		base = (int64_t)(ev->pitch >> 2) - 64 * rs - 64 * ri - (fs >> 1) - (fi >> 1);
	}
	int64_t np = base * 4;
	// note_pitch is clamped to half the int32 range, the same bound that set_pitch applies.
	np = np < INT32_MIN / 2 ? INT32_MIN / 2 : np > INT32_MAX / 2 ? INT32_MAX / 2 : np;
	v->note_pitch = (int32_t)np;
	// set_pitch adds this offset to each new event pitch, so sample and instrument tuning survive
	// pitch slides.
	v->pitch_offset = (int32_t)(np - ev->pitch);
	v->step_pitch = SAMPLER_STEP_PITCH_NONE;
	v->vibrato_offset = 0;
	v->pitch_env_offset = 0;
	v->sample = (uint16_t)k;

	v->xfade = 0;
	v->fade_out = 0;
	// This must run before flags are overwritten below. Only a stolen voice whose last frame was
	// non-zero starts a crossfade.
	if (v->flags & SAMPLER_V_PLAYING) {
		// A stolen voice fades out from its last frame.
		v->xfade_left = v->last_left;
		v->xfade_right = v->last_right;
		if (v->xfade_left != 0.0f || v->xfade_right != 0.0f) v->xfade = 32768;
	}
	v->velocity = ev->velocity;
	v->id = ev->id;
	v->note_panning = 128;
	for (int e = 0; e < SAMPLER_ENVS; e++) {
		v->env_pos[e] = 0;
		// The panning and pitch envelopes start at 16384, and the other envelopes start at 0.
		const uint16_t start = (e == SAMPLER_ENV_PANNING || e == SAMPLER_ENV_PITCH) ? 16384 : 0;
		v->env_value[e] = start;
		v->env_target[e] = start;
	}
	v->position = 0;
	v->fraction = 0;
	v->tick_phase = 0xFFFFFFF;
	v->vibrato_phase = 0;
	v->vibrato_attack = 0;
	// This assignment replaces every earlier flag, including any released state of a stolen voice.
	v->flags = SAMPLER_V_PLAYING | SAMPLER_V_KEY | SAMPLER_V_FIRST_TICK;
	v->fade_level = 65536;
	v->ramp_frames = 0;
	d->silent = 0;
	return 1;
}

int64_t sampler_set_pitch(int mod_num, tsynth_event* ev, sampler_data* d, tsynth_net* net)
{
	if (d->silent) return 0;
	if (sampler_voice* v = find_voice(d, polyphony(d), ev->id)) {
		v->velocity = ev->velocity;
		const int64_t np = (int64_t)ev->pitch + v->pitch_offset;
		// set_pitch uses the same half-range clamp as note-on, then recomputes the step for the
		// new pitch.
		v->note_pitch = (int32_t)(np < INT32_MIN / 2 ? INT32_MIN / 2 : np > INT32_MAX / 2 ? INT32_MAX / 2 : np);
		sampler_voice_set_step(v, d, &net->mods[mod_num]);
	}
	return 1;
}

int64_t sampler_set_velocity(tsynth_event* ev, sampler_data* d)
{
	if (d->silent) return 0;
	if (sampler_voice* v = find_voice(d, polyphony(d), ev->id)) v->velocity = ev->velocity;
	return 1;
}

// Absolute (value in frames) or relative (value / 32768 of the length) start.
int64_t sampler_sample_offset(int mod_num, tsynth_event* ev, sampler_data* d, tsynth_net* net, bool relative)
{
	if (d->silent || polyphony(d) < 1) return 0;
	sampler_voice* v = find_voice(d, polyphony(d), ev->id);
	const uint8_t* h = instrument(mod_num, net);
	if (!v || !h || v->sample >= sampler_rd16(h + SAMPLER_I_SAMPLES)) return 0;
	const uint8_t* s = sample_header(mod_num, v->sample, net);
	if (!s) return 0;
	const uint64_t len = (uint64_t)sample_frames(mod_num, v->sample, s, net);
	// The value is read as uint32, so a negative event value becomes large and is clamped to the
	// last frame.
	const uint64_t value = (uint32_t)ev->value;
	// With a length of 1000, a relative value of 16384 gives (1000*16384)>>15 = 500. An absolute
	// value of 5000 is clamped to 999, and an empty sample starts at 0.
	uint64_t pos = relative ? (len * value) >> 15 : value;
	if (len == 0) pos = 0;
	else if (pos > len - 1) pos = len - 1;
	v->position = pos > INT32_MAX ? INT32_MAX : (int32_t)pos;
	v->fraction = 0;
	return 1;
}

int64_t sampler_note_off(int mod_num, tsynth_event* ev, sampler_data* d, tsynth_net* net)
{
	if (d->silent || !instrument(mod_num, net)) return 0;
	if (sampler_voice* v = find_voice(d, SAMPLER_VOICES, ev->id)) release(d, v);
	return 1;
}

int64_t sampler_all_notes_off(int mod_num, sampler_data* d, tsynth_net* net)
{
	if (!instrument(mod_num, net)) return 0;
	for (auto& v : d->voices) {
		// Voices are released and their ids freed, so they play out their release but no later
		// event can reach them.
		release(d, &v);
		v.id = -1;
	}
	return 1;
}

int64_t sampler_global_ctl(tsynth_event* ev, sampler_data* d)
{
	if (ev->ctl_num < SAMPLER_HIDDEN_CTL_FIRST || ev->ctl_num > SAMPLER_HIDDEN_CTL_LAST) return 0;
	// Any non-zero value stores 1. Without an options block the event is dropped but still
	// reported as handled.
	if (d->options) d->options[SAMPLER_HIDDEN_CTL_LAST - ev->ctl_num] = ev->ctl_val ? 1 : 0;
	return 1;
}

int64_t sampler_local_ctl(tsynth_event* ev, sampler_data* d)
{
	if (ev->ctl_num == 1)
		if (sampler_voice* v = find_voice(d, polyphony(d), ev->id)) {
			// Local controller 1 sets per-voice panning. For example, 16384/128 gives 128. Any
			// other controller, or an id with no voice, falls through to the global handling.
			v->note_panning = ev->ctl_val / 128;
			return 1;
		}
	return sampler_global_ctl(ev, d);
}

bool option(const sampler_data* d, int n)
{
	// With no options block, every option reads as off.
	return d->options && d->options[n];
}

}  // namespace

int64_t tsynth_sampler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	// These queries need no instance data and are answered before the data pointer is checked.
	switch (ev->command) {
	case TSYNTH_CMD_GET_DATA_SIZE: return sizeof(sampler_data);
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Sampler";
	case TSYNTH_CMD_GET_INFO: {
		if (locale_lang_is_russian())
			return (int64_t)(intptr_t) "Сэмплер позволяет загружать, проигрывать и записывать аудио-файлы (сэмплы). "
				"Поддерживаются следующие форматы: WAV, XI, AIFF, RAW. 8 / 16 / 24 / 32 бит. В версии для Linux "
				"также поддерживаются все форматы, которые распознают ffmpeg и avconv.\nЛокальные контроллеры: Панорама";
		return (int64_t)(intptr_t) "Sampler.\nSupported file formats: WAV, XI, AIFF, RAW. 8 / 16 / 24 / 32 bits.\n"
			"Local controllers: Panning";
	}
	case TSYNTH_CMD_GET_COLOR: return (int64_t)(intptr_t) "#FF9000";
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_EFFECT | TSYNTH_FLAG_TEMPO | TSYNTH_FLAG_MUTEX;
	case TSYNTH_CMD_GET_FLAGS2: return 0;
	default: break;
	}
	// Every later command needs an active module with allocated data, and returns 0 otherwise.
	if (!tsynth_module_used(mod_num, net) || !net->mods[mod_num].data) return 0;
	sampler_data* d = (sampler_data*)net->mods[mod_num].data;

	switch (ev->command) {
	case TSYNTH_CMD_INIT: return sampler_init(mod_num, d, net);
	case TSYNTH_CMD_SETUP_FINISHED: return sampler_setup(mod_num, d, net);
	case TSYNTH_CMD_BEFORE_SAVE:
		// Sample conversion runs before the effect is written to its chunk, and both happen before
		// the module's chunks are saved.
		sampler_save_conversion(mod_num, d, net);
		sampler_effect_to_chunk(mod_num, d, net);
		return 1;
	case TSYNTH_CMD_AFTER_SAVE:
		// Only a chunk the save made goes: one that could not be loaded stays with the module.
		if (d->effect && tsynth_get_chunk(mod_num, SAMPLER_CHUNK_EFFECT, net))
			tsynth_remove_chunk(mod_num, SAMPLER_CHUNK_EFFECT, net);
		return 1;
	case TSYNTH_CMD_CLEAN: return sampler_clean(d);
	case TSYNTH_CMD_RENDER: return sampler_render(mod_num, d, net);
	case TSYNTH_CMD_NOTE_ON: return sampler_note_on(mod_num, ev, d, net);
	case TSYNTH_CMD_SET_PITCH: return sampler_set_pitch(mod_num, ev, d, net);
	case TSYNTH_CMD_SET_VELOCITY: return sampler_set_velocity(ev, d);
	case TSYNTH_CMD_SAMPLE_OFFSET: return sampler_sample_offset(mod_num, ev, d, net, false);
	case TSYNTH_CMD_SAMPLE_OFFSET_REL: return sampler_sample_offset(mod_num, ev, d, net, true);
	case TSYNTH_CMD_NOTE_OFF: return sampler_note_off(mod_num, ev, d, net);
	case TSYNTH_CMD_ALL_NOTES_OFF: return sampler_all_notes_off(mod_num, d, net);
	case TSYNTH_CMD_SET_LOCAL_CTL: return sampler_local_ctl(ev, d);
	case TSYNTH_CMD_SET_GLOBAL_CTL: return sampler_global_ctl(ev, d);
	case TSYNTH_CMD_SPEED_CHANGED:
		// Already frames x 256.
		d->tick_length = ev->tick_size < 1 ? 1 : ev->tick_size > INT32_MAX ? INT32_MAX : (int32_t)ev->tick_size;
		return 1;
	case TSYNTH_CMD_PLAY:
		// The play and stop commands affect recording only when the matching option byte is set.
		if (option(d, SAMPLER_OPT_REC_ON_PLAY)) d->rec_play_started = 1;
		return 1;
	case TSYNTH_CMD_STOP:
		if (option(d, SAMPLER_OPT_REC_STOP)) sampler_rec_set_stop_received(d, true);
		return 1;
	case TSYNTH_CMD_CLOSE:
		tsynth_module_window_close(tsynth_sampler, mod_num, d, net);   // first: a recording stops with the window
		return sampler_close(d);
	default: return 0;
	}
}
