// The window system's libraries (Xlib, EGL, OpenGL ES 2), opened at run time
// when the windowed device starts: a command-line render or a program without
// a window does not load them, nor the libraries they bring, at start. Only
// their headers are compiled in.
//
// A file of the device includes this header after the system headers: the
// function names then stand for the members of the loaded table, so the calls
// read as the libraries' own. Headers never include it (tests call the
// libraries themselves).
#pragma once
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

// X-macro lists: each F(name) becomes one table member (WM_XGL_MEMBER) and one binding in
// wm_xgl_load. A function added to a list also needs its #define below, or its calls go to the
// symbol itself rather than the loaded table; it must be declared by the headers included above,
// since its member type is taken from that declaration.
#define WM_XLIB_FUNCTIONS(F) \
	F(XAllocClassHint) F(XChangeProperty) F(XChangeWindowAttributes) F(XCloseDisplay) F(XConvertSelection) \
	F(XCreateBitmapFromData) F(XCreateGC) F(XCreatePixmapCursor) F(XCreateWindow) F(XDefaultRootWindow) F(XDefaultScreen) \
	F(XDefineCursor) F(XDeleteProperty) F(XDestroyWindow) F(XExtendedMaxRequestSize) F(XFlush) F(XFree) \
	F(XFreeGC) F(XFreePixmap) F(XGetWindowProperty) F(XInitImage) F(XInitThreads) F(XInternAtom) F(XInternAtoms) F(XMapWindow) \
	F(XMaxRequestSize) F(XNextEvent) F(XOpenDisplay) F(XPending) F(XPutImage) F(XSendEvent) F(XSetClassHint) \
	F(XSetErrorHandler) F(XSetSelectionOwner) F(XSetWMProtocols) F(XStoreName) F(XSync) F(XkbKeycodeToKeysym) \
	F(XkbSetDetectableAutoRepeat)

// Shared-memory pictures (libXext): optional, a display without them is sent
// the pictures through its connection.
#define WM_XEXT_FUNCTIONS(F) F(XShmAttach) F(XShmDetach) F(XShmPutImage) F(XShmQueryExtension)

// Required like the Xlib list: a missing EGL function fails wm_xgl_load.
#define WM_EGL_FUNCTIONS(F) \
	F(eglBindAPI) F(eglChooseConfig) F(eglCreateContext) F(eglCreateWindowSurface) F(eglDestroyContext) \
	F(eglDestroySurface) F(eglGetDisplay) F(eglGetError) F(eglInitialize) F(eglMakeCurrent) F(eglQuerySurface) \
	F(eglSurfaceAttrib) F(eglSwapBuffers) F(eglTerminate)

// Required too; a gl call a device file makes to a function absent from this list and the defines
// below bypasses the table.
#define WM_GLES_FUNCTIONS(F) \
	F(glActiveTexture) F(glAttachShader) F(glBindTexture) F(glBlendFuncSeparate) F(glClear) F(glClearColor) \
	F(glClearDepthf) F(glCompileShader) F(glCreateProgram) F(glCreateShader) F(glDeleteProgram) \
	F(glDeleteShader) F(glDeleteTextures) F(glDepthFunc) F(glDetachShader) F(glDisable) \
	F(glDisableVertexAttribArray) F(glDrawArrays) F(glEnable) F(glEnableVertexAttribArray) F(glFlush) \
	F(glGenTextures) F(glGetAttribLocation) F(glGetError) F(glGetProgramInfoLog) F(glGetProgramiv) \
	F(glGetShaderInfoLog) F(glGetShaderiv) F(glGetString) F(glGetUniformLocation) F(glLinkProgram) \
	F(glPixelStorei) F(glReadPixels) F(glScissor) F(glShaderSource) F(glTexImage2D) F(glTexParameteri) \
	F(glTexSubImage2D) F(glUniform1f) F(glUniform1i) F(glUniform4f) F(glUniformMatrix4fv) F(glUseProgram) \
	F(glVertexAttribPointer) F(glViewport)

// One function pointer per listed name, typed from the library's own prototype, so calls through
// the table are checked like direct calls.
struct wm_xgl_api
{
// The #defines come after the struct, so ::name here is still the library's declaration, not a
// table member.
#define WM_XGL_MEMBER(name) decltype(&::name) name;
	WM_XLIB_FUNCTIONS(WM_XGL_MEMBER)
	WM_EGL_FUNCTIONS(WM_XGL_MEMBER)
	WM_GLES_FUNCTIONS(WM_XGL_MEMBER)
	WM_XEXT_FUNCTIONS(WM_XGL_MEMBER)
#undef WM_XGL_MEMBER
	bool have_xext;   // the WM_XEXT_FUNCTIONS are there
};

// The table, filled by wm_xgl_load.
extern wm_xgl_api g_wm_xgl;

// Opens the three libraries the first time (main thread); false when one of
// them or of the functions is missing, which is logged once. libXext is
// opened too when there (have_xext).
bool wm_xgl_load();

#ifndef WM_XGL_TABLE_ITSELF
// Each define rewrites a call such as XFlush(d) into g_wm_xgl.XFlush(d), a null pointer until
// wm_xgl_load succeeds. A system header read after these defines would have its prototypes
// rewritten into member names, which is why device files include this header last.
#define XAllocClassHint g_wm_xgl.XAllocClassHint
#define XChangeProperty g_wm_xgl.XChangeProperty
#define XChangeWindowAttributes g_wm_xgl.XChangeWindowAttributes
#define XCloseDisplay g_wm_xgl.XCloseDisplay
#define XConvertSelection g_wm_xgl.XConvertSelection
#define XCreateBitmapFromData g_wm_xgl.XCreateBitmapFromData
#define XCreateGC g_wm_xgl.XCreateGC
#define XCreatePixmapCursor g_wm_xgl.XCreatePixmapCursor
#define XCreateWindow g_wm_xgl.XCreateWindow
#define XDefaultRootWindow g_wm_xgl.XDefaultRootWindow
#define XDefaultScreen g_wm_xgl.XDefaultScreen
#define XDefineCursor g_wm_xgl.XDefineCursor
#define XDeleteProperty g_wm_xgl.XDeleteProperty
#define XDestroyWindow g_wm_xgl.XDestroyWindow
#define XExtendedMaxRequestSize g_wm_xgl.XExtendedMaxRequestSize
#define XFlush g_wm_xgl.XFlush
#define XFree g_wm_xgl.XFree
#define XFreeGC g_wm_xgl.XFreeGC
#define XFreePixmap g_wm_xgl.XFreePixmap
#define XGetWindowProperty g_wm_xgl.XGetWindowProperty
#define XInitImage g_wm_xgl.XInitImage
// XInitThreads takes effect only as the process's first Xlib call.
#define XInitThreads g_wm_xgl.XInitThreads
#define XInternAtom g_wm_xgl.XInternAtom
#define XInternAtoms g_wm_xgl.XInternAtoms
#define XMapWindow g_wm_xgl.XMapWindow
#define XMaxRequestSize g_wm_xgl.XMaxRequestSize
#define XNextEvent g_wm_xgl.XNextEvent
#define XOpenDisplay g_wm_xgl.XOpenDisplay
#define XPending g_wm_xgl.XPending
#define XPutImage g_wm_xgl.XPutImage
#define XSendEvent g_wm_xgl.XSendEvent
#define XSetClassHint g_wm_xgl.XSetClassHint
// The handler is process-wide: shm_ready swaps in its own around XShmAttach and puts the previous
// one back.
#define XSetErrorHandler g_wm_xgl.XSetErrorHandler
#define XSetSelectionOwner g_wm_xgl.XSetSelectionOwner
#define XSetWMProtocols g_wm_xgl.XSetWMProtocols
#define XStoreName g_wm_xgl.XStoreName
#define XSync g_wm_xgl.XSync
// These four stay null when have_xext is false, so callers check have_xext before using them, as
// shm_ready does.
#define XShmAttach g_wm_xgl.XShmAttach
#define XShmDetach g_wm_xgl.XShmDetach
#define XShmPutImage g_wm_xgl.XShmPutImage
#define XShmQueryExtension g_wm_xgl.XShmQueryExtension
// The Xkb functions live in libX11 and are bound from it with the Xlib list.
#define XkbKeycodeToKeysym g_wm_xgl.XkbKeycodeToKeysym
#define XkbSetDetectableAutoRepeat g_wm_xgl.XkbSetDetectableAutoRepeat
// EGL entry points, bound from libEGL.so.1.
#define eglBindAPI g_wm_xgl.eglBindAPI
#define eglChooseConfig g_wm_xgl.eglChooseConfig
#define eglCreateContext g_wm_xgl.eglCreateContext
#define eglCreateWindowSurface g_wm_xgl.eglCreateWindowSurface
#define eglDestroyContext g_wm_xgl.eglDestroyContext
#define eglDestroySurface g_wm_xgl.eglDestroySurface
#define eglGetDisplay g_wm_xgl.eglGetDisplay
#define eglGetError g_wm_xgl.eglGetError
#define eglInitialize g_wm_xgl.eglInitialize
#define eglMakeCurrent g_wm_xgl.eglMakeCurrent
#define eglQuerySurface g_wm_xgl.eglQuerySurface
#define eglSurfaceAttrib g_wm_xgl.eglSurfaceAttrib
#define eglSwapBuffers g_wm_xgl.eglSwapBuffers
#define eglTerminate g_wm_xgl.eglTerminate
// OpenGL ES 2 entry points, bound from libGLESv2.so.2.
#define glActiveTexture g_wm_xgl.glActiveTexture
#define glAttachShader g_wm_xgl.glAttachShader
#define glBindTexture g_wm_xgl.glBindTexture
#define glBlendFuncSeparate g_wm_xgl.glBlendFuncSeparate
#define glClear g_wm_xgl.glClear
#define glClearColor g_wm_xgl.glClearColor
#define glClearDepthf g_wm_xgl.glClearDepthf
#define glCompileShader g_wm_xgl.glCompileShader
#define glCreateProgram g_wm_xgl.glCreateProgram
#define glCreateShader g_wm_xgl.glCreateShader
#define glDeleteProgram g_wm_xgl.glDeleteProgram
#define glDeleteShader g_wm_xgl.glDeleteShader
#define glDeleteTextures g_wm_xgl.glDeleteTextures
#define glDepthFunc g_wm_xgl.glDepthFunc
#define glDetachShader g_wm_xgl.glDetachShader
#define glDisable g_wm_xgl.glDisable
#define glDisableVertexAttribArray g_wm_xgl.glDisableVertexAttribArray
#define glDrawArrays g_wm_xgl.glDrawArrays
#define glEnable g_wm_xgl.glEnable
#define glEnableVertexAttribArray g_wm_xgl.glEnableVertexAttribArray
#define glFlush g_wm_xgl.glFlush
#define glGenTextures g_wm_xgl.glGenTextures
#define glGetAttribLocation g_wm_xgl.glGetAttribLocation
#define glGetError g_wm_xgl.glGetError
#define glGetProgramInfoLog g_wm_xgl.glGetProgramInfoLog
#define glGetProgramiv g_wm_xgl.glGetProgramiv
#define glGetShaderInfoLog g_wm_xgl.glGetShaderInfoLog
#define glGetShaderiv g_wm_xgl.glGetShaderiv
#define glGetString g_wm_xgl.glGetString
#define glGetUniformLocation g_wm_xgl.glGetUniformLocation
#define glLinkProgram g_wm_xgl.glLinkProgram
#define glPixelStorei g_wm_xgl.glPixelStorei
#define glReadPixels g_wm_xgl.glReadPixels
#define glScissor g_wm_xgl.glScissor
#define glShaderSource g_wm_xgl.glShaderSource
#define glTexImage2D g_wm_xgl.glTexImage2D
#define glTexParameteri g_wm_xgl.glTexParameteri
#define glTexSubImage2D g_wm_xgl.glTexSubImage2D
#define glUniform1f g_wm_xgl.glUniform1f
#define glUniform1i g_wm_xgl.glUniform1i
#define glUniform4f g_wm_xgl.glUniform4f
#define glUniformMatrix4fv g_wm_xgl.glUniformMatrix4fv
#define glUseProgram g_wm_xgl.glUseProgram
#define glVertexAttribPointer g_wm_xgl.glVertexAttribPointer
#define glViewport g_wm_xgl.glViewport
#endif
