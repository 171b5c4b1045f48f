// The least an OpenGL ES 2 client over X11/EGL does before its first drawn
// frame: a window of the program's size, the GL driver started, one shader
// program built, a rectangle drawn on a cleared screen and swapped. The start
// benchmark measures it as it measures the program, so the program's start
// time can be read against what the driver alone costs on the same machine.
// Runs until it is killed.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <unistd.h>

namespace {
GLuint shader(GLenum kind, const char* text)
{
	GLuint s = glCreateShader(kind);
	glShaderSource(s, 1, &text, nullptr);
	glCompileShader(s);
	GLint ok = 0;
	glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
	return ok ? s : 0;
}
}

int main()
{
	Display* d = XOpenDisplay(nullptr);
	if (!d) return 1;
	Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
	XClassHint hint = {};
	char name[] = "kalder_floor";
	hint.res_name = name;
	hint.res_class = name;
	XSetClassHint(d, w, &hint);
	XMapWindow(d, w);
	EGLDisplay e = eglGetDisplay((EGLNativeDisplayType)d);
	if (e == EGL_NO_DISPLAY || !eglInitialize(e, nullptr, nullptr)) return 1;
	const EGLint attrs[] = { EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RED_SIZE, 8,
		EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 16, EGL_NONE };
	EGLConfig config = nullptr;
	EGLint count = 0;
	if (!eglChooseConfig(e, attrs, &config, 1, &count) || count != 1) return 1;
	EGLSurface surface = eglCreateWindowSurface(e, config, (EGLNativeWindowType)w, nullptr);
	eglBindAPI(EGL_OPENGL_ES_API);
	const EGLint ctx_attrs[] = { EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE };
	EGLContext ctx = eglCreateContext(e, config, EGL_NO_CONTEXT, ctx_attrs);
	if (surface == EGL_NO_SURFACE || ctx == EGL_NO_CONTEXT || !eglMakeCurrent(e, surface, surface, ctx)) return 1;
	GLuint vs = shader(GL_VERTEX_SHADER, "attribute vec4 position; void main() { gl_Position = position; }");
	GLuint fs = shader(GL_FRAGMENT_SHADER,
		"precision mediump float; uniform vec4 g_color; void main() { gl_FragColor = g_color; }");
	if (!vs || !fs) return 1;
	GLuint prog = glCreateProgram();
	glAttachShader(prog, vs);
	glAttachShader(prog, fs);
	glBindAttribLocation(prog, 0, "position");
	glLinkProgram(prog);
	glUseProgram(prog);
	glClearColor(0.1f, 0.2f, 0.1f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	const GLshort rect[] = { -1, -1, 0, -1, -1, 0, 0, 0 };
	glVertexAttribPointer(0, 2, GL_SHORT, GL_FALSE, 0, rect);
	glEnableVertexAttribArray(0);
	glUniform4f(glGetUniformLocation(prog, "g_color"), 0.9f, 0.8f, 0.2f, 1.0f);
	glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
	eglSwapBuffers(e, surface);
	XSync(d, False);
	for (;;) pause();
}
