/*
 * Flattens text to a single menu line by turning each control character, DEL included, into a
 * space.
 */
#include "wm/widgets/menu_line.h"

std::string menu_one_line(const char* s)
{
	std::string r = s ? s : "";
	for (char& c : r)
		if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
	return r;
}
