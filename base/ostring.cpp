#include "base/ostring.h"
#include <cstdlib>

int string_to_int(const char* s)
{
	return s ? atoi(s) : 0;
}
