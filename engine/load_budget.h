// The budget of one load of a project, a module file or an imported song.
#pragma once
#include "synth/load_budget.h"

// What one load (a project with everything nested in it) may add to the
// memory in use, in bytes.
#define KALDER_LOAD_MEMORY_BUDGET ((uint64_t)512 << 20)
// The load error when the budget ran out: what came before is loaded.
#define KALDER_LOAD_ERR_BUDGET 8
