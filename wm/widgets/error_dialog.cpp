// The error dialog: how a failed load, save or export reaches the user. The
// caller's texts, a blank line and the end of the log (where the lower layers
// said why), with "Close" and "Save log", which copies the whole log to a
// file of the user's choice. It does not block.
#include "wm/widgets/dialog.h"
#include "wm/dialogs/fdialog.h"
#include "wm/theme.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/ofs.h"
#include "base/ofs_ops.h"
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {
const size_t LOG_TAIL = 256;     // bytes of the log shown
const size_t TEXT_ROOM = 1280;   // beyond the caller's texts: the formats and the log tail

// Copying a file onto itself would empty it: opening the destination for
// writing truncates the source too.
bool same_file(const char* a, const char* b)
{
	char* ra = ofs_make_filename(a, 1);
	char* rb = ofs_make_filename(b, 1);
	struct stat sa, sb;
	bool same = ra && rb && stat(ra, &sa) == 0 && stat(rb, &sb) == 0 && sa.st_dev == sb.st_dev &&
		sa.st_ino == sb.st_ino;
	omem_free(ra);
	omem_free(rb);
	return same;
}

void save_log(window_manager* wm)
{
	const char* title = "Save log";
	const char* mask = "txt";
	const char* props_id = ".ombrel_log_s";
	const char* name = "log.txt";
	char* path = wm->edialog_fdialog ? wm->edialog_fdialog(title, mask, props_id, name, 0, wm)
									 : fdialog(title, mask, props_id, name, 0, wm);
	const char* log = olog_get_log_file();
	if (!path || !path[0] || !log || same_file(path, log)) return;
	// An output like a render: a link found under the chosen name is replaced,
	// never written through. A failed copy is not reported.
	ofs_copy_to_own_file(path, log);
}
}

void edialog_open(const char* text, const char* text2, window_manager* wm)
{
	const char* a = text ? text : "";
	const char* b = text2 ? text2 : "";
	bool texts = a[0] || b[0];
	// Logged first, so that the tail shown ends with it.
	if (texts) olog_message("Error: %s %s\n", a, b);
	char* tail = olog_get_latest(LOG_TAIL);
	bool log = tail && tail[0];
	size_t size = strlen(a) + strlen(b) + TEXT_ROOM;
	char* message = (char*)omem_new(size, "edialog_open");
	if (message) {
		if (texts && log) snprintf(message, size, "!%s %s\n\nlog: ... %s", a, b, tail);
		else if (log) snprintf(message, size, "log: ... %s", tail);
		else snprintf(message, size, "!%s %s", a, b);
		char buttons[256];
		snprintf(buttons, sizeof(buttons), "%s;%s", wm_get_string(10), wm_get_string(41));
		window* decorator = dialog_open(nullptr, message, buttons, 0, wm);
		window* win = decorator ? find_child_by_handler(decorator, dialog_handler) : nullptr;
		if (win) set_window_action_handler(win, edialog_action_handler, nullptr);
	}
	omem_free(message);
	omem_free(tail);
}

int edialog_action_handler(void*, window* win, window_manager* wm)
{
	int index = win->action_result;
	dialog_close(win, wm);
	if (index == 1) save_log(wm);
	return 0;
}
