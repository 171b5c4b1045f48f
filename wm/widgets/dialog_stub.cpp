// Until dialog windows exist, a dialog only puts its text into the log, so
// messages such as memory failures still reach the user, and reports that it
// was closed without a choice: callers then take their safe default.
#include "wm/widgets/dialog.h"
#include "base/olog.h"
#include <cstring>

int dialog(const char*, const char* text, const char*, window_manager*)
{
	if (text && text[0]) {
		size_t len = strlen(text);
		olog_message(text[len - 1] == '\n' ? "%s" : "%s\n", text);
	}
	return -1;
}
