// One load's memory budget: what a load (a project with everything nested in
// it, a module file, an imported song) may add to the memory in use. Begins
// nest; the outermost one sets the budget and its starting point. Once it is
// spent, tsynth_add_module refuses every module until the outermost end.
#pragma once
#include <cstdint>

void tsynth_budget_begin(uint64_t bytes);
void tsynth_budget_end();
// True while a running load has spent its budget (logged once per load).
bool tsynth_budget_spent();
