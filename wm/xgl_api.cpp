/*
 * Opens Xlib, EGL and OpenGL ES 2 with dlopen once and binds each listed function by name into a
 * local table, which is copied into g_wm_xgl only when every required function bound; libXext is
 * optional and only sets have_xext. Defining WM_XGL_TABLE_ITSELF first keeps the header from
 * turning the function names into table members here, so #name and a.name stay the libraries' own
 * names.
 */
#define WM_XGL_TABLE_ITSELF
#include "wm/xgl_api.h"
#include "base/olog.h"
#include <dlfcn.h>

wm_xgl_api g_wm_xgl;

namespace {
bool g_tried = false;
bool g_loaded = false;

// Binds one table entry; false (logged) when the library lacks the function.
template <typename F> bool bind(void* lib, const char* name, F* fn)
{
	*fn = reinterpret_cast<F>(dlsym(lib, name));
	if (!*fn) olog_message("WM: Function %s() not found.\n", name);
	return *fn != nullptr;
}

void* open_library(const char* name)
{
	void* lib = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
	if (!lib) olog_message("WM: Can't open %s: %s\n", name, dlerror());
	return lib;
}
}

bool wm_xgl_load()
{
	// Later calls return the first outcome: a failed load is not tried again.
	if (g_tried) return g_loaded;
	g_tried = true;
	void* xlib = open_library("libX11.so.6");
	void* egl = open_library("libEGL.so.1");
	void* gles = open_library("libGLESv2.so.2");
	if (!xlib || !egl || !gles) return false;
	wm_xgl_api a{};
	bool ok = true;
// bind runs before the && so every missing function is logged, not only the first one.
#define WM_XGL_BIND(lib, name) ok = bind(lib, #name, &a.name) && ok;
#define WM_XGL_BIND_XLIB(name) WM_XGL_BIND(xlib, name)
#define WM_XGL_BIND_EGL(name) WM_XGL_BIND(egl, name)
#define WM_XGL_BIND_GLES(name) WM_XGL_BIND(gles, name)
	WM_XLIB_FUNCTIONS(WM_XGL_BIND_XLIB)
	WM_EGL_FUNCTIONS(WM_XGL_BIND_EGL)
	WM_GLES_FUNCTIONS(WM_XGL_BIND_GLES)
	// The libraries stay open: Xlib and the GL driver may hold threads and
	// handlers of their own.
	if (!ok) return false;
	void* xext = open_library("libXext.so.6");
	bool xext_ok = xext != nullptr;
// A missing libXext, or any function of it, leaves have_xext false without failing the load.
#define WM_XGL_BIND_XEXT(name) if (xext) xext_ok = bind(xext, #name, &a.name) && xext_ok;
	WM_XEXT_FUNCTIONS(WM_XGL_BIND_XEXT)
	a.have_xext = xext_ok;
	// The table is published whole; after a failure g_wm_xgl stays zeroed.
	g_wm_xgl = a;
	g_loaded = true;
	return true;
}
