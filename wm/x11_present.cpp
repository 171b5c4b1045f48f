// How the X11 device shows a frame: a frame that drew a few windows on a kept
// screen sends the server only their rectangles, read back from the picture;
// a software GL's whole frames are read back and sent the same way, since its
// swap writes the whole picture into the X connection and the kernel copies
// each such write without a pause, holding its CPU from the audio thread.
// The pictures go through a shared-memory segment the server reads (MIT-SHM)
// or, where the server attaches none (a display on another machine), through
// the connection in bands of at most WM_X11_PUT_BYTES. Every pixel the server
// shows is the one a swap would show.
//
// Main thread only, like every X and EGL call of the device.
#include "wm/x11_present.h"
#include "base/olog.h"
#include "base/omem.h"
#include "wm/gl.h"
#include "wm/wm.h"
#include "wm/x11_device.h"
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <algorithm>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include "wm/xgl_api.h"

namespace {
// The context rectangles of the picture are sent with, when the window has
// the usual 24-bit true-colour pixels (what put_damage writes).
void make_put_gc(wm_x11_state* x)
{
	wm_x11_present* p = &x->present;
	Display* d = x->display;
	int scr = XDefaultScreen(d);
	Visual* v = DefaultVisual(d, scr);
	if (DefaultDepth(d, scr) != 24 || !v || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 ||
		v->blue_mask != 0xFF)
		return;
	p->gc = XCreateGC(d, x->window, 0, nullptr);
	const char* ext = (const char*)glGetString(GL_EXTENSIONS);
	p->read_bgra = ext && strstr(ext, "GL_EXT_read_format_bgra") ? 1 : 0;
	const char* renderer = (const char*)glGetString(GL_RENDERER);
	p->soft_gl = renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe") ||
		strstr(renderer, "swrast")) ? 1 : 0;
}

int g_shm_attach_failed = 0;

int shm_attach_error_handler(Display*, XErrorEvent*)
{
	g_shm_attach_failed = 1;
	return 0;
}

void shm_release(wm_x11_state* x)
{
	wm_x11_present* p = &x->present;
	if (p->shm_seg && x->display) {
		XShmSegmentInfo info = { p->shm_seg, p->shm_id, (char*)p->shm_addr, True };
		XShmDetach(x->display, &info);
		XSync(x->display, False);
	}
	p->shm_seg = 0;
	p->shm_pending = 0;
	if (p->shm_addr) shmdt(p->shm_addr);
	p->shm_addr = nullptr;
	p->shm_xsize = p->shm_ysize = 0;
}

void shm_refuse(wm_x11_state* x, const char* why)
{
	shm_release(x);
	x->present.shm_state = X11_SHM_REFUSED;
	olog_message("X11: %s; pictures go through the connection\n", why);
}

// A segment the server has attached for a picture of w x h; false when the
// pictures go through the connection. The segment is marked for removal
// once attached, so that it goes with the program however it ends.
bool shm_ready(wm_x11_state* x, int w, int h)
{
	wm_x11_present* p = &x->present;
	if (p->shm_state == X11_SHM_REFUSED) return false;
	if (p->shm_state == X11_SHM_READY && p->shm_xsize == w && p->shm_ysize == h) return true;
	Display* d = x->display;
	if (p->shm_state == X11_SHM_UNTRIED && (!g_wm_xgl.have_xext || !XShmQueryExtension(d))) {
		shm_refuse(x, "the display has no shared memory");
		return false;
	}
	shm_release(x);
	int id = shmget(IPC_PRIVATE, (size_t)w * (size_t)h * 4, IPC_CREAT | 0600);
	if (id < 0) {
		shm_refuse(x, "no shared memory segment");
		return false;
	}
	void* addr = shmat(id, nullptr, 0);
	if (addr == (void*)-1) {
		shmctl(id, IPC_RMID, nullptr);
		shm_refuse(x, "no shared memory segment");
		return false;
	}
	XShmSegmentInfo info = { 0, id, (char*)addr, True };
	g_shm_attach_failed = 0;
	XErrorHandler was = XSetErrorHandler(shm_attach_error_handler);
	Status ok = XShmAttach(d, &info);
	XSync(d, False);
	XSetErrorHandler(was);
	shmctl(id, IPC_RMID, nullptr);
	p->shm_id = id;
	p->shm_addr = addr;
	if (!ok || g_shm_attach_failed) {
		// A display on another machine has the extension but not our memory.
		shm_refuse(x, "the display does not attach shared memory");
		return false;
	}
	p->shm_seg = info.shmseg;
	p->shm_xsize = w;
	p->shm_ysize = h;
	p->shm_state = X11_SHM_READY;
	return true;
}

void init_image(XImage* img, int w, int h, void* data, int bytes_per_line)
{
	*img = {};
	img->width = w;
	img->height = h;
	img->format = ZPixmap;
	img->data = (char*)data;
	img->byte_order = LSBFirst;
	img->bitmap_unit = 32;
	img->bitmap_bit_order = LSBFirst;
	img->bitmap_pad = 32;
	img->depth = 24;
	img->bytes_per_line = bytes_per_line;
	img->bits_per_pixel = 32;
	img->red_mask = 0xFF0000;
	img->green_mask = 0xFF00;
	img->blue_mask = 0xFF;
}

// Rows row0.. and columns col0.. (cw x ch) of a read-back rectangle of rw x rh
// pixels (rows from the bottom, as GL reads) into dst, rows from the top, in
// the window's pixels.
void copy_read_rows(const uint32_t* read, int rw, int rh, int col0, int row0, int cw, int ch, uint32_t* dst,
	size_t dst_stride, bool bgra)
{
	for (int row = 0; row < ch; row++) {
		const uint32_t* src = read + (size_t)(rh - 1 - (row0 + row)) * rw + col0;
		uint32_t* out = dst + (size_t)row * dst_stride;
		if (bgra) {
			memcpy(out, src, (size_t)cw * 4);
			continue;
		}
		const uint8_t* b = (const uint8_t*)src;
		for (int col = 0; col < cw; col++, b += 4) out[col] = (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2];
	}
}
}

namespace {
// Sends rectangles of the picture (device pixels) to the window, read back
// from the back buffer: every pixel shown is the one a swap would show.
bool put_rects(wm_x11_state* x, const gl_rect* rects, int n, window_manager* wm)
{
	wm_x11_present* p = &x->present;
	int w = wm->device_xsize, h = wm->device_ysize;
	bool shm = shm_ready(x, w, h);
	int64_t largest = 0;
	for (int i = 0; i < n; i++)
		largest = std::max<int64_t>(largest, (int64_t)(rects[i].x2 - rects[i].x1) * (rects[i].y2 - rects[i].y1));
	size_t need = (size_t)largest * 4 + (shm ? 0 : WM_X11_PUT_BYTES);
	if (!p->put_pixels || omem_get_size(p->put_pixels) < need) {
		omem_free(p->put_pixels);
		p->put_pixels = (uint32_t*)omem_new(need, "put_rects");
		if (!p->put_pixels) return false;
	}
	// The server reads the segment when it handles the request: the last
	// one must be done before the segment is written again.
	if (p->shm_pending) XSync(x->display, False);
	p->shm_pending = 0;
	uint32_t* read = p->put_pixels;
	uint32_t* band = p->put_pixels + largest;
	bool bgra = p->read_bgra != 0;
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	for (int i = 0; i < n; i++) {
		const gl_rect& r = rects[i];
		int rw = r.x2 - r.x1, rh = r.y2 - r.y1;
		// GL counts rows from the bottom. Read in the window's byte order,
		// each pixel is already what the server takes (the top byte unused).
		glReadPixels(r.x1, h - r.y2, rw, rh, bgra ? GL_BGRA_EXT : GL_RGBA, GL_UNSIGNED_BYTE, read);
		XImage img;
		if (shm) {
			uint32_t* seg = (uint32_t*)p->shm_addr;
			copy_read_rows(read, rw, rh, 0, 0, rw, rh, seg + (size_t)r.y1 * w + r.x1, (size_t)w, bgra);
			init_image(&img, w, h, seg, w * 4);
			XShmSegmentInfo info = { p->shm_seg, p->shm_id, (char*)p->shm_addr, True };
			img.obdata = (char*)&info;
			if (!XInitImage(&img)) return false;
			XShmPutImage(x->display, x->window, (GC)p->gc, &img, r.x1, r.y1, r.x1, r.y1, (unsigned)rw, (unsigned)rh,
				False);
			p->shm_pending = 1;
			continue;
		}
		// Through the connection, in bands: the kernel copies a request into
		// the socket without a pause, holding its CPU from the audio thread.
		int cw = std::min(rw, WM_X11_PUT_BYTES / 4);
		int ch = std::max(1, WM_X11_PUT_BYTES / (cw * 4));
		for (int row = 0; row < rh; row += ch)
			for (int col = 0; col < rw; col += cw) {
				int bw = std::min(cw, rw - col), bh = std::min(ch, rh - row);
				copy_read_rows(read, rw, rh, col, row, bw, bh, band, (size_t)bw, bgra);
				init_image(&img, bw, bh, band, bw * 4);
				if (!XInitImage(&img)) return false;
				XPutImage(x->display, x->window, (GC)p->gc, &img, 0, 0, r.x1 + col, r.y1 + row, (unsigned)bw,
					(unsigned)bh);
				p->put_largest = std::max(p->put_largest, (uint32_t)bw * (uint32_t)bh * 4);
			}
	}
	XFlush(x->display);
	return true;
}

// Shows the frame by rectangles read back from the picture; false when the
// whole picture must be swapped. A frame that changed a few windows on a
// kept screen sends only their rectangles. A whole frame is read back too
// with a software GL, whose swap sends the whole window through the
// connection (with a hardware one the swap is cheaper than reading back);
// not when the window's pixels are not the usual 24-bit ones.
bool put_damage(wm_x11_state* x, window_manager* wm)
{
	wm_x11_present* p = &x->present;
	gl_rect rects[GL_DAMAGE_RECTS];
	int n = gl_take_damage(rects, wm);
	bool whole = wm->tree_drawn;
	wm->tree_drawn = 0;
	if (!p->gc) return false;
	// A whole tree is drawn after the window's pixels were lost (an expose)
	// among other reasons: all of it is shown.
	bool partial = n >= 0 && !whole && wm->screen_kept;
	if (partial && n == 0) return true;   // drawn, but nothing reached the screen
	if (partial) {
		int64_t area = 0;
		for (int i = 0; i < n; i++) area += (int64_t)(rects[i].x2 - rects[i].x1) * (rects[i].y2 - rects[i].y1);
		partial = area < (int64_t)wm->device_xsize * wm->device_ysize;
	}
	if (!partial) {
		if (!p->soft_gl) return false;
		rects[0] = gl_rect { 0, 0, wm->device_xsize, wm->device_ysize };
		n = 1;
	}
	return put_rects(x, rects, n, wm);
}
}

void x11_present_start(wm_x11_state* x, int xsize, int ysize)
{
	make_put_gc(x);
	x->present.swapped_xsize = xsize;
	x->present.swapped_ysize = ysize;
}

void x11_present_end(wm_x11_state* x)
{
	wm_x11_present* p = &x->present;
	p->put_pixels = (uint32_t*)omem_free(p->put_pixels);
	shm_release(x);
	if (p->gc && x->display) XFreeGC(x->display, (GC)p->gc);
	p->gc = nullptr;
}

void x11_present_frame(wm_x11_state* x, window_manager* wm)
{
	wm_x11_present* p = &x->present;
	gl_flush_batch(wm);
	bool resized = wm->device_xsize != p->swapped_xsize || wm->device_ysize != p->swapped_ysize;
	if (!resized && put_damage(x, wm)) return;
	glFlush();
	eglSwapBuffers((EGLDisplay)x->egl_display, (EGLSurface)x->egl_surface);
	if (resized) {
		// The driver gives the picture the window's new size at the swap but
		// takes it up only at a new viewport or a read: what is drawn before
		// that lands in the old picture and is lost (a software GL drew the
		// first windows of the next frame there). The viewport is set again
		// now. The new picture starts blank, whatever it held before: the
		// next frame draws all of it, windows asked for alone included.
		gl_set_projection(wm);
		gl_rect forgotten[GL_DAMAGE_RECTS];
		gl_take_damage(forgotten, wm);
		wm->tree_drawn = 0;
		wm->screen_changed = 1;
	}
	p->swapped_xsize = wm->device_xsize;
	p->swapped_ysize = wm->device_ysize;
}
