// Placement programs: storage, the evaluator and the per-window step that
// turns the four edge programs into x, y, xsize and ysize.
#include "wm/placement.h"

#include <algorithm>

#include "base/olog.h"
#include "base/omem.h"
#include "wm/wm.h"

namespace {

// The operator waiting for the next value; OP_ASSIGN replaces the result.
enum layout_op { OP_ASSIGN, OP_ADD, OP_SUB, OP_MIN, OP_MAX, OP_MUL256 };

bool is_opcode(int64_t e)
{
	// A number equal to any of these values is always read as an opcode, never as a number.
	return e >= LAYOUT_REF_WINDOW && e <= LAYOUT_END;
}

// Signed 32-bit arithmetic with wrap-around, done in unsigned.
int32_t wrap_add(int32_t a, int32_t b)
{
	// Unsigned arithmetic wraps without signed overflow.
	return (int32_t)((uint32_t)a + (uint32_t)b);
}

int32_t wrap_sub(int32_t a, int32_t b)
{
	return (int32_t)((uint32_t)a - (uint32_t)b);
}

int32_t wrap_mul(int32_t a, int32_t b)
{
	return (int32_t)((uint32_t)a * (uint32_t)b);
}

int32_t window_field(const window* w, int64_t op)
{
	// A field read before any LAYOUT_REF_WINDOW, or after a null window, is 0.
	if (!w) return 0;
	switch (op) {
	case LAYOUT_REF_X: return w->x;
	case LAYOUT_REF_X2: return w->x + w->xsize;
	case LAYOUT_REF_Y: return w->y;
	case LAYOUT_REF_Y2: return w->y + w->ysize;
	case LAYOUT_REF_XSIZE: return w->xsize;
	default: return w->ysize;
	}
}

} // namespace

int64_t* set_window_controller_elements(window* win, int controller, window_manager* wm,
	const int64_t* elements, int64_t n)
{
	(void)wm;
	if (!win) return nullptr;
	if (controller < 0 || controller > 3) {
		olog_message("set_window_controller(): wrong controller number %d\n", controller);
		return nullptr;
	}
	// A negative count stores a program that is only LAYOUT_END.
	if (n < 0) n = 0;
	// Length up to and including the first LAYOUT_END; one is added when missing.
	int64_t len = 0;
	bool ended = false;
	while (len < n) {
		if (elements[len++] == LAYOUT_END) {
			ended = true;
			break;
		}
	}
	if (!ended) len++;

	// The growth rule (room for 4, then i + 4 whenever element i does not fit),
	// applied in one step so that a failure leaves the old program whole.
	int64_t* prog = win->controllers[controller];
	int64_t cap = prog ? (int64_t)(omem_get_size(prog) / sizeof(int64_t)) : 4;
	int64_t want = cap;
	// The excess is rounded up to a multiple of 4, and the array never shrinks. For example, cap 4
	// and len 9 give 4 + 8 = 12.
	if (len > want) want += (len - want + 3) / 4 * 4;
	// Keeps the byte count from overflowing size_t.
	if (want > (int64_t)(SIZE_MAX / sizeof(int64_t))) return nullptr;
	if (!prog) {
		prog = (int64_t*)omem_new((size_t)want * sizeof(int64_t), "set_window_controller");
	} else if (want != cap) {
		prog = (int64_t*)omem_resize(prog, (size_t)want * sizeof(int64_t));
	}
	if (!prog) {
		olog_message("set_window_controller(): can't store a program of %lld elements\n", (long long)len);
		return nullptr;
	}
	std::copy(elements, elements + (ended ? len : len - 1), prog);
	prog[len - 1] = LAYOUT_END;
	win->controllers[controller] = prog;
	// Without this flag apply_window_controllers leaves the geometry alone.
	win->controllers_set = 1;
	return prog;
}

void calc_controller(const int64_t* program, int32_t* value, int32_t parent_size, window_manager* wm)
{
	if (!program || !value || !wm) return;
	// Starting from the current value lets a program open with an operator, as in LAYOUT_ADD, 10,
	// which moves the edge by 10.
	int32_t r = *value;
	layout_op pending = OP_ASSIGN;
	bool far_side = false;
	bool percent = false;
	window* ref = nullptr;
	auto apply = [&](int32_t v) {
		switch (pending) {
		case OP_ASSIGN: r = v; break;
		case OP_ADD: r = wrap_add(r, v); break;
		case OP_SUB: r = wrap_sub(r, v); break;
		case OP_MIN: r = std::min(r, v); break;
		case OP_MAX: r = std::max(r, v); break;
		// Example: r 200 and v 128 give 25600 >> 8 = 100.
		case OP_MUL256: r = wrap_mul(r, v) >> 8; break; // arithmetic: rounds toward minus infinity
		}
		pending = OP_ASSIGN;
		percent = false;
	};
	for (const int64_t* p = program;; p++) {
		int64_t e = *p;
		if (!is_opcode(e)) {
			int32_t v = (int32_t)(uint32_t)(uint64_t)e;
			// Percent wins over the far side and is cleared by apply, but the far side lasts until
			// LAYOUT_NEAR_SIDE. With a parent of 300, 50 percent gives 150 and far side 10 gives
			// 290.
			if (percent) v = wrap_mul(v, parent_size) / 100;
			else if (far_side) v = wrap_sub(parent_size, v);
			apply(v);
			continue;
		}
		switch (e) {
		case LAYOUT_REF_WINDOW:
			// A program cut short after the opcode has no window to read.
			if (p[1] == LAYOUT_END) {
				*value = r;
				return;
			}
			ref = (window*)(intptr_t)*++p;
			// Windows are calculated on demand, so their order in the tree does not matter.
			if (ref && !ref->geometry_calculated) calc_window_geometry(ref, wm);
			break;
		case LAYOUT_REF_X:
		case LAYOUT_REF_X2:
		case LAYOUT_REF_Y:
		case LAYOUT_REF_Y2:
		case LAYOUT_REF_XSIZE:
		case LAYOUT_REF_YSIZE: apply(window_field(ref, e)); break;
		case LAYOUT_SUB: pending = OP_SUB; break;
		case LAYOUT_ADD: pending = OP_ADD; break;
		case LAYOUT_MIN: pending = OP_MIN; break;
		case LAYOUT_MAX: pending = OP_MAX; break;
		case LAYOUT_MUL256: pending = OP_MUL256; break;
		case LAYOUT_PERCENT: percent = true; break;
		case LAYOUT_NEAR_SIDE: far_side = false; break;
		case LAYOUT_FAR_SIDE: far_side = true; break;
		case LAYOUT_STORE: wm->layout_register = r; break;
		// LOAD replaces the result directly and ignores any pending operator; REG goes through it.
		case LAYOUT_LOAD: r = wm->layout_register; break;
		case LAYOUT_REG: apply(wm->layout_register); break;
		default: // LAYOUT_END
			*value = r;
			return;
		}
	}
}

void apply_window_controllers(window* win, window_manager* wm)
{
	if (!win) return;
	if (win->controllers_set && !(win->flags & WIN_FLAG_IGNORE_CONTROLLERS)) {
		// A window without a parent (a decorated window placed before it is
		// attached) measures against nothing.
		int32_t pw = win->parent ? win->parent->xsize : 0;
		int32_t ph = win->parent ? win->parent->ysize : 0;
		// While busy, a program that refers back to this window makes calc_window_geometry return
		// at once, and reads the fields not yet updated.
		win->geometry_busy = 1;
		int32_t x1 = win->x;
		calc_controller(win->controllers[CONTROLLER_X1], &x1, pw, wm);
		int32_t y1 = win->y;
		calc_controller(win->controllers[CONTROLLER_Y1], &y1, ph, wm);
		// The far edges start from the new near edges plus the old sizes, so a window with only X1
		// or Y1 programs keeps its size.
		int32_t x2 = wrap_add(x1, win->xsize);
		int32_t y2 = wrap_add(y1, win->ysize);
		calc_controller(win->controllers[CONTROLLER_X2], &x2, pw, wm);
		calc_controller(win->controllers[CONTROLLER_Y2], &y2, ph, wm);
		win->geometry_busy = 0;
		// Swapped so that the sizes are never negative.
		if (x2 < x1) std::swap(x1, x2);
		if (y2 < y1) std::swap(y1, y2);
		// Coordinates outside 16 bits are truncated.
		win->x = (int16_t)(uint16_t)(uint32_t)x1;
		win->xsize = (int16_t)(uint16_t)((uint32_t)x2 - (uint32_t)x1);
		win->y = (int16_t)(uint16_t)(uint32_t)y1;
		win->ysize = (int16_t)(uint16_t)((uint32_t)y2 - (uint32_t)y1);
	}
	// Set even without programs, so later references do not calculate the window again.
	win->geometry_calculated = 1;
	if (win->flags & WIN_FLAG_AFTER_LAYOUT) {
		wm_event evt = {};
		evt.type = EVT_AFTER_LAYOUT;
		evt.window = win;
		process_event(&evt, wm);
	}
}

void calc_window_geometry(window* win, window_manager* wm)
{
	if (!win || win->geometry_calculated || win->geometry_busy || !win->parent) return;
	if (win->flags & WIN_FLAG_BEFORE_LAYOUT) {
		wm_event evt = {};
		evt.type = EVT_BEFORE_LAYOUT;
		evt.window = win;
		// The event comes before the programs run, so anything its handler changes on the window
		// is in place for them.
		process_event(&evt, wm);
	}
	apply_window_controllers(win, wm);
}
