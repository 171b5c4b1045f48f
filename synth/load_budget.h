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
// Whether the last outermost load spent its budget (and so was loaded in part).
bool tsynth_budget_last_load_spent();

// A project that starts without a load (a new one, then built by hand) may grow
// into the whole budget `bytes`; ignored while a load runs, whose end sets the
// room to what the load left.
void tsynth_budget_new_project(uint64_t bytes);
// What a module grows after its project has loaded or started (longer lines for
// a new tempo or a controller) is charged against what the project's start left
// of its budget: the bytes counted (0 while a load runs, where the load's own
// measure counts them, or when no project was ever started), or -1 when
// the growth would pass the budget; the module then keeps its old size, and the
// first refusal of a project is logged. Lock-free and allocation-free, so any
// thread may charge; the module gives back what it was counted when it frees.
int64_t tsynth_budget_charge(int64_t bytes);
void tsynth_budget_refund(int64_t bytes);
