// X keysyms -> the system's key codes. Pure: it needs no X connection.
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <X11/keysym.h>

namespace {
// One keysym and the key code it posts; g_keys is searched in order and the first match wins.
struct key_pair
{
	unsigned long sym;
	int code;
};

// Keypad variants share the codes of the main keys, so both post the same event; Num_Lock and
// Mode_switch are absent because x11_key_code rejects them first.
const key_pair g_keys[] = {
	{ XK_BackSpace, KEY_BACKSPACE },
	{ XK_Tab, KEY_TAB },
	{ XK_KP_Tab, KEY_TAB },
	{ XK_Return, KEY_ENTER },
	{ XK_KP_Enter, KEY_ENTER },
	{ XK_Escape, KEY_ESCAPE },
	{ XK_Up, KEY_UP },
	{ XK_KP_Up, KEY_UP },
	{ XK_Down, KEY_DOWN },
	{ XK_KP_Down, KEY_DOWN },
	{ XK_Left, KEY_LEFT },
	{ XK_KP_Left, KEY_LEFT },
	{ XK_Right, KEY_RIGHT },
	{ XK_KP_Right, KEY_RIGHT },
	{ XK_Insert, KEY_INSERT },
	{ XK_KP_Insert, KEY_INSERT },
	{ XK_Delete, KEY_DELETE },
	{ XK_KP_Delete, KEY_DELETE },
	{ XK_Home, KEY_HOME },
	{ XK_KP_Home, KEY_HOME },
	{ XK_End, KEY_END },
	{ XK_KP_End, KEY_END },
	{ XK_Prior, KEY_PAGEUP },
	{ XK_KP_Prior, KEY_PAGEUP },
	{ XK_Next, KEY_PAGEDOWN },
	{ XK_KP_Next, KEY_PAGEDOWN },
	{ XK_Caps_Lock, KEY_CAPS },
	{ XK_Shift_L, KEY_SHIFT },
	{ XK_Shift_R, KEY_SHIFT },
	{ XK_Control_L, KEY_CTRL },
	{ XK_Control_R, KEY_CTRL },
	{ XK_Alt_L, KEY_ALT },
	{ XK_Alt_R, KEY_ALT },
	// Keypad keys that are characters elsewhere: 162 + keysym would wrap onto
	// the codes of other keys.
	{ XK_KP_Space, ' ' },
	{ XK_KP_Multiply, '*' },
	{ XK_KP_Add, '+' },
	{ XK_KP_Separator, ',' },
	{ XK_KP_Subtract, '-' },
	{ XK_KP_Decimal, '.' },
	{ XK_KP_Divide, '/' },
	{ XK_KP_Equal, '=' },
};

bool is_keypad(unsigned long sym)
{
	// The keypad keysyms, from XK_KP_Space to XK_KP_9.
	return sym >= 0xFF80 && sym <= 0xFFB9;
}
}

int x11_key_code(unsigned long sym0, unsigned long sym1, int numlock)
{
	unsigned long sym = sym0;
	// With Num Lock on, a keypad key takes its level-1 keysym, so XK_KP_End with level 1 XK_KP_1
	// posts '1'; when level 1 has no keysym (0), level 0 is kept.
	if (numlock && is_keypad(sym0) && sym1 != 0) sym = sym1;
	// Mode_switch posts no key event, though x11_key_modifier still turns it into EVT_FLAG_MODE.
	if (sym == 0 || sym == XK_Num_Lock || sym == XK_Mode_switch) return -1;
	// Printable ASCII keysyms are their own character codes: XK_a (0x61) gives 97.
	if (sym >= 32 && sym <= 126) return (int)sym;
	// XK_KP_7 gives '0' + 7 = 55, the same code as the main 7 key.
	if (sym >= XK_KP_0 && sym <= XK_KP_9) return (int)('0' + (sym - XK_KP_0));
	// XK_F5 gives 128 + 4 = 132; F13 and above fall through to KEY_OTHER.
	if (sym >= XK_F1 && sym <= XK_F12) return (int)(KEY_F1 + (sym - XK_F1));
	for (const key_pair& k : g_keys)
		if (k.sym == sym) return k.code;
	// 65535 - 162 = 65373; a larger keysym would push the code past 16 bits, so it posts nothing,
	// while keysym 0x100 gives 162 + 256 = 418.
	if (sym > 65535 - KEY_OTHER) return -1;
	return (int)(KEY_OTHER + sym);
}

// A Shift, Control or Alt key gets both a code (KEY_SHIFT and the like) from x11_key_code and a
// flag here; Mode_switch gets only the flag.
uint32_t x11_key_modifier(unsigned long sym)
{
	switch (sym) {
	case XK_Shift_L:
	case XK_Shift_R:
		return EVT_FLAG_SHIFT;
	case XK_Control_L:
	case XK_Control_R:
		return EVT_FLAG_CTRL;
	case XK_Alt_L:
	case XK_Alt_R:
		return EVT_FLAG_ALT;
	case XK_Mode_switch:
		return EVT_FLAG_MODE;
	}
	return 0;
}
