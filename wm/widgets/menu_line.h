// Text from outside (device and port names, their descriptions) as one item
// of a '\n'-separated menu: a control character, a line end above all, would
// split the item and shift the ones after it, so that a choice would pick
// another entry than the one shown.
#pragma once
#include <string>

// s with every control character as a space; null gives "".
std::string menu_one_line(const char* s);
