// The application's own command-line options, and the command-line render
// `kalder FILE -o OUT.wav` that runs without a display and, when no sound driver
// opens, on an offline sound stream.
#pragma once
#include <cstdint>

struct window_manager;

#define APP_CMDLINE_NO_LINE (-111111)
#define APP_CMDLINE_MAX_VOLUME 400   // percent

struct app_cmdline
{
	const char* file;         // the file to open (a word of the argument vector), or null
	int32_t volume;           // percent, at most 400; -1 = not given
	int32_t line;             // timeline line; APP_CMDLINE_NO_LINE = not given
	uint8_t play;
	const char* output;       // "-o" value, or null
	int32_t output_format;    // 0 = 16-bit WAV, 1 = 32-bit float WAV
	int32_t seen;             // -v, -t, -p, -o, -of seen (each with its value)
	uint8_t clearall;         // the word "clearall" was given
};

// Scans the words after the program name (argv[0]). "-id" and "-cfg" belong to
// the framework and are skipped with their value; options that need a value
// and come last are ignored.
void app_parse_cmdline(int argc, char* const* argv, app_cmdline* cl);

// Progress callback of the command-line export (data: the window manager):
// prints "N%" (with seven blanks and a carriage return) when the percentage
// changes, then lets the window manager run one step. Its result is that step's.
int console_progress(void* wm, int progress);
// The last percentage console_progress printed; reset before an export.
extern int console_progress_last;

// Opens the sound stream (offline when no driver opens), creates an engine,
// loads cl->file, applies -v, -t and -p and exports to cl->output (format by
// -of; "." derives the name from the file). Everything it made is gone when it
// returns: -2 after a finished export, -1 on failure (the reason is on standard
// error and in the log).
int app_cmdline_render(window_manager* wm, const app_cmdline* cl);
