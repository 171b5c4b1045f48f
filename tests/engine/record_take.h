// What the recording tests share: ending a take and collecting the patterns it
// made.
#pragma once
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/transport.h"
#include <vector>

// Stops the take, keeping what it recorded, and returns the patterns in slots
// 1 and up, in slot order.
inline std::vector<kalder_pattern*> stop_take(kalder_engine* e)
{
	kalder_stop_and_keep_record(e);
	std::vector<kalder_pattern*> v;
	for (int s = 1; s < e->pats_num; s++)
		if (kalder_get_pattern(s, e)) v.push_back(kalder_get_pattern(s, e));
	return v;
}
