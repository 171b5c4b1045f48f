// The application's text table as installed for module code (see strings.h).
#include "synth/strings.h"

namespace {
const char* (*volatile g_get)(unsigned int id);
}

void tsynth_set_ui_strings(const char* (*get)(unsigned int id))
{
	g_get = get;
}

const char* (*tsynth_get_ui_strings())(unsigned int id)
{
	return g_get;
}

const char* tsynth_ui_string(unsigned int id)
{
	const char* (*get)(unsigned int) = g_get;
	return get ? get(id) : "";
}
