// Placeholder XM/MOD reader until that import lands: it declines
// every file, so the project loader leaves the engine untouched for anything
// that is not a project file.
#include "engine/import.h"

xm_song* xm_load(int)
{
	return nullptr;
}

void xm_remove_song(xm_song*)
{
}

void kalder_import_xm(xm_song*, uint32_t, kalder_engine*)
{
}
