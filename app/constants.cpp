// What the application tells the framework about itself.
#include "base/ombrel.h"

#ifndef KALDER_VERSION_TEXT
// Used only when the build defines no version text, so both the title and the usage banner then
// read "v0".
#define KALDER_VERSION_TEXT "0"
#endif

namespace {
// Configuration file paths, ending with a null entry that marks the end of the list for whoever
// walks it.
const char* const config_files[] = {
	"1:/kalder_config.txt",
	"2:/kalder_config.txt",
	"1:/kalder_config.ini",
	"2:/kalder_config.ini",
	nullptr,
};

// Adjacent string literals join at compile time, so the version text and the compiler's __DATE__
// become part of this one array.
const char usage[] =
	"Kalder v" KALDER_VERSION_TEXT " (" __DATE__ ")\n"
	"Usage: kalder [options] [filename]\n"
	"Options:\n"
	" -?            show help\n"
	" clearall      reset all settings\n"
	" -id <appid>   set app ID if you want to run several copies of the Kalder\n"
	" -cfg <config> apply additional configuration in the following format:\n"
	"               \"OPTION1=VALUE|OPTION2=VALUE|...\"\n"
	" -v <volume>   set volume (in percent)\n"
	" -t <line>     jump to the specified position of the timeline\n"
	" -p            play\n"
	" -of <format>  output format: wav16 (default), wav32\n"
	" -o <filename> output to file; predefined filenames:\n"
	"               \"exporttest\" - engine speed test (without saving to disk);\n"
	"               \".\" - auto file name (derived from the source file name);\n"
	"[filename]     the file to open: a project, module, pattern, MIDI, XM or MOD file\n";
}

// Positional initialiser: each value fills the app_constants field at the same position, so
// reordering that struct's fields moves these values silently.
const app_constants g_app_constants = {
	"Kalder v" KALDER_VERSION_TEXT " (" __DATE__ ")",
	800,
	600,
	0x4001,
	"Kalder",
	"3:/kalder_log.txt",
	config_files,
	usage,
};
