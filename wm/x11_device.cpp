// The X11/EGL display device. The window is mapped before EGL starts; a start
// that fails half-way releases everything it made, so no blank window stays
// behind when the window-less device takes over.
//
// Frames are shown by wm/x11_present.cpp: read back and sent as rectangles
// where a swap would send too much through the connection.
//
// X errors are logged and the program goes on: Xlib's default handler exits,
// and an error can come from another client's doing (a selection requestor
// that vanished before our answer, our window destroyed from outside).
//
// The clipboard: other clients asking for CLIPBOARD are answered from the
// clipboard file; our own paste requests come back as SelectionNotify and are
// handed to the framework's mailbox. A selection larger than one X request is
// refused, and an incremental (INCR) answer is dropped: both sides would need
// the chunked protocol.
#include "wm/x11_device.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/ombox.h"
#include "base/ofs.h"
#include "base/oprofile.h"
#include "base/osys.h"
#include "base/othread.h"
#include "wm/frame.h"
#include "wm/gl.h"
#include "wm/row_layout.h"
#include "wm/theme.h"
#include "wm/wm.h"
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include "wm/xgl_api.h"

namespace {
// ChangeProperty request header, bytes.
const uint64_t g_change_property_header = 24;
// Largest pasted property read; other clients decide its size.
const uint64_t g_max_paste_bytes = 64u << 20;

int x11_error_handler(Display*, XErrorEvent* e)
{
	olog_message("X11 error %d (request %d.%d, resource 0x%lx)\n", (int)e->error_code, (int)e->request_code,
		(int)e->minor_code, e->resourceid);
	return 0;
}

bool exiting(window_manager* wm)
{
	return __atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED) != 0;
}

int profile_size(const char* key, int def)
{
	int v = oprofile_get_int_value(key, def, nullptr);
	// 0 would be an X error; X sizes are 16-bit.
	return v < 1 || v > 32767 ? def : v;
}

void post(window_manager* wm, window* win, int type, uint32_t flags, int x, int y, int key)
{
	if (!wm_is_ready(wm)) return;
	device_send_event(win, type, flags, x, y, key, 0, 1024, wm);
}

// Screen sizes from the device size: swapped for odd angles, divided by the zoom.
void set_screen_size(window_manager* wm)
{
	int w = wm->device_xsize, h = wm->device_ysize;
	if (wm->screen_angle & 1) std::swap(w, h);
	if (wm->screen_zoom > 1) {
		w /= wm->screen_zoom;
		h /= wm->screen_zoom;
	}
	wm->screen_xsize = w;
	wm->screen_ysize = h;
}

void set_pixel_density(Display* d, window_manager* wm)
{
	if (wm->screen_ppi == 0) {
		wm->screen_ppi = 110;
		int scr = XDefaultScreen(d);
		int mm = DisplayWidthMM(d, scr);
		if (mm > 0) {
			int ppi = (int)((double)DisplayWidth(d, scr) * 25.4 / mm);
			if (ppi > 110) wm->screen_ppi = ppi;
		}
	}
	wm->font_zoom = 256;
	int fixed = oprofile_get_int_value("fixedppi", 0, nullptr);
	if (fixed > 0) wm->screen_zoom = std::max(1, wm->screen_ppi / fixed);
	wm->font_zoom = get_font_zoom(wm->screen_ppi, wm->screen_zoom, wm->screen_scale, wm->screen_font_scale);
}

int fail_start(window_manager* wm)
{
	device_end(wm);
	return 1;
}

int start_egl(wm_x11_state* x, window_manager* wm)
{
	EGLDisplay dpy = eglGetDisplay((EGLNativeDisplayType)x->display);
	if (dpy == EGL_NO_DISPLAY) {
		olog_message("Got no EGL display.\n");
		return 1;
	}
	x->egl_display = dpy;
	if (!eglInitialize(dpy, nullptr, nullptr)) {
		olog_message("Unable to initialize EGL\n");
		return 1;
	}
	x->egl_initialized = 1;
	// A surface that keeps its pixels between swaps lets windows whose look
	// changes by itself (meters) be drawn alone; not every driver has one.
	bool requested = wm->per_window_redraw != 0;
	EGLConfig config = nullptr;
	EGLint count = 0;
	bool preserve = false;
	for (int pass = 0; pass < 2 && count != 1; pass++) {
		preserve = pass == 0;
		const EGLint attrs[] = {
			EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
			EGL_SURFACE_TYPE, EGL_WINDOW_BIT | (preserve ? EGL_SWAP_BEHAVIOR_PRESERVED_BIT : 0),
			EGL_RED_SIZE, 8,
			EGL_GREEN_SIZE, 8,
			EGL_BLUE_SIZE, 8,
			EGL_ALPHA_SIZE, 8,
			EGL_DEPTH_SIZE, 16,
			EGL_NONE,
		};
		// Asking for one: a driver may match many, and the first is the best.
		if (!eglChooseConfig(dpy, attrs, &config, 1, &count)) {
			olog_message("Failed to choose config (eglError: %d)\n", (int)eglGetError());
			return 1;
		}
	}
	if (count != 1) {
		olog_message("Didn't get exactly one config, but %d\n", (int)count);
		return 1;
	}
	EGLSurface surface = eglCreateWindowSurface(dpy, config, (EGLNativeWindowType)x->window, nullptr);
	if (surface == EGL_NO_SURFACE) {
		olog_message("Unable to create EGL surface (eglError: %d)\n", (int)eglGetError());
		return 1;
	}
	x->egl_surface = surface;
	eglBindAPI(EGL_OPENGL_ES_API);
	const EGLint ctx_attrs[] = { EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE };
	EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, ctx_attrs);
	if (ctx == EGL_NO_CONTEXT) {
		olog_message("Unable to create EGL context (eglError: %d)\n", (int)eglGetError());
		return 1;
	}
	x->egl_context = ctx;
	if (!eglMakeCurrent(dpy, surface, surface, ctx)) {
		olog_message("Unable to make the EGL context current (eglError: %d)\n", (int)eglGetError());
		return 1;
	}
	wm->screen_kept = 0;
	if (preserve) {
		if (!eglSurfaceAttrib(dpy, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED))
			olog_message("eglSurfaceAttrib error %d\n", (int)eglGetError());
		EGLint behavior = 0;
		if (!eglQuerySurface(dpy, surface, EGL_SWAP_BEHAVIOR, &behavior))
			olog_message("eglQuerySurface error %d\n", (int)eglGetError());
		wm->screen_kept = behavior == EGL_BUFFER_PRESERVED;
	}
	if (requested) {
		wm->per_window_redraw = wm->screen_kept;
		olog_message(wm->screen_kept ? "EGL_BUFFER_PRESERVED\n" : "EGL_BUFFER_DESTROYED\n");
	}
	return 0;
}

void set_class_hint(wm_x11_state* x)
{
	XClassHint* hint = XAllocClassHint();
	if (!hint) return;
	char name[] = "kalder";
	hint->res_name = name;
	hint->res_class = name;
	XSetClassHint(x->display, x->window, hint);
	XFree(hint);
}

void ask_fullscreen(wm_x11_state* x)
{
	XEvent e = {};
	e.xclient.type = ClientMessage;
	e.xclient.window = x->window;
	e.xclient.message_type = XInternAtom(x->display, "_NET_WM_STATE", False);
	e.xclient.format = 32;
	e.xclient.data.l[0] = 1;   // add
	e.xclient.data.l[1] = (long)XInternAtom(x->display, "_NET_WM_STATE_FULLSCREEN", False);
	XSendEvent(x->display, XDefaultRootWindow(x->display), False, SubstructureRedirectMask | SubstructureNotifyMask,
		&e);
}

void hide_cursor(wm_x11_state* x)
{
	static const char zero = 0;
	Pixmap bitmap = XCreateBitmapFromData(x->display, x->window, &zero, 1, 1);
	XColor black = {};
	Cursor cursor = XCreatePixmapCursor(x->display, bitmap, bitmap, &black, &black, 0, 0);
	XDefineCursor(x->display, x->window, cursor);
	XFreePixmap(x->display, bitmap);
}

void intern_atoms(wm_x11_state* x)
{
	char* names[] = { (char*)"WM_DELETE_WINDOW", (char*)"CLIPBOARD", (char*)"XSEL_DATA", (char*)"TARGETS",
		(char*)"TEXT", (char*)"INCR", (char*)"_NET_WM_NAME" };
	Atom atoms[7] = {};
	XInternAtoms(x->display, names, 7, False, atoms);
	x->atom_wm_delete = atoms[0];
	x->atom_clipboard = atoms[1];
	x->atom_xsel_data = atoms[2];
	x->atom_targets = atoms[3];
	x->atom_text = atoms[4];
	x->atom_incr = atoms[5];
	x->atom_net_wm_name = atoms[6];
	// Created when missing: a server nobody has asked for it yet has no
	// UTF8_STRING, and UTF-8 text labelled STRING would read as Latin-1.
	x->atom_utf8 = XInternAtom(x->display, "UTF8_STRING", False);
	if (x->atom_utf8 == None) x->atom_utf8 = XA_STRING;
	Atom protocols[1] = { x->atom_wm_delete };
	XSetWMProtocols(x->display, x->window, protocols, 1);
}

// Clipboard operations of the framework.
int clip_has_display(window_manager* wm)
{
	return wm && wm->x11 && wm->x11->display && wm->x11->window ? 1 : 0;
}

void clip_take_selection(window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	if (!clip_has_display(wm)) return;
	XSetSelectionOwner(x->display, x->atom_clipboard, x->window, CurrentTime);
	XFlush(x->display);
}

void clip_request_selection(window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	if (!clip_has_display(wm)) return;
	XConvertSelection(x->display, x->atom_clipboard, x->atom_utf8, x->atom_xsel_data, x->window, CurrentTime);
	XFlush(x->display);
}

int clip_on_event_thread(window_manager* wm)
{
	return wm && wm->x11 && pthread_equal(pthread_self(), (pthread_t)wm->x11->gui_thread) ? 1 : 0;
}

void clip_pump_events(window_manager* wm)
{
	char scratch[64];
	wm_do_events(scratch, wm);
	wm_frame_and_exit_check(wm);
}

ombox* clip_mailbox(window_manager* wm)
{
	return wm->mbox;
}

const oclipboard_x11_ops g_clip_ops = {
	clip_has_display,
	clip_take_selection,
	clip_request_selection,
	clip_on_event_thread,
	clip_pump_events,
	clip_mailbox,
};

// The clipboard file whole, or null when it is missing, empty or larger than
// `limit` (then *too_big is set).
char* read_clipboard_file(uint64_t limit, size_t* size, bool* too_big)
{
	*size = 0;
	*too_big = false;
	size_t n = ofs_get_file_size(OCLIPBOARD_FILE);
	if (n == 0) return nullptr;
	if ((uint64_t)n > limit) {
		*too_big = true;
		return nullptr;
	}
	char* buf = (char*)omem_new(n, "x11 selection");
	if (!buf) return nullptr;
	int f = ofs_open(OCLIPBOARD_FILE, "rb");
	if (f <= 0) {
		omem_free(buf);
		return nullptr;
	}
	size_t got = ofs_read(buf, 1, n, f);
	ofs_close(f);
	if (got == 0) {
		omem_free(buf);
		return nullptr;
	}
	*size = got;
	return buf;
}

void answer_selection_request(const XSelectionRequestEvent& req, window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	if (req.selection != x->atom_clipboard) return;
	// Obsolete requestors name no property: the target stands for it.
	Atom property = req.property != None ? req.property : req.target;
	XEvent reply = {};
	reply.xselection.type = SelectionNotify;
	reply.xselection.display = req.display;
	reply.xselection.requestor = req.requestor;
	reply.xselection.selection = req.selection;
	reply.xselection.target = req.target;
	reply.xselection.property = None;
	reply.xselection.time = req.time;
	if (req.target == x->atom_targets) {
		Atom targets[1] = { x->atom_utf8 };
		XChangeProperty(x->display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
			(const unsigned char*)targets, 1);
		reply.xselection.property = property;
	} else if (req.target == XA_STRING || req.target == x->atom_text || req.target == x->atom_utf8) {
		size_t size = 0;
		bool too_big = false;
		char* data = read_clipboard_file(x->max_property_bytes, &size, &too_big);
		if (too_big)
			olog_message("X11 clipboard: the text is larger than one request (%llu bytes); not sent\n",
				(unsigned long long)x->max_property_bytes);
		if (data) {
			Atom type = req.target == x->atom_text ? XA_STRING : req.target;
			XChangeProperty(x->display, req.requestor, property, type, 8, PropModeReplace,
				(const unsigned char*)data, (int)size);
			reply.xselection.property = property;
			omem_free(data);
		}
	}
	XSendEvent(x->display, req.requestor, False, 0, &reply);
	XFlush(x->display);
}

// Units of a property as Xlib returns them (format 32 as longs) packed into bytes.
void pack_property(const unsigned char* src, int format, unsigned long items, uint8_t* dst)
{
	if (format == 8) {
		memcpy(dst, src, items);
	} else if (format == 16) {
		const short* s = (const short*)src;
		for (unsigned long i = 0; i < items; i++) {
			uint16_t v = (uint16_t)s[i];
			memcpy(dst + i * 2, &v, 2);
		}
	} else {
		const long* s = (const long*)src;
		for (unsigned long i = 0; i < items; i++) {
			uint32_t v = (uint32_t)s[i];
			memcpy(dst + i * 4, &v, 4);
		}
	}
}

// The bytes of the answer to our paste request, or null when nothing of it is
// taken.
uint8_t* read_pasted_selection(const XSelectionEvent& sel, window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	Atom type = None;
	int format = 0;
	unsigned long items = 0, after = 0;
	unsigned char* data = nullptr;
	if (XGetWindowProperty(x->display, x->window, sel.property, 0, 0, False, AnyPropertyType, &type, &format,
			&items, &after, &data) != Success) {
		return nullptr;
	}
	if (data) XFree(data);
	data = nullptr;
	if (type == x->atom_incr) {
		olog_message("X11 clipboard: incremental transfer refused\n");
		XDeleteProperty(x->display, x->window, sel.property);
		return nullptr;
	}
	if ((uint64_t)after > g_max_paste_bytes) {
		olog_message("X11 clipboard: pasted data too large (%lu bytes)\n", after);
		XDeleteProperty(x->display, x->window, sel.property);
		return nullptr;
	}
	if (XGetWindowProperty(x->display, x->window, sel.property, 0, (long)((after + 3) / 4), True, AnyPropertyType,
			&type, &format, &items, &after, &data) != Success) {
		return nullptr;
	}
	uint8_t* copy = nullptr;
	uint64_t bytes = (uint64_t)items * (uint64_t)(format / 8);
	if (data && bytes > 0 && (format == 8 || format == 16 || format == 32)) {
		copy = (uint8_t*)omem_new((size_t)bytes, "X11 paste");
		if (copy) pack_property(data, format, items, copy);
	}
	if (data) XFree(data);
	return copy;
}

// Every answer ends the paste that waits for it: with the bytes, or without
// data when there is nothing to paste (no owner, a refusal, a transfer not
// taken), so that the paste does not wait on for an answer that came.
void take_pasted_selection(const XSelectionEvent& sel, window_manager* wm)
{
	if (sel.selection != wm->x11->atom_clipboard) return;
	uint8_t* copy = sel.property == None ? nullptr : read_pasted_selection(sel, wm);
	ombox_msg* msg = ombox_new_msg();
	if (msg) {
		msg->name = OCLIPBOARD_X11_PASTE_MSG;
		msg->data = copy;
		msg->lifetime = 20;
		if (ombox_add(wm->mbox, msg) == 0) return;
		omem_free(msg);
	}
	omem_free(copy);
}

void leave_window(window_manager* wm)
{
	static const struct
	{
		uint32_t bit;
		int key;
	} held[] = { { EVT_FLAG_SHIFT, KEY_SHIFT }, { EVT_FLAG_CTRL, KEY_CTRL }, { EVT_FLAG_ALT, KEY_ALT },
		{ EVT_FLAG_CMD, KEY_CMD } };
	for (const auto& h : held)
		if (wm->mod_state & h.bit) post(wm, nullptr, EVT_KEY_UP, 0, 0, 0, h.key);
	wm->mod_state = 0;
}

void resize(const XConfigureEvent& c, window_manager* wm)
{
	if (wm->flags & WM_FLAG_SCALABLE) {
		wm->device_xsize = c.width;
		wm->device_ysize = c.height;
		set_screen_size(wm);
		post(wm, wm->root, EVT_SCREEN_RESIZE, wm->mod_state, 0, 0, 0);
	}
	if (!exiting(wm)) gl_set_projection(wm);
}

void translate_key(XKeyEvent& k, bool press, window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	KeySym sym0 = XkbKeycodeToKeysym(x->display, (KeyCode)k.keycode, 0, 0);
	KeySym sym1 = XkbKeycodeToKeysym(x->display, (KeyCode)k.keycode, 0, 1);
	uint32_t bit = x11_key_modifier(sym0);
	if (press)
		wm->mod_state |= bit;
	else
		wm->mod_state &= ~bit;
	int code = x11_key_code(sym0, sym1, (k.state & Mod2Mask) != 0);
	if (code < 0) return;
	post(wm, nullptr, press ? EVT_KEY_DOWN : EVT_KEY_UP, wm->mod_state, 0, 0, code);
}

// When a busy program reads two clicks late, they must still pair as a double
// click: a button event is stamped by the server's time, mapped to our ticks
// through the smallest delay seen between the server's stamp and our reading.
// A mapping that has gone stale by far (a new server clock) starts again.
uint32_t button_ticks(Time xtime, window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	uint32_t now = wm_time_ticks(wm);
	uint32_t server = (uint32_t)((uint64_t)xtime * (OTIME_TICKS_PER_SECOND / 1000));
	uint32_t offset = now - server;
	const int32_t stale = 30 * OTIME_TICKS_PER_SECOND;
	if (x->have_button_time) {
		int32_t later = (int32_t)(offset - x->button_offset);
		if (later > 0 && later < stale) offset = x->button_offset;
	}
	x->button_offset = offset;
	x->have_button_time = 1;
	return server + offset;
}

void translate_button(XButtonEvent& b, bool press, window_manager* wm)
{
	if (b.window != wm->x11->window) return;
	int px = b.x, py = b.y;
	convert_pointer_coordinates(&px, &py, wm);
	int type = press ? EVT_MOUSE_DOWN : EVT_MOUSE_UP;
	int key = 0;
	switch (b.button) {
	case Button1:
		key = MOUSE_BUTTON_LEFT;
		break;
	case Button2:
		key = MOUSE_BUTTON_MIDDLE;
		break;
	case Button3:
		key = MOUSE_BUTTON_RIGHT;
		break;
	case Button4:
		key = press ? MOUSE_BUTTON_SCROLLUP : 0;
		break;
	case Button5:
		key = press ? MOUSE_BUTTON_SCROLLDOWN : 0;
		break;
	}
	if (key == 0 || !wm_is_ready(wm)) return;
	device_send_event_at(nullptr, type, wm->mod_state, px, py, key, 0, 1024, button_ticks(b.time, wm), wm);
}

void translate_motion(XMotionEvent& m, window_manager* wm)
{
	if (m.window != wm->x11->window) return;
	int px = m.x, py = m.y;
	convert_pointer_coordinates(&px, &py, wm);
	int buttons = 0;
	if (m.state & Button1Mask) buttons |= MOUSE_BUTTON_LEFT;
	if (m.state & Button2Mask) buttons |= MOUSE_BUTTON_MIDDLE;
	if (m.state & Button3Mask) buttons |= MOUSE_BUTTON_RIGHT;
	post(wm, nullptr, EVT_MOUSE_MOVE, wm->mod_state, px, py, buttons);
}

void translate(XEvent& e, window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	switch (e.type) {
	case KeyPress:
	case KeyRelease:
		translate_key(e.xkey, e.type == KeyPress, wm);
		break;
	case ButtonPress:
	case ButtonRelease:
		translate_button(e.xbutton, e.type == ButtonPress, wm);
		break;
	case MotionNotify:
		translate_motion(e.xmotion, wm);
		break;
	case FocusOut:
		leave_window(wm);
		break;
	case Expose:
	case MapNotify:
		post(wm, wm->root, EVT_DRAW, wm->mod_state, 0, 0, 0);
		break;
	case DestroyNotify:
		if (e.xdestroywindow.window == x->window) x->window_destroyed = 1;
		post(wm, nullptr, EVT_QUIT_REQUEST, wm->mod_state, 0, 0, 0);
		break;
	case ConfigureNotify:
		resize(e.xconfigure, wm);
		break;
	case SelectionRequest:
		answer_selection_request(e.xselectionrequest, wm);
		break;
	case SelectionNotify:
		take_pasted_selection(e.xselection, wm);
		break;
	case ClientMessage:
		if ((Atom)e.xclient.data.l[0] == x->atom_wm_delete) send_event(nullptr, EVT_QUIT_REQUEST, wm);
		break;
	}
}

// Sleeps until the X server sends something, another thread wakes the loop
// or ms have passed: an idle program waits long, and input must still be
// answered at once.
void wait_for_input(uint32_t ms, window_manager* wm)
{
	if (wm->sleep_ms) {
		wm_sleep_ms(ms, wm);
		return;
	}
	if (othread_wait_main(ConnectionNumber(wm->x11->display), (int)std::min<uint32_t>(ms, 0x7FFFFFFF)) == 2)
		wm_woken(wm);
}
}

void x11_device_global_init()
{
	// The software GL driver renders with a thread per core unless told
	// otherwise. A frame here draws a few windows and is read back at once:
	// waking and waiting for those threads costs more than their drawing
	// (half a question's frame, a third of a playing song's), and a whole
	// window drawn without them is no slower. What the user set stays; a
	// hardware driver does not read it. Set before any thread reads the
	// environment.
	setenv("LP_NUM_THREADS", "0", 0);
}

int device_start(const char* name, int xsize, int ysize, window_manager* wm)
{
	if (wm->flags & WM_FLAG_FRAMEBUFFER) {
		// This device has no framebuffer for the software drawing operations.
		olog_message("WM: FRAMEBUFFER is not available with the X11 display; cleared\n");
		wm->flags &= ~(uint32_t)WM_FLAG_FRAMEBUFFER;
	}
	// Without the window system's libraries the program goes on without a window.
	if (!wm_xgl_load()) return 1;
	wm_x11_state* x = (wm_x11_state*)omem_znew(sizeof(wm_x11_state), "device_start");
	if (!x) return 1;
	wm->x11 = x;
	x->gui_thread = (unsigned long)pthread_self();
	XInitThreads();
	const char* dname = getenv("DISPLAY");
	if (!dname) dname = ":0";
	x->display = XOpenDisplay(dname);
	if (!x->display) {
		olog_message("could not open display %s\n", dname);
		return fail_start(wm);
	}
	XSetErrorHandler(x11_error_handler);
	// A request above the classic limit carries a 32-bit length word more.
	long max_request = XExtendedMaxRequestSize(x->display);
	uint64_t header = g_change_property_header + 4;
	if (max_request <= 0) {
		max_request = XMaxRequestSize(x->display);
		header = g_change_property_header;
	}
	x->max_property_bytes = ((uint64_t)max_request * 4 - header) & ~(uint64_t)3;

	wm->last_frame_ticks = 0;
	wm->frame_period_ms = wm->max_fps > 0 ? 1000u / (uint32_t)wm->max_fps : 0;
	wm->frame_period_ticks = wm->max_fps > 0 ? 50000u / (uint32_t)wm->max_fps : 0;

	int scr = XDefaultScreen(x->display);
	int w = profile_size("width", xsize), h = profile_size("height", ysize);
	if (wm->flags & WM_FLAG_FULLSCREEN) {
		int sw = DisplayWidth(x->display, scr), sh = DisplayHeight(x->display, scr);
		if (sw >= 2 && sh >= 2) {
			w = sw;
			h = sh;
		}
	}
	w = std::clamp(w, 1, 32767);
	h = std::clamp(h, 1, 32767);
	wm->device_xsize = w;
	wm->device_ysize = h;
	set_pixel_density(x->display, wm);
	set_screen_size(wm);

	XSetWindowAttributes attrs = {};
	attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
		ExposureMask | StructureNotifyMask | FocusChangeMask;
	x->window = XCreateWindow(x->display, XDefaultRootWindow(x->display), 0, 0, (unsigned)w, (unsigned)h, 0,
		CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attrs);
	if (!x->window) {
		olog_message("could not create a window\n");
		return fail_start(wm);
	}
	XSetWindowAttributes redirect = {};
	redirect.override_redirect = False;
	XChangeWindowAttributes(x->display, x->window, CWOverrideRedirect, &redirect);
	XMapWindow(x->display, x->window);
	XStoreName(x->display, x->window, name ? name : "");

	if (start_egl(x, wm)) return fail_start(wm);
	set_class_hint(x);
	if (wm->flags & WM_FLAG_FULLSCREEN) ask_fullscreen(x);
	intern_atoms(x);
	if (oprofile_get_str_value("nocursor", nullptr, nullptr)) hide_cursor(x);
	Bool supported = False;
	XkbSetDetectableAutoRepeat(x->display, True, &supported);
	x->detectable_auto_repeat = supported ? 1 : 0;

	x11_present_start(x, w, h);
	if (gl_init(wm) != 0) return fail_start(wm);
	if (!exiting(wm)) gl_set_projection(wm);
	XFlush(x->display);
	oclipboard_set_x11_ops(&g_clip_ops);
	return 0;
}

void device_end(window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	oclipboard_set_x11_ops(nullptr);
	gl_deinit(wm);
	if (!x) return;
	if (x->egl_display) {
		EGLDisplay dpy = (EGLDisplay)x->egl_display;
		if (x->egl_initialized) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
		if (x->egl_context) eglDestroyContext(dpy, (EGLContext)x->egl_context);
		if (x->egl_surface) eglDestroySurface(dpy, (EGLSurface)x->egl_surface);
		if (x->egl_initialized) eglTerminate(dpy);
	}
	x11_present_end(x);
	if (x->display) {
		if (x->window && !x->window_destroyed) XDestroyWindow(x->display, x->window);
		XCloseDisplay(x->display);
	}
	wm->x11 = (wm_x11_state*)omem_free(x);
}

int device_event_handler(window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	if (!x || !x->display) return 0;
	int n = XPending(x->display);
	uint32_t now = wm_time_ticks(wm);
	if (n == 0) {
		uint32_t since = now - wm->last_frame_ticks;
		uint32_t period = wm_frame_period(now, wm);
		if (since < period) {
			if (wm_queued_events(wm) != 0) return 0;
			// Rounded up: a wait of 0 would spin through the rest of the period.
			wait_for_input((period - since + 49) / 50, wm);
			return 0;
		}
		wm->frame_ready = 1;
		wm->last_frame_ticks = now;
		return 0;
	}
	for (int i = 0; i < n; i++) {
		XEvent e;
		XNextEvent(x->display, &e);
		translate(e, wm);
	}
	wm_keep_awake(wm);
	now = wm_time_ticks(wm);
	if (now - wm->last_frame_ticks >= wm->frame_period_ticks) {
		wm->frame_ready = 1;
		wm->last_frame_ticks = now;
	}
	return 0;
}

void device_vsync(int, window_manager*) {}

void device_redraw_framebuffer(window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	if (wm->screen_changed == 0 || exiting(wm)) return;
	wm->screen_changed = 0;
	if (!x || !x->egl_surface) return;
	x11_present_frame(x, wm);
}

void device_change_name(const char* title, window_manager* wm)
{
	wm_x11_state* x = wm->x11;
	if (!title || !x || !x->display || !x->window) return;
	XChangeProperty(x->display, x->window, x->atom_net_wm_name, x->atom_utf8, 8, PropModeReplace,
		(const unsigned char*)title, (int)strlen(title));
	XFlush(x->display);
}

void set_device_window_title(const char* title, window_manager* wm)
{
	char* copy = title ? omem_strdup(title) : nullptr;
	omem_free(wm->title);
	wm->title = copy;
	if (wm->dev_change_name) wm->dev_change_name(title ? title : wm->name, wm);
}

void convert_pointer_coordinates(int* x, int* y, window_manager* wm)
{
	int px = *x, py = *y;
	switch (wm->screen_angle) {
	case 2:
		px = wm->device_xsize - *x - 1;
		py = wm->device_ysize - *y - 1;
		break;
	case 3:
		px = *y;
		py = wm->device_xsize - *x - 1;
		break;
	case 1:
		px = wm->device_ysize - *y - 1;
		py = *x;
		break;
	}
	if (wm->screen_zoom != 0) {
		px /= wm->screen_zoom;
		py /= wm->screen_zoom;
	}
	*x = px;
	*y = py;
}

int scale_by_screen_zoom(int value, int direction, window_manager* wm)
{
	int64_t z = wm->screen_zoom;
	if (z == 0) return value;
	int64_t v = direction ? (int64_t)value * z : (int64_t)value / z;
	return (int)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

void x11_set_device_ops(window_manager* wm)
{
	wm->dev_event_handler = device_event_handler;
	wm->dev_start = device_start;
	wm->dev_end = device_end;
	wm->dev_draw_line = gl_draw_line;
	wm->dev_draw_frect = gl_draw_frect;
	wm->dev_draw_image = gl_draw_image;
	wm->dev_screen_lock = device_screen_lock;
	wm->dev_screen_unlock = device_screen_unlock;
	wm->dev_vsync = device_vsync;
	wm->dev_redraw_framebuffer = device_redraw_framebuffer;
	wm->dev_change_name = device_change_name;
}
