// Option popups of module windows: building the line text.
#include "synth/opt_menu.h"
#include "base/omem.h"
#include "base/ostring.h"
#include "synth/strings.h"
#include <cstring>

opt_menu* opt_menu_new(window* win)
{
	opt_menu* menu = (opt_menu*)omem_znew(sizeof(opt_menu), "opt_menu_new");
	if (!menu) return nullptr;
	menu->text = (char*)omem_znew(256, "opt_menu_new");
	if (!menu->text) {
		omem_free(menu);
		return nullptr;
	}
	menu->win = win;
	return menu;
}

void opt_menu_remove(opt_menu* menu)
{
	if (!menu) return;
	omem_free(menu->text);
	omem_free(menu);
}

int opt_menu_add(opt_menu* menu, const char* text, bool checked, int number)
{
	if (!menu || !menu->text) return 1;
	// "\n" + 0x01 mark 0x01 '|' + up to 8 hex digits + ' ' + terminator
	char head[16];
	size_t n = 0;
	if (menu->text[0]) head[n++] = '\n';
	head[n++] = 0x01;
	head[n++] = checked ? OPT_MENU_MARK_CHECKED : ' ';
	head[n++] = 0x01;
	head[n++] = '|';
	hex_int_to_string((uint32_t)number, head + n);
	n += strlen(head + n);
	head[n++] = ' ';
	head[n] = 0;

	// Either the whole line is appended or the text stays as it was, so the
	// popup's line indices never go out of step with the caller's items.
	size_t old_len = strlen(menu->text);
	char* t = omem_strcat_resize(menu->text, head);
	if (!t) return 1;
	menu->text = t;
	if (text && text[0]) {
		t = omem_strcat_resize(menu->text, text);
		if (!t) {
			menu->text[old_len] = 0;
			return 1;
		}
		menu->text = t;
	}
	return 0;
}

int opt_menu_add_str(opt_menu* menu, int str_id, bool checked, int number)
{
	return opt_menu_add(menu, tsynth_get_string(str_id), checked, number);
}
