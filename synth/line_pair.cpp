/*
 * Grows a module's two float lines against the load budget: the growth of both lines is charged
 * first, the blocks are then made or resized, and on any failure the charge is refunded, so
 * *charged counts only what is held; tsynth_lines_uncharge hands the whole count back at once.
 */
#include "synth/line_pair.h"
#include "base/olog.h"
#include "base/omem.h"
#include "synth/load_budget.h"
#include <atomic>

bool tsynth_lines_grow(float* lines[2], bool resize, int64_t have, int64_t want, int64_t* charged, uint8_t* logged,
	const char* failure)
{
	// Both lines are charged together: growing from 1000 to 3000 frames asks for 2000 * 2 * 4 =
	// 16000 bytes.
	const int64_t c = tsynth_budget_charge((want - have) * 2 * (int64_t)sizeof(float));
	if (c < 0) return false;
	const size_t bytes = (size_t)want * sizeof(float);
	bool made = true;
	if (resize) {
		for (int i = 0; i < 2 && made; i++) {
			float* b = (float*)omem_resize2(lines[i], bytes);
			if (b) lines[i] = b;
			made = b != nullptr;
		}
	} else {
		for (int i = 0; i < 2; i++) lines[i] = (float*)omem_znew(bytes, "tsynth_lines_grow");
		made = lines[0] && lines[1];
		if (!made)
			for (int i = 0; i < 2; i++) lines[i] = (float*)omem_free(lines[i]);
	}
	if (!made) {
		tsynth_budget_refund(c);
		if (!*logged) {
			*logged = 1;
			olog_message("%s", failure);
		}
		return false;
	}
	if (c > 0) std::atomic_ref<int64_t>(*charged).fetch_add(c);
	return true;
}

void tsynth_lines_uncharge(int64_t* charged)
{
	tsynth_budget_refund(std::atomic_ref<int64_t>(*charged).exchange(0));
}
