// The window tree: creation and removal with a pool of reused records, children,
// searches, showing and hiding, the pointer hit test and named values kept on
// hidden holder windows.
//
// A removed record sits in the pool (WIN_FLAG_REMOVED) and comes back with a
// new id: code keeping a window pointer across a removal compares the id too.
// Ids run 1..65535 and skip 0, which means "no window" in focus_id.
#include "wm/wm.h"
#include "base/olog.h"
#include "base/omem.h"
#include <cstring>

namespace {
const int POOL_STEP = 16;
const int CHILDREN_STEP = 4;
// Tick values wrap, so subtracting this from the current tick still gives a time that lies this
// far in the past; a first click can never pair with a click from before creation.
const uint32_t CLICK_PAST = 500000;   // ticks (10 s): no double click with a click before creation

size_t pool_size(window_manager* wm)
{
	// Gives the slot count, including empty slots, read from the omem block size, so no separate
	// counter is kept; with no pool yet it is 0.
	return wm->window_pool ? omem_get_size(wm->window_pool) / sizeof(window*) : 0;
}

// Takes the first filled slot and empties it; null when every slot is empty, and make_window then
// allocates a fresh record.
window* take_from_pool(window_manager* wm)
{
	size_t n = pool_size(wm);
	for (size_t i = 0; i < n; i++) {
		window* w = wm->window_pool[i];
		if (w) {
			wm->window_pool[i] = nullptr;
			return w;
		}
	}
	return nullptr;
}

// Fills the first empty slot. When there is none, the array grows by POOL_STEP zeroed slots and
// the record takes the first new one, so 16 records fill 16 slots and the 17th makes 32.
void put_into_pool(window* w, window_manager* wm)
{
	size_t n = pool_size(wm);
	for (size_t i = 0; i < n; i++) {
		if (!wm->window_pool[i]) {
			wm->window_pool[i] = w;
			return;
		}
	}
	window** grown = (window**)omem_resize(wm->window_pool, (n + POOL_STEP) * sizeof(window*));
	if (!grown) {
		// keep the record out of reach rather than losing track of it
		omem_free(w->name);
		omem_free(w);
		return;
	}
	memset(grown + n, 0, POOL_STEP * sizeof(window*));
	grown[n] = w;
	wm->window_pool = grown;
}

uint16_t next_id(window_manager* wm)
{
	// The counter is 32 bits but the id is 16: from 65535, adding 1 wraps to 0, which is turned
	// into 1, so ids go 65535, 1, 2 and never 0.
	uint16_t id = (uint16_t)(wm->next_window_id + 1);
	if (id == 0) id = 1;
	wm->next_window_id = id;
	return id;
}

// A record from the pool or a new zero-filled one, set up without any event.
window* make_window(const char* name, int x, int y, int xsize, int ysize, uint32_t color, window* parent,
	void* host, window_handler handler, window_manager* wm)
{
	// A pooled record is zero apart from what clear_removed kept, and a new one is zero-filled, so
	// the fields not set below (data, children, reg, controllers, visible) start at zero either
	// way.
	window* w = take_from_pool(wm);
	if (!w) w = (window*)omem_znew(sizeof(window), "new_window");
	if (!w) return nullptr;
	w->id = next_id(wm);
	w->flags = 0;
	w->wm = wm;
	// A pooled record still holds its previous name, which is released here.
	omem_free(w->name);
	w->name = omem_strdup(name ? name : "");
	w->x = (int16_t)x;
	w->y = (int16_t)y;
	w->xsize = (int16_t)xsize;
	w->ysize = (int16_t)ysize;
	w->color = color;
	w->parent = parent;
	w->host = host;
	w->handler = handler;
	w->controllers_set = 0;
	w->geometry_calculated = 0;
	w->action_handler = nullptr;
	w->action_result = 0;
	w->action_user_data = nullptr;
	w->last_click_time = wm_time_ticks(wm) - CLICK_PAST;
	w->font = wm->default_font;
	return w;
}

// Handlers called directly get an event of their own on the stack: a handler
// that creates windows meanwhile must not find its event overwritten.
int call_direct(window* w, int type, window_manager* wm)
{
	// With no handler the event counts as unused (0); otherwise only type and window are set and
	// the rest of the event is zero.
	if (!w->handler) return 0;
	wm_event e = {};
	e.type = (uint16_t)type;
	e.window = w;
	return w->handler(&e, wm);
}

// Shifts the later entries down one place to keep their order; the child's parent field is left as
// it is.
void remove_child_at(window* parent, int i)
{
	for (int j = i + 1; j < parent->children_count; j++) parent->children[j - 1] = parent->children[j];
	parent->children_count--;
}

// Clears what removal leaves behind; keeps the name (freed at reuse or
// shutdown), the screen position, the id and the owner.
void clear_removed(window* w)
{
	window_manager* wm = w->wm;
	char* name = w->name;
	int16_t sx = w->screen_x, sy = w->screen_y;
	uint16_t id = w->id;
	memset((void*)w, 0, sizeof(*w));
	w->wm = wm;
	w->name = name;
	w->screen_x = sx;
	w->screen_y = sy;
	w->id = id;
	w->flags = WIN_FLAG_REMOVED;
}

bool name_matches(window* w, const char* name, window_handler handler)
{
	if (handler && w->handler != handler) return false;
	return w->name && strcmp(w->name, name) == 0;
}
}

window* new_window_with_host(const char* name, int x, int y, int xsize, int ysize, uint32_t color, window* parent,
	void* host, window_handler handler, window_manager* wm)
{
	window* w = make_window(name, x, y, xsize, ysize, color, parent, host, handler, wm);
	if (!w) return nullptr;
	if (handler) {
		// The handler's reply to EVT_GET_DATA_SIZE gives the size of the zero-filled data block,
		// so the block exists by EVT_AFTER_CREATE; during that event the window is not yet in its
		// parent's children array.
		int size = call_direct(w, EVT_GET_DATA_SIZE, wm);
		if (size > 0) w->data = omem_znew((size_t)size, "new_window data");
		call_direct(w, EVT_AFTER_CREATE, wm);
	}
	// The first window created becomes the root.
	if (!wm->root) wm->root = w;
	if (parent) add_child(parent, w, wm);
	return w;
}

window* new_window(const char* name, int x, int y, int xsize, int ysize, uint32_t color, window* parent,
	window_handler handler, window_manager* wm)
{
	// The new window takes its parent's host; with no parent the host is null.
	return new_window_with_host(name, x, y, xsize, ysize, color, parent, parent ? parent->host : nullptr, handler,
		wm);
}

// A handler told EVT_BEFORE_CLOSE may remove any window, also one whose
// removal is already under way higher up the stack; the closing mark makes
// that second removal a no-op, so a record is pooled exactly once.
static void free_closing_window(window* w, window_manager* wm);

void remove_window(window* w, window_manager* wm)
{
	if (!w) return;
	if (w->flags & WIN_FLAG_REMOVED) {
		olog_message("ERROR: can't remove already removed window (%s)\n", w->name ? w->name : "");
		return;
	}
	if (w->flags & WIN_FLAG_CLOSING) return;
	w->flags |= WIN_FLAG_CLOSING;
	// The window gets EVT_BEFORE_CLOSE before any teardown, while its children, data and links are
	// still intact.
	call_direct(w, EVT_BEFORE_CLOSE, wm);
	free_closing_window(w, wm);
}

void free_window(window* w, window_manager* wm)
{
	// Same teardown as remove_window, except that this window gets no EVT_BEFORE_CLOSE; its
	// children still get one each.
	if (!w || (w->flags & (WIN_FLAG_REMOVED | WIN_FLAG_CLOSING))) return;
	w->flags |= WIN_FLAG_CLOSING;
	free_closing_window(w, wm);
}

static void free_closing_window(window* w, window_manager* wm)
{
	// Always takes entry 0: a freed child detaches itself from its parent through remove_child,
	// and the two branches above drop entries explicitly, so every round shrinks the array and the
	// loop ends.
	while (w->children_count > 0) {
		window* c = w->children[0];
		if (!c || (c->flags & WIN_FLAG_REMOVED)) {
			if (c) olog_message("ERROR: can't remove already removed window (%s)\n", c->name ? c->name : "");
			remove_child_at(w, 0);
			continue;
		}
		if (c->flags & WIN_FLAG_CLOSING) {
			// its removal is under way further up the stack, which finishes it
			remove_child_at(w, 0);
			if (c->parent == w) c->parent = nullptr;
			continue;
		}
		c->flags |= WIN_FLAG_CLOSING;
		call_direct(c, EVT_BEFORE_CLOSE, wm);
		free_closing_window(c, wm);
		// a child whose parent field names another window is still in our array
		if (w->children_count > 0 && w->children[0] == c) remove_child_at(w, 0);
	}
	// The children go first, then the window's own blocks, region and placement programs.
	w->children = (window**)omem_free(w->children);
	w->children_count = 0;
	w->data = omem_free(w->data);
	region_free(w->reg);
	w->reg = nullptr;
	for (int64_t*& c : w->controllers) c = (int64_t*)omem_free(c);

	// Focus, capture and fallback references are cleared, because the record is about to be reused
	// under another id.
	if (wm->focus_window == w) {
		wm->focus_window = nullptr;
		wm->focus_id = 0;
	}
	if (wm->capture_window == w) wm->capture_window = nullptr;
	if (wm->fallback_window == w) wm->fallback_window = nullptr;
	// The root has nothing to detach from; any other window is removed from its parent's children
	// array.
	if (wm->root == w) {
		wm->root = nullptr;
	} else if (w->parent) {
		remove_child(w->parent, w, wm);
	}
	clear_removed(w);
	put_into_pool(w, wm);
}

void add_child(window* parent, window* child, window_manager*)
{
	// When the count is a multiple of CHILDREN_STEP the array is full: 0 grows to 4 entries, 4 to
	// 8. If the resize fails, the child is not added and keeps its parent field.
	if (!parent || !child) return;
	if (parent->children_count % CHILDREN_STEP == 0) {
		size_t n = (size_t)parent->children_count + CHILDREN_STEP;
		window** grown = (window**)omem_resize(parent->children, n * sizeof(window*));
		if (!grown) return;
		parent->children = grown;
	}
	parent->children[parent->children_count++] = child;
	child->parent = parent;
}

void remove_child(window* parent, window* child, window_manager*)
{
	if (!parent || !child) return;
	// Only the first occurrence is removed; a window that is not in the array is left untouched.
	for (int i = 0; i < parent->children_count; i++) {
		if (parent->children[i] == child) {
			remove_child_at(parent, i);
			child->parent = nullptr;
			return;
		}
	}
}

window* find_parent_by_handler(window* w, window_handler handler)
{
	// The search starts with the window itself and then climbs toward the root.
	for (; w; w = w->parent)
		if (w->handler == handler) return w;
	return nullptr;
}

window* find_child_by_handler(window* w, window_handler handler)
{
	if (!w) return nullptr;
	for (int i = 0; i < w->children_count; i++) {
		window* c = w->children[i];
		if (!c) continue;
		if (c->handler == handler) return c;
		for (int j = 0; j < c->children_count; j++)
			if (c->children[j] && c->children[j]->handler == handler) return c->children[j];
		if (window* found = find_child_by_handler(c, handler)) return found;
	}
	return nullptr;
}

window* find_window_by_handler(window* w, window_handler handler)
{
	// Tests the window itself and then its direct children before any deeper search.
	if (!w) return nullptr;
	if (w->handler == handler) return w;
	for (int i = 0; i < w->children_count; i++)
		if (w->children[i] && w->children[i]->handler == handler) return w->children[i];
	return find_child_by_handler(w, handler);
}

window* find_window_by_name(window* w, const char* name, window_handler handler)
{
	// Each level tests the window and then all of its direct children before descending, so a
	// nearer match wins over a deeper one under an earlier child.
	if (!w || !name) return nullptr;
	if (name_matches(w, name, handler)) return w;
	for (int i = 0; i < w->children_count; i++)
		if (w->children[i] && name_matches(w->children[i], name, handler)) return w->children[i];
	for (int i = 0; i < w->children_count; i++)
		if (window* found = find_window_by_name(w->children[i], name, handler)) return found;
	return nullptr;
}

void set_window_name(window* w, const char* name)
{
	if (!w) return;
	if (!name) name = "";
	// An unchanged name keeps its current block.
	if (w->name && strcmp(w->name, name) == 0) return;
	omem_free(w->name);
	w->name = omem_strdup(name);
}

void set_window_action_handler(window* w, window_action_handler handler, void* user_data)
{
	if (!w) return;
	w->action_handler = handler;
	w->action_user_data = user_data;
}

int is_window_visible(window* w)
{
	// Needs a computed, non-empty visible region as well as the flag, so a window just shown but
	// not yet laid out reads as not visible.
	return w && w->visible && w->reg && w->reg->count > 0;
}

void do_show_window(window* w, window_manager* wm)
{
	if (!w) return;
	// EVT_SHOW reaches the handler while visible is still 0. A child marked WIN_FLAG_HIDDEN is
	// skipped together with its whole subtree.
	if (!w->visible) {
		call_direct(w, EVT_SHOW, wm);
		w->visible = 1;
	}
	for (int i = 0; i < w->children_count; i++) {
		window* c = w->children[i];
		if (c && !(c->flags & WIN_FLAG_HIDDEN)) do_show_window(c, wm);
	}
}

void show_window(window* w, window_manager* wm)
{
	if (!w || (w->flags & WIN_FLAG_HIDDEN)) return;
	do_show_window(w, wm);
}

void hide_window(window* w, window_manager* wm)
{
	if (!w) return;
	// The whole subtree is hidden whatever its flags are, and the recursion drops the focus from
	// any window in it that holds it.
	if (wm->focus_window == w) {
		wm->focus_window = nullptr;
		wm->focus_id = 0;
	}
	if (w->visible) {
		call_direct(w, EVT_HIDE, wm);
		w->visible = 0;
	}
	for (int i = 0; i < w->children_count; i++) hide_window(w->children[i], wm);
}

// Clears the persistent mark; returns 1 only when the window was invisible and has been shown.
int unhide_window(window* w, window_manager* wm)
{
	if (!w) return 0;
	w->flags &= ~WIN_FLAG_HIDDEN;
	if (w->visible) return 0;
	do_show_window(w, wm);
	return 1;
}

int hide_window_persistently(window* w, window_manager* wm)
{
	if (!w) return 0;
	w->flags |= WIN_FLAG_HIDDEN;
	if (!w->visible) return 0;
	hide_window(w, wm);
	return 1;
}

window* bring_window_to_front(window* w)
{
	if (!w || !w->parent) return w;
	window* p = w->parent;
	// The last entry is already on top, so the loop stops before it. Children [a, b, c] with w = a
	// become [b, c, a]; the slot freed by the shift takes w, so the array does not grow.
	for (int i = 0; i < p->children_count - 1; i++) {
		if (p->children[i] == w) {
			remove_child_at(p, i);
			p->children[p->children_count++] = w;
			break;
		}
	}
	return w;
}

window* raise_window(window* w)
{
	return bring_window_to_front(w);
}

void invalidate_window_layout(window* w)
{
	if (!w) return;
	// The whole subtree is reset, children first. A region is emptied but kept allocated, and
	// geometry_calculated = 0 has the layout computed again.
	for (int i = 0; i < w->children_count; i++) invalidate_window_layout(w->children[i]);
	if (w->reg) region_empty(w->reg);
	w->geometry_calculated = 0;
}

int find_window_at_pointer(window* w, window** found, window_manager* wm)
{
	if (!w) return 0;
	// The window's own region is tested before its children, which follow in array order. A hit on
	// a pointer-transparent window passes up to the nearest ancestor that is not transparent; if
	// there is none, the result is 0 and this window's children are not searched.
	if (region_point_inside(w->reg, wm->pointer_x, wm->pointer_y)) {
		window* hit = w;
		while (hit && (hit->flags & WIN_FLAG_TRANSPARENT_FOR_POINTER)) hit = hit->parent;
		if (!hit) return 0;
		*found = hit;
		return 1;
	}
	for (int i = 0; i < w->children_count; i++)
		if (find_window_at_pointer(w->children[i], found, wm)) return 1;
	return 0;
}

// Marks value holder windows, so searches by name can tell them apart; it uses no event.
int value_holder_handler(wm_event*, window_manager*) { return 0; }

window* set_window_string_value(window* w, const char* name, char* value)
{
	if (!w) {
		omem_free(value);
		return nullptr;
	}
	window_manager* wm = w->wm;
	// Any holder of that name in w or its subtree is removed first, so each name keeps one value.
	if (window* old = find_window_by_name(w, name, value_holder_handler)) remove_window(old, wm);
	// Built with make_window, so the holder gets no creation events, and it is marked hidden
	// before it is linked, so show_window never shows it.
	window* holder = make_window(name, 0, 0, 0, 0, 0, w, w->host, value_holder_handler, wm);
	if (!holder) {
		omem_free(value);
		return nullptr;
	}
	holder->flags |= WIN_FLAG_HIDDEN;
	add_child(w, holder, wm);
	// The value block becomes the holder's data, which free_closing_window releases. On every
	// path, failures included, the caller no longer owns value.
	holder->data = value;
	if (!wm->root) wm->root = holder;
	return holder;
}

char* get_window_string_value(window* w, const char* name)
{
	window* holder = find_window_by_name(w, name, value_holder_handler);
	// Returns the holder's own block, still owned by the holder; null when there is no holder of
	// that name.
	return holder ? (char*)holder->data : nullptr;
}

int dialog_modal_action_handler(void* user_data, window* w, window_manager*)
{
	// Copies the window's action result to the int that user_data points to and returns 1.
	if (user_data) *(int*)user_data = w->action_result;
	return 1;
}

int popup_menu_modal_action_handler(void* user_data, window* w, window_manager*)
{
	if (user_data) *(int*)user_data = w->action_result;
	return 1;
}

int fdialog_modal_action_handler(void*, window* w, window_manager* wm)
{
	char*& result = wm->result_strings[WM_RESULT_FDIALOG];
	// The previous result is freed on each call; an empty or missing name leaves the result null.
	// Returns 0, unlike the two handlers above.
	result = (char*)omem_free(result);
	const char* name = fdialog_get_filename(w);
	if (name && name[0]) result = omem_strdup(name);
	return 0;
}
