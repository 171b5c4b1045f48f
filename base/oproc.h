// Running an external program to its end: started from an argument list (no
// shell ever sees the arguments), standard input from /dev/null, standard output
// and error into a file, and killed when it runs past a time limit.
#pragma once

#define OPROC_NOT_STARTED -1
#define OPROC_TIMED_OUT -2
#define OPROC_KILLED -3   // ended by a signal

// argv[0] is looked up in PATH; argv ends with a null. `out_path` is a real path
// (null: /dev/null), created or truncated. The exit status 0..255, or an OPROC_ code.
int oproc_run(const char* const* argv, const char* out_path, int timeout_ms);
