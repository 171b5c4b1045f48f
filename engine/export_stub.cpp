// Placeholder song length until the export lands: unknown, reported as 0.
#include "engine/export.h"

int kalder_get_proj_frames(kalder_engine*)
{
	return 0;
}
