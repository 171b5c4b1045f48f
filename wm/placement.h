// Placement programs: each window edge (x1, y1, x2, y2) may be computed by a
// small program of numbers and opcodes from its parent's size, other windows'
// geometry and one register shared by all programs. Programs are evaluated by
// recalc_regions, never when they are set.
//
// A program is an array of 64-bit elements ending with LAYOUT_END. An element
// whose whole value is 30000..30018 is an opcode, the element after
// LAYOUT_REF_WINDOW is a window pointer, and every other element is a number:
// its low 32 bits, signed. Arithmetic is 32-bit with wrap-around.
#pragma once
#include <cstdint>
#include <type_traits>

struct window;
struct window_manager;

#define LAYOUT_REF_WINDOW 30000
#define LAYOUT_REF_X 30001
#define LAYOUT_REF_X2 30002
#define LAYOUT_REF_Y 30003
#define LAYOUT_REF_Y2 30004
#define LAYOUT_REF_XSIZE 30005
#define LAYOUT_REF_YSIZE 30006
#define LAYOUT_SUB 30007
#define LAYOUT_ADD 30008
#define LAYOUT_PERCENT 30009
#define LAYOUT_NEAR_SIDE 30010
#define LAYOUT_FAR_SIDE 30011
#define LAYOUT_MIN 30012
#define LAYOUT_MAX 30013
#define LAYOUT_MUL256 30014
#define LAYOUT_STORE 30015
#define LAYOUT_LOAD 30016
#define LAYOUT_REG 30017
#define LAYOUT_END 30018

// Stores n elements as the program of one edge (0..3), up to and including
// the first LAYOUT_END (added when missing), reusing and growing the window's
// array. Returns the stored array; null for a null window, a controller
// number outside 0..3 or failed storage (the old program stays).
int64_t* set_window_controller_elements(window* win, int controller, window_manager* wm,
	const int64_t* elements, int64_t n);

// Widens one element to 64 bits: integers sign-extended, pointers as addresses.
template <typename T>
constexpr int64_t layout_element(T v)
{
	if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) return (int64_t)(intptr_t)v;
	else {
		static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "placement elements are integers or windows");
		return (int64_t)v;
	}
}

// set_window_controller (window, controller, wm, element, ..., LAYOUT_END).
template <typename... T>
int64_t* set_window_controller(window* win, int controller, window_manager* wm, T... elements)
{
	const int64_t e[] = { layout_element(elements)..., LAYOUT_END };
	return set_window_controller_elements(win, controller, wm, e, (int64_t)sizeof...(T));
}

// Evaluates one program; *value holds the start value and receives the result.
void calc_controller(const int64_t* program, int32_t* value, int32_t parent_size, window_manager* wm);
// Evaluates the four programs and stores the geometry, marks the window
// calculated and sends EVT_AFTER_LAYOUT when the window asks for it.
void apply_window_controllers(window* win, window_manager* wm);
// As apply_window_controllers, unless the window is null, already calculated,
// being calculated (a reference cycle) or without a parent.
void calc_window_geometry(window* win, window_manager* wm);
