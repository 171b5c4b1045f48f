// Song length, tempo map and WAV export.
//
// The length follows the tempo effects of the patterns (0x0F speed or BPM, 0x1F
// BPM), summed from one tempo cell to the next rather than line by line, so it
// equals the playing time of the song however far out its patterns lie; the
// render of the export then plays exactly that many frames from line 0, cut
// where a WAV file's 32-bit sizes end.
//
// The export worker renders pieces of up to 8192 frames; the render core itself
// appends each module's converted piece to that module's file. Header sizes are
// written before rendering from the expected length and rewritten when fewer
// frames reached the file.
#include "engine/export_wav.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/olog.h"
#include "base/ombrel.h"
#include "base/omem.h"
#include "base/othread.h"
#include "base/sound.h"
#include "engine/patterns.h"
#include "engine/render.h"
#include "engine/rings.h"
#include "engine/transport.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct export_worker
{
	kalder_engine* engine;
	int32_t frames;        // total F
	void* buf;             // piece frames x channels x bytes per sample
	int32_t piece;         // frames per render
	int32_t format;        // KALDER_EXPORT_
	int32_t channels;      // 2
	int32_t* files;        // one handle per module slot, 0 none
	uint32_t files_num;
	int32_t done;          // frames rendered; read by the caller while the worker runs
	uint8_t write_error;   // a file's stream reported an error; the worker stopped
	// The caller sleeps on this between progress reports instead of polling;
	// `finished` wakes it at once when the worker ends.
	std::mutex wake_lock;
	std::condition_variable wake;
	bool finished = false;
};

// How often the waiting caller reports progress: often enough for a progress
// window to stay responsive, rarely enough to cost nothing beside the render.
constexpr auto EXPORT_REPORT_PERIOD = std::chrono::milliseconds(40);
constexpr size_t EXPORT_FILE_BUFFER = 256 * 1024;

int bytes_of(int format)
{
	return format == KALDER_EXPORT_FLOAT ? 4 : 2;
}

// The song length in lines: the largest x + lines over the occupied slots.
int64_t song_lines(kalder_engine* e)
{
	int64_t n = 0;
	for (int s = 0; e->pats && e->pats_info && s < e->pats_num; s++) {
		kalder_pattern* p = kalder_get_pattern(s, e);
		if (!p) continue;
		int64_t end = (int64_t)e->pats_info[s].x + p->lines;
		if (end > n) n = end;
	}
	return n;
}

// Whether a placement takes part in the tempo map (mute and solo as the render).
bool plays(const kalder_pattern_info* info, const kalder_engine* e)
{
	if (info->flags & KALDER_PATTERN_INFO_FLAG_MUTE) return false;
	if (e->pats_solo && !(info->flags & KALDER_PATTERN_INFO_FLAG_SOLO)) return false;
	return true;
}

uint64_t line_length(uint64_t rate, uint32_t bpm, uint32_t speed)
{
	return (uint64_t)speed * ((rate * 15360 / bpm) / 24);   // 1/256 frames
}

int clamp_frames(uint64_t frames)
{
	return frames > INT32_MAX ? INT32_MAX : (int)frames;
}

// One tempo cell of the song: its line and what it sets (0 = unchanged).
struct tempo_cell
{
	int64_t line;
	uint32_t seq;   // slot, then track order: a later cell wins its line
	uint16_t bpm;
	uint8_t speed;
};

// The tempo cells of lines [0, end), into `out` when not null; their count.
size_t collect_tempo_cells(tempo_cell* out, int64_t end, kalder_engine* e)
{
	size_t n = 0;
	for (int s = 0; e->pats && e->pats_info && s < e->pats_num; s++) {
		kalder_pattern* p = kalder_get_pattern(s, e);
		if (!p || !p->data || !plays(&e->pats_info[s], e)) continue;
		int tracks = p->channels < p->data_xsize ? p->channels : p->data_xsize;
		int64_t x = e->pats_info[s].x;
		int64_t lines = p->lines < p->data_ysize ? p->lines : p->data_ysize;
		int64_t from = x < 0 ? -x : 0;
		int64_t to = end - x < lines ? end - x : lines;
		for (int64_t l = from; l < to; l++) {
			const kalder_pattern_event* row = p->data + l * p->data_xsize;
			for (int c = 0; c < tracks; c++) {
				int effect = row[c].ctl_effect & 0xFF;
				uint32_t v = row[c].value;
				tempo_cell t = { x + l, (uint32_t)n, 0, 0 };
				if (effect == 0x0F) {
					if (v < 32) t.speed = (uint8_t)(v ? v : 1);
					else if (v < 0xF000 || v > 0xF1FF) t.bpm = (uint16_t)(v < 16000 ? v : 16000);
					else continue;
				} else if (effect == 0x1F) {
					t.bpm = (uint16_t)(v == 0 ? 1 : v < 16000 ? v : 16000);
				} else {
					continue;
				}
				if (out) out[n] = t;
				n++;
			}
		}
	}
	return n;
}

// The song length in frames, at most `cap`, from the tempo cells alone (the
// song may span far more lines than any table should hold); -1 when memory
// for the cells is missing.
int64_t song_frames(kalder_engine* e, int64_t cap)
{
	int64_t lines = song_lines(e);
	if (lines <= 0 || cap <= 0) return 0;
	size_t n = collect_tempo_cells(nullptr, lines, e);
	tempo_cell* cells = nullptr;
	if (n) {
		cells = (tempo_cell*)omem_new(n * sizeof(tempo_cell), "kalder_get_proj_frames");
		if (!cells) return -1;
		collect_tempo_cells(cells, lines, e);
		std::sort(cells, cells + n, [](const tempo_cell& a, const tempo_cell& b) {
			return a.line < b.line || (a.line == b.line && a.seq < b.seq);
		});
	}
	uint64_t rate = (uint64_t)(e->net && e->net->sampling_freq > 0 ? e->net->sampling_freq : (e->freq > 0 ? e->freq : 0));
	uint32_t bpm = kalder_clamp_bpm(e->bpm), speed = kalder_clamp_speed(e->speed);
	const uint64_t limit = (uint64_t)cap * 256;   // 1/256 frames
	uint64_t total = 0;
	size_t i = 0;
	for (int64_t line = 0; line < lines && total < limit;) {
		uint32_t b = 0, sp = 0;
		for (; i < n && cells[i].line == line; i++) {
			if (cells[i].bpm) b = cells[i].bpm;
			if (cells[i].speed) sp = cells[i].speed;
		}
		if (b) bpm = b;
		if (sp) speed = sp;
		uint64_t len = line_length(rate, bpm, speed);
		int64_t next = i < n ? cells[i].line : lines;
		uint64_t span = (uint64_t)(next - line);
		if (len && span > (limit - total) / len) total = limit;
		else total += span * len;
		line = next;
	}
	omem_free(cells);
	int64_t frames = (int64_t)(total / 256);
	return frames < cap ? frames : cap;
}

void put32(uint8_t* p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

void put16(uint8_t* p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

// A 32-bit size field; a file too large for it announces the largest size.
uint32_t size_field(uint64_t v)
{
	return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v;
}

void make_header(uint8_t* h, int format, int rate, uint64_t data_bytes)
{
	uint32_t b = (uint32_t)bytes_of(format);
	memcpy(h, "RIFF", 4);
	put32(h + 4, size_field(data_bytes + 36));
	memcpy(h + 8, "WAVE", 4);
	memcpy(h + 12, "fmt ", 4);
	put32(h + 16, 16);
	put16(h + 20, format == KALDER_EXPORT_FLOAT ? 3 : 1);
	put16(h + 22, 2);
	put32(h + 24, (uint32_t)rate);
	put32(h + 28, b * (uint32_t)rate * 2);
	put16(h + 32, b * 2);
	put16(h + 34, b * 8);
	memcpy(h + 36, "data", 4);
	put32(h + 40, size_field(data_bytes));
}

bool file_failed(int f)
{
	return ofs_error(f) != 0;
}

bool exit_requested(const kalder_engine* e)
{
	return e->sound && ombrel_exit_requested(e->sound->wm);
}

void worker_proc(void* data)
{
	export_worker* w = (export_worker*)data;
	kalder_engine* e = w->engine;
	uint32_t t0 = otime_ms();
	int done = 0;
	while (done < w->frames) {
		if (kalder_shared(e->export_cancel).load(std::memory_order_relaxed) || exit_requested(e)) break;
		int n = w->frames - done < w->piece ? w->frames - done : w->piece;
		kalder_render_req req;
		memset(&req, 0, sizeof(req));
		req.out_type = w->format;
		req.out_buf = w->buf;
		req.out_channels = w->channels;
		req.frames = n;
		req.out_time = otime_ticks();
		req.module_files = w->files;
		kalder_render_piece_of_sound(&req, e);
		done += n;
		kalder_shared(w->done).store(done, std::memory_order_release);
		// A file that cannot take more ends the export: it has failed already.
		bool failed = false;
		for (uint32_t m = 0; m < w->files_num && !failed; m++)
			if (w->files[m] && file_failed(w->files[m])) failed = true;
		if (failed) {
			w->write_error = 1;
			break;
		}
	}
	olog_message("Export time: %f sec\n", (double)(otime_ms() - t0) * 0.001);
	std::lock_guard<std::mutex> hold(w->wake_lock);
	w->finished = true;
	w->wake.notify_one();
}

// Queues a transport command due at the next piece.
void command(uint8_t code, uint16_t value, kalder_engine* e)
{
	kalder_user_event c;
	memset(&c, 0, sizeof(c));
	c.note = code;
	c.value = value;
	kalder_send_user_command(&c, e);
}

// Renders `frames` (at most the buffer's) without files, so queued commands act.
void render_scratch(void* buf, int format, int frames, kalder_engine* e)
{
	kalder_render_req req;
	memset(&req, 0, sizeof(req));
	req.out_type = format;
	req.out_buf = buf;
	req.out_channels = 2;
	req.frames = frames;
	req.out_time = otime_ticks();
	kalder_render_piece_of_sound(&req, e);
}

bool links_to(const tsynth_module* m, int target)
{
	if (!m->output_links) return false;
	for (int i = 0; i < m->output_links_num; i++)
		if (m->output_links[i] == target) return true;
	return false;
}

// Whether module m gets a file in modes 2..5.
bool exported_in_mode(const tsynth_net* net, uint32_t m, int mode, int mod_num)
{
	const tsynth_module* mod = &net->mods[m];
	if (!(mod->flags & TSYNTH_FLAG_USED) || (mod->flags & TSYNTH_FLAG_MUTE)) return false;
	if (!(mod->flags & TSYNTH_FLAG_NO_OUTPUT_BUFFERS) && !mod->channels_out[0]) return false;
	switch (mode) {
	case KALDER_EXPORT_PER_EFFECT: return (mod->flags & TSYNTH_FLAG_EFFECT) != 0;
	case KALDER_EXPORT_PER_TO_OUTPUT: return links_to(mod, 0);
	case KALDER_EXPORT_PER_TO_MODULE: return links_to(mod, mod_num);
	default: return true;
	}
}

// Opens one output file and writes its header. 0 when it does not open or the
// header cannot be written (the file is then closed).
int open_output(const char* name, const uint8_t* header)
{
	// Into a hidden file beside the name, renamed into place when finished: a
	// killed render leaves the previous file whole, and a link of that name
	// never leads the render onto another file.
	int f = ofs_save_open(name);
	if (f <= 0) {
		olog_message("Can't open file %s for writing\n", name);
		return 0;
	}
	// Every piece is a few kilobytes: gathered, they reach the system in few
	// large writes. Without the buffer the file is only written more often.
	ofs_set_buffer(f, EXPORT_FILE_BUFFER);
	if (ofs_write(header, 1, KALDER_WAV_HEADER_SIZE, f) != KALDER_WAV_HEADER_SIZE) {
		ofs_save_close(f, 0);
		olog_message("Can't write file %s\n", name);
		return 0;
	}
	return f;
}

// Opens the files of the mode. Returns 0, KALDER_EXPORT_ERR_MODULE, or
// KALDER_EXPORT_ERR_WRITE when a file of the mode did not open (the others that
// did are in the table).
int open_outputs(const char* name, int mode, int mod_num, const uint8_t* header, int32_t* files, kalder_engine* e)
{
	tsynth_net* net = e->net;
	if (mode == KALDER_EXPORT_MODULE) {
		if (!tsynth_module_used(mod_num, net) || (net->mods[mod_num].flags & TSYNTH_FLAG_MUTE))
			return KALDER_EXPORT_ERR_MODULE;
		files[mod_num] = open_output(name, header);
		return files[mod_num] ? 0 : KALDER_EXPORT_ERR_WRITE;
	}
	if (mode < KALDER_EXPORT_PER_MODULE || mode > KALDER_EXPORT_PER_TO_MODULE) {
		files[0] = open_output(name, header);
		return files[0] ? 0 : KALDER_EXPORT_ERR_WRITE;
	}
	int result = 0;
	for (uint32_t m = 0; m < net->mods_num; m++) {
		if (!exported_in_mode(net, m, mode, mod_num)) continue;
		char* path = kalder_export_module_name(name, (int)m, net->mods[m].name);
		if (path) files[m] = open_output(path, header);
		if (!files[m]) result = KALDER_EXPORT_ERR_WRITE;
		omem_free(path);
	}
	return result;
}

// Brings the header of an open file in line with the frames that reached it and
// closes the file. False when the file could not be written in full.
bool finish_output(int f, int format, int rate, uint64_t announced, uint64_t rendered, bool interrupted)
{
	if (interrupted) {
		ofs_save_close(f, OFS_SAVE_DISCARD);
		return false;
	}
	bool ok = ofs_flush(f) == 0 && !ofs_error(f);
	uint64_t data = rendered;
	if (!ok && ofs_seek(f, 0, 2) == 0) {
		int64_t end = ofs_tell(f);
		uint64_t frame = (uint64_t)bytes_of(format) * 2;
		uint64_t landed = end > KALDER_WAV_HEADER_SIZE ? (uint64_t)(end - KALDER_WAV_HEADER_SIZE) : 0;
		landed -= landed % frame;
		if (landed < data) data = landed;
	}
	if (data != announced) {
		uint8_t h[KALDER_WAV_HEADER_SIZE];
		make_header(h, format, rate, data);
		// Pipes cannot seek: their header stays as announced.
		if (ofs_seek(f, 4, 0) == 0) ofs_write(h + 4, 1, 4, f);
		if (ofs_seek(f, 40, 0) == 0) ofs_write(h + 40, 1, 4, f);
	}
	// A file that could not be written in full does not replace the previous one.
	// A render is made again from its song at will: waiting for the disk to hold
	// it would cost as much as rendering a long song.
	if (ofs_save_close(f, ok ? OFS_SAVE_KEEP_UNSYNCED : OFS_SAVE_DISCARD) != 0) ok = false;
	return ok;
}

}

int kalder_get_tempo_map(kalder_tempo* map, int32_t* frame_pos, int first, int num, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!map || !e || num <= 0) return 0;
	memset(map, 0, (size_t)num * sizeof(kalder_tempo));
	map[0].bpm = kalder_clamp_bpm(e->bpm);
	map[0].speed = kalder_clamp_speed(e->speed);

	// Tempo cells, slot after slot and track after track: later ones win a line.
	for (int s = 0; e->pats && e->pats_info && s < e->pats_num; s++) {
		kalder_pattern* p = kalder_get_pattern(s, e);
		if (!p || !p->data || !plays(&e->pats_info[s], e)) continue;
		int tracks = p->channels < p->data_xsize ? p->channels : p->data_xsize;
		int lines = p->lines < p->data_ysize ? p->lines : p->data_ysize;
		int64_t x = e->pats_info[s].x;
		int64_t from = first - x > 0 ? first - x : 0;
		int64_t to = (int64_t)first + num - x < lines ? (int64_t)first + num - x : lines;
		for (int64_t l = from; l < to; l++) {
			kalder_tempo* t = &map[x + l - first];
			const kalder_pattern_event* row = p->data + l * p->data_xsize;
			for (int c = 0; c < tracks; c++) {
				int effect = row[c].ctl_effect & 0xFF;
				uint32_t v = row[c].value;
				if (effect == 0x0F) {
					if (v < 32) t->speed = (uint8_t)(v ? v : 1);
					else if (v < 0xF000 || v > 0xF1FF) t->bpm = (uint16_t)(v < 16000 ? v : 16000);
				} else if (effect == 0x1F) {
					t->bpm = (uint16_t)(v == 0 ? 1 : v < 16000 ? v : 16000);
				}
			}
		}
	}

	uint64_t rate = (uint64_t)(e->net && e->net->sampling_freq > 0 ? e->net->sampling_freq : (e->freq > 0 ? e->freq : 0));
	uint32_t bpm = map[0].bpm, speed = map[0].speed;
	uint64_t len = line_length(rate, bpm, speed);
	uint64_t total = 0;   // 1/256 frames
	for (int i = 0; i < num; i++) {
		kalder_tempo* t = &map[i];
		if (t->bpm) {
			bpm = t->bpm;
			if (t->speed) speed = t->speed;
			len = line_length(rate, bpm, speed);
		} else if (t->speed) {
			speed = t->speed;
			len = line_length(rate, bpm, speed);
		}
		t->bpm = (uint16_t)bpm;
		t->speed = (uint8_t)speed;
		if (frame_pos) frame_pos[i] = clamp_frames(total / 256);
		total += len;
	}
	return clamp_frames(total / 256);
}

int kalder_get_proj_frames(kalder_engine* engine)
{
	if (!engine) return 0;
	return (int)song_frames(engine, INT32_MAX);
}

char* kalder_replace_extension(const char* name, const char* ext, const char* owner)
{
	if (!name || !ext) return nullptr;
	const char* slash = strrchr(name, '/');
	const char* base = slash ? slash + 1 : name;
	const char* dot = strrchr(base, '.');
	size_t keep = dot ? (size_t)(dot - name) : strlen(name);
	size_t ext_len = strlen(ext);
	char* r = (char*)omem_new(keep + ext_len + 1, owner);
	if (!r) return nullptr;
	memcpy(r, name, keep);
	memcpy(r + keep, ext, ext_len + 1);
	return r;
}

char* kalder_export_module_name(const char* name, int mod_num, const char* mod_name)
{
	char suffix[16 + TSYNTH_NAME_MAX + 8];
	if (mod_num == 0) {
		snprintf(suffix, sizeof(suffix), ".wav");
	} else {
		// Numbers above 0xFF keep all their digits, so two modules never share a file.
		snprintf(suffix, sizeof(suffix), "_%02X_%.*s.wav", (unsigned)mod_num, (int)TSYNTH_NAME_MAX,
			mod_name ? mod_name : "");
		for (char* c = suffix; *c; c++)
			if (*c == '/') *c = '_';
	}
	return kalder_replace_extension(name, suffix, "kalder_export_module_name");
}

int kalder_export_to_wav(const char* filename, int format, int mode, int mod_num, kalder_export_progress progress,
	void* progress_data, kalder_engine* engine)
{
	kalder_engine* e = engine;
	if (!e || !e->net || !filename) return KALDER_EXPORT_ERR_WRITE;
	if (format != KALDER_EXPORT_FLOAT) format = KALDER_EXPORT_INT16;
	int b = bytes_of(format);

	kalder_stop_and_keep_record(e);
	kalder_host(KALDER_CB_STOP_SLOT, e);
	// The export plays the song from its start to its end; the user's position
	// comes back afterwards (it is saved with the project).
	int32_t saved_line = kalder_shared(e->line).load(std::memory_order_relaxed);
	uint32_t saved_flags = e->flags;
	e->flags |= KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_EXPORTING;
	const uint8_t saved_offline = e->net->offline;
	std::atomic_ref<uint8_t>(e->net->offline).store(1, std::memory_order_relaxed);

	bool test = strcmp(filename, KALDER_EXPORT_TEST_NAME) == 0;
	// A WAV file's sizes are 32-bit: the data of a longer song is cut there.
	int64_t most = (int64_t)(UINT32_MAX - 36) / (b * 2);
	if (most > INT32_MAX) most = INT32_MAX;
	int64_t length = song_frames(e, most + 1);
	int frames = (int)(length < 0 ? 0 : (length > most ? most : length));
	olog_message("Project length (frames): %d\n", frames);
	if (length > most) olog_message("The export is cut at %d frames: a WAV file holds no more\n", frames);
	int rate = e->net->sampling_freq;

	int result = length < 0 ? KALDER_EXPORT_ERR_LENGTH : 0;
	bool started = false;
	export_worker w{};
	w.engine = e;
	w.frames = frames;
	w.piece = KALDER_EXPORT_PIECE;
	w.format = format;
	w.channels = 2;
	uint64_t announced = (uint64_t)frames * (uint64_t)b * 2;
	othread th;
	othread_clear(&th);

	if (result == 0) {
		w.buf = omem_new((size_t)KALDER_EXPORT_PIECE * 2 * (size_t)b, "kalder_export_to_wav");
		if (!w.buf) result = KALDER_EXPORT_ERR_BUFFER;
	}
	if (result == 0) {
		command(KALDER_CMD_CLEAN, 0, e);
		render_scratch(w.buf, format, KALDER_EXPORT_PIECE, e);
		command(KALDER_CMD_SET_POSITION, 0, e);
		command(KALDER_CMD_PLAY, 0, e);
		started = true;
		kalder_shared(e->export_cancel).store(0, std::memory_order_relaxed);
		uint32_t ms = otime_ms();
		e->play_request_ms[0] = ms;
		e->play_request_ms[1] = ms;
		kalder_shared(e->loop_pat).store(-1, std::memory_order_relaxed);
		e->next_loop_pat = -1;

		w.files_num = e->net->mods_num;
		w.files = (int32_t*)omem_znew((size_t)(w.files_num ? w.files_num : 1) * sizeof(int32_t), "kalder_export_to_wav");
		if (!w.files) result = KALDER_EXPORT_ERR_TABLE;
	}
	if (result == 0 && !test) {
		uint8_t header[KALDER_WAV_HEADER_SIZE];
		make_header(header, format, rate, announced);
		result = open_outputs(filename, mode, mod_num, header, w.files, e);
		if (result == KALDER_EXPORT_ERR_WRITE) {
			// Nothing is worth rendering when the only file of the mode is missing.
			bool any = false;
			for (uint32_t m = 0; m < w.files_num; m++) any = any || w.files[m] != 0;
			if (any) {
				result = 0;
				w.write_error = 1;
			}
		}
	}
	if (result == 0) {
		if (othread_create(&th, worker_proc, &w, 0) != 0) {
			result = KALDER_EXPORT_ERR_THREAD;
		} else {
			auto period = test ? std::chrono::milliseconds(500) : EXPORT_REPORT_PERIOD;
			// Reports after every wake, the last one included, so even a render
			// shorter than one period is seen to end.
			for (bool finished = false; !finished;) {
				{
					std::unique_lock<std::mutex> hold(w.wake_lock);
					finished = w.wake.wait_for(hold, period, [&w] { return w.finished; });
				}
				int done = kalder_shared(w.done).load(std::memory_order_acquire);
				int p = frames < 256 ? 0 : (done & ~255) / (frames / 256);
				if (progress) progress(progress_data, p);
			}
			// The worker has left its loop and only returns: joined at once, not
			// polled for.
			othread_destroy(&th, OTIMEOUT_INFINITE);
		}
	}
	if (started) {
		// The song must not go on playing once slot 0 runs again.
		for (int i = 0; i < 2; i++) {
			command(KALDER_CMD_STOP, 0, e);
			command(KALDER_CMD_CLEAN, 0, e);
			render_scratch(w.buf, format, 8, e);
		}
	}

	int done = w.done;
	bool write_error = w.write_error;
	// A render the program was told to end (SIGINT, SIGTERM, the window closed)
	// failed: its files are not kept, and the previous ones stay.
	bool interrupted = done < frames && !write_error && exit_requested(e);
	if (interrupted && w.files) {
		bool any = false;
		for (uint32_t m = 0; m < w.files_num; m++) any = any || w.files[m] != 0;
		if (any) olog_message("Export of %s stopped before the end: the file is not written\n", filename);
	}
	for (uint32_t m = 0; w.files && m < w.files_num; m++) {
		if (!w.files[m]) continue;
		if (!finish_output(w.files[m], format, rate, announced, (uint64_t)done * (uint64_t)b * 2, interrupted) &&
			!interrupted)
			write_error = true;
		w.files[m] = 0;
	}
	if (result == 0 && write_error) result = KALDER_EXPORT_ERR_WRITE;
	if (result == 0 && done < frames) result = KALDER_EXPORT_ERR_STOPPED;

	omem_free(w.buf);
	omem_free(w.files);
	e->flags = saved_flags;
	std::atomic_ref<uint8_t>(e->net->offline).store(saved_offline, std::memory_order_relaxed);
	if (started) kalder_set_position(saved_line < 0 ? 0 : saved_line, e);
	kalder_host(KALDER_CB_START_SLOT, e);
	if (result) olog_message("kalder_export_to_wav() error %d\n", result);
	return result;
}
