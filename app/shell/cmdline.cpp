// Command-line options and the command-line render.
//
// The render is the program's headless job: no window, no dialog and no session
// question can stop it, and it exports only the file that was named. Anything
// that keeps the named file from becoming the output (it does not open, is not a
// song, fails to load; the output cannot be written) ends the program with a
// message naming the file and the reason, on standard error and in the log, and
// a failure status.
//
// The engine's host callback and the slot-0 render are the main window's.
#include "app/shell/cmdline.h"
#include "app/shell/main_window.h"
#include "base/ofs.h"
#include "base/ofs_save.h"
#include "base/oftype.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/ostring.h"
#include "base/sound.h"
#include "engine/engine.h"
#include "engine/export.h"
#include "engine/import.h"
#include "engine/load_budget.h"
#include "engine/project.h"
#include "engine/render.h"
#include "engine/transport.h"
#include "synth/modules/gpio.h"
#include "wm/wm.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

int console_progress_last;

namespace {

// No interface: no UI ring, icons, undo journal or MIDI keyboards.
constexpr uint32_t RENDER_ENGINE_FLAGS = KALDER_ENGINE_FLAG_NET1 | KALDER_ENGINE_FLAG_NET2 | KALDER_ENGINE_FLAG_NO_GUI |
	KALDER_ENGINE_FLAG_NO_VISUAL | KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_UNDO;

void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char* fmt, ...)
{
	va_list a;
	va_start(a, fmt);
	vfprintf(stderr, fmt, a);
	va_end(a);
	fflush(stderr);
	va_start(a, fmt);
	olog_vmessage(fmt, a);
	va_end(a);
}

// Loads the named file as the project. False (after the message) when it is
// not a song or does not load.
bool load_song(const char* path, kalder_engine* e)
{
	int f = ofs_open(path, "rb");
	if (f <= 0) {
		const int err = errno;
		if (err == EISDIR || err == EINVAL) fail("Can't render %s: %s\n", path, err == EISDIR ? "it is a folder" : "it is not a file");
		else fail("Can't render %s: the file can't be opened\n", path);
		return false;
	}
	const int format = ofs_get_file_format(path, 0);
	if (!kalder_is_song_format(format)) {
		// Anything of no known format was last tried as a MOD without a tag.
		uint8_t head[OFS_MOD15_HEADER];
		char why[96];
		ofs_rewind(f);
		const int64_t size = ofs_bytes_left(f);
		const bool whole = ofs_read(head, 1, sizeof(head), f) == sizeof(head);
		ofs_close(f);
		if (format != OFS_FORMAT_UNKNOWN) {
			fail("Can't render %s: not a project or song file\n", path);
		} else if (!whole) {
			fail("Can't render %s: not a project or song file; not a MOD file: %lld bytes are shorter than a MOD "
				 "header\n", path, (long long)(size < 0 ? 0 : size));
		} else {
			if (!ofs_mod15_header_fault(head, size, why, sizeof(why))) snprintf(why, sizeof(why), "unknown format");
			fail("Can't render %s: not a project or song file; not a MOD file: %s\n", path, why);
		}
		return false;
	}
	ofs_close(f);
	int r = kalder_load_proj(path, KALDER_LOAD_CHANGED, e);
	if (r == -1) {
		const char* why = xm_load_refusal();
		if (why[0]) fail("Can't render %s: %s\n", path, why);
		else fail("Can't render %s: not a project or song file\n", path);
		return false;
	}
	if (r == KALDER_LOAD_ERR_BUDGET) {
		fail("Can't render %s: the project needs more than %llu MB of memory (load error %d)\n", path,
			(unsigned long long)(KALDER_LOAD_MEMORY_BUDGET >> 20), r);
		return false;
	}
	if (r != 0) {
		fail("Can't render %s: the file is damaged (load error %d)\n", path, r);
		return false;
	}
	// The designed partial load plays what came before the budget ran out; the
	// render says so, as it would be missed in the log.
	if (tsynth_budget_last_load_spent()) {
		fprintf(stderr, "%s: the project needs more than %llu MB of memory: it is rendered only in part\n", path,
			(unsigned long long)(KALDER_LOAD_MEMORY_BUDGET >> 20));
		fflush(stderr);
	}
	return true;
}

const char* export_error_text(int r)
{
	switch (r) {
	case KALDER_EXPORT_ERR_WRITE: return "the output can't be created or written";
	case KALDER_EXPORT_ERR_STOPPED: return "stopped before the end";
	case KALDER_EXPORT_ERR_BUFFER:
	case KALDER_EXPORT_ERR_TABLE: return "out of memory";
	case KALDER_EXPORT_ERR_THREAD: return "the render thread did not start";
	case KALDER_EXPORT_ERR_LENGTH: return "the song length can't be computed (out of memory)";
	default: return "export error";
	}
}

// Whether both names lead to one existing file (a link or another spelling
// of the input must not be overwritten by the render either).
bool same_file(const char* a, const char* b)
{
	char* ra = ofs_make_filename(a, 1);
	char* rb = ofs_make_filename(b, 1);
	struct stat sa, sb;
	bool same = ra && rb && stat(ra, &sa) == 0 && stat(rb, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
	omem_free(ra);
	omem_free(rb);
	return same;
}

// -v, -t, -p, then the export. True when the export finished.
bool apply_and_export(window_manager* wm, const app_cmdline* cl, kalder_engine* e)
{
	if (cl->volume >= 0) e->net->global_volume = cl->volume * 256 / 100;
	if (cl->line != APP_CMDLINE_NO_LINE) kalder_rewind(cl->line, -1, e);
	if (cl->play) kalder_play(0, 0, -1, e);
	char* out = strcmp(cl->output, ".") == 0 ? kalder_replace_extension(cl->file, ".wav", "app_cmdline_render")
	                                         : omem_strdup(cl->output);
	if (!out) {
		fail("Can't render %s: out of memory\n", cl->file);
		return false;
	}
	if (same_file(cl->file, out)) {
		fail("Can't render %s to %s: the output is the input file\n", cl->file, out);
		omem_free(out);
		return false;
	}
	console_progress_last = 0;
	int format = cl->output_format == 1 ? KALDER_EXPORT_FLOAT : KALDER_EXPORT_INT16;
	int r = kalder_export_to_wav(out, format, KALDER_EXPORT_MIX, 0, console_progress, wm, e);
	wm_exit_request(wm);
	// The writer's own reason (write-protected, a folder, a full disk) is what
	// the user needs to read where the failure is shown.
	const char* why = r == KALDER_EXPORT_ERR_WRITE ? ofs_save_refusal() : "";
	if (r != 0 && why[0]) fail("Can't render %s to %s: %s; %s (error %d)\n", cl->file, out, export_error_text(r), why, r);
	else if (r != 0) fail("Can't render %s to %s: %s (error %d)\n", cl->file, out, export_error_text(r), r);
	omem_free(out);
	return r == 0;
}

}

void app_parse_cmdline(int argc, char* const* argv, app_cmdline* cl)
{
	memset(cl, 0, sizeof(*cl));
	cl->volume = -1;
	cl->line = APP_CMDLINE_NO_LINE;
	for (int i = 1; i < argc; i++) {
		const char* w = argv[i];
		if (!w) continue;
		if (strcmp(w, "clearall") == 0) {
			cl->clearall = 1;
			continue;
		}
		if (w[0] != '-') {
			cl->file = w;
			continue;
		}
		const char* o = w + 1;
		bool has_value = i + 1 < argc && argv[i + 1];
		if (!strcmp(o, "id") || !strcmp(o, "cfg")) {
			i++;
		} else if (!strcmp(o, "p")) {
			cl->play = 1;
			cl->seen++;
		} else if (!strcmp(o, "v") || !strcmp(o, "t") || !strcmp(o, "o") || !strcmp(o, "of")) {
			if (!has_value) continue;
			const char* v = argv[++i];
			cl->seen++;
			if (!strcmp(o, "v")) {
				int vol = string_to_int(v);
				cl->volume = vol > APP_CMDLINE_MAX_VOLUME ? APP_CMDLINE_MAX_VOLUME : vol;
			} else if (!strcmp(o, "t")) {
				cl->line = kalder_clamp_song_line(string_to_int(v));
			} else if (!strcmp(o, "o")) {
				cl->output = v;
			} else if (!strcmp(v, "wav32")) {
				cl->output_format = 1;
			} else if (!strcmp(v, "wav16")) {
				cl->output_format = 0;
			}
		}
	}
}

int console_progress(void* wm, int progress)
{
	int percent = progress * 100 / 256;
	if (percent == console_progress_last) return 0;
	printf("%d%%       \r", percent);
	fflush(stdout);
	console_progress_last = percent;
	window_manager* w = (window_manager*)wm;
	if (!w) return 0;
	char scratch[64];
	wm_do_events(scratch, w);
	return wm_frame_and_exit_check(w);
}

int app_cmdline_render(window_manager* wm, const app_cmdline* cl)
{
	if (!wm || !cl || !cl->file || !cl->output) return -1;
	// A file to render may hold GPIO modules; hardware stays untouched.
	tsynth_gpio_set_inert(1);
	ombrel_sound* ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "app_init");
	if (!ss) {
		fail("Can't render %s: out of memory\n", cl->file);
		return -1;
	}
	// A render needs no device: it runs on an offline stream at the profile's
	// rate, the same file whatever sound server happens to run, and the audio
	// settings stay as they are for the next interactive start. Probing the
	// drivers would only cost time and print their complaints.
	int r = ombrel_sound_init(ss, wm, 0, -1, -1, OMBREL_SOUND_FLAG_OFFLINE);
	if (r != 0) {
		fail("Can't render %s: the sound stream can't be opened (error %d)\n", cl->file, r);
		omem_free(ss);
		return -1;
	}

	// The render runs as fast as the machine allows: the loop its progress
	// calls run never waits for a frame.
	wm->no_frame_pacing = 1;
	bool ok = false;
	kalder_engine* e = (kalder_engine*)omem_znew(sizeof(kalder_engine), "app_init");
	if (e) {
		// The host callback reaches the stream through a main-data record
		// that holds only the sound object and slot 0.
		kalder_window_data host;
		memset(&host, 0, sizeof(host));
		host.sound = ss;
		kalder_engine_init(RENDER_ENGINE_FLAGS, ss->freq, nullptr, ss, kalder_sound_stream_control, &host, e);
		// Nothing renders an offline stream's slots, so slot 0 stays empty and
		// the engine renders its commands itself.
		if (!e->net) fail("Can't render %s: out of memory\n", cl->file);
		else if (load_song(cl->file, e)) ok = apply_and_export(wm, cl, e);
		kalder_engine_close(e);
		omem_free(e);
	} else {
		fail("Can't render %s: out of memory\n", cl->file);
	}
	wm->no_frame_pacing = 0;
	ombrel_sound_deinit(ss);
	omem_free(ss);
	return ok ? -2 : -1;
}
