// GL programs of the X11/EGL device and the drawing operations built on them.
// Screen coordinates have their origin at the top left of the rotated screen,
// y downwards, in user-interface pixels; the projection maps them onto the
// device.
#include "wm/gl.h"
#include "base/olog.h"
#include "base/omem.h"
#include "base/osys.h"
#include "wm/draw.h"
#include "wm/image.h"
#include "wm/wm.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "wm/xgl_api.h"

namespace {
// Precision and IN/OUT are chosen by the preprocessor: a GL ES driver may report
// a newer GLSL but compiles a source without #version as 1.00, where in/out fail.
const char g_vertex_header[] =
	"#ifdef GL_ES\n"
	"#define LOWP lowp\n"
	"#define MEDIUMP mediump\n"
	"#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
	"#define HIGHP highp\n"
	"#else\n"
	"#define HIGHP mediump\n"
	"#endif\n"
	"#define PRECISION( P, T ) precision P T\n"
	"#else\n"
	"#define LOWP\n"
	"#define MEDIUMP\n"
	"#define HIGHP\n"
	"#define PRECISION( P, T )\n"
	"#endif\n"
	"#if ( defined( GL_ES ) && __VERSION__ >= 300 ) || ( !defined( GL_ES ) && __VERSION__ >= 130 )\n"
	"#define IN in\n"
	"#define OUT out\n"
	"#else\n"
	"#define IN attribute\n"
	"#define OUT varying\n"
	"#endif\n";

// Unlike the vertex header, PRECISION here ends in a semicolon and the header closes by setting a
// medium float default, because a GL ES fragment shader has no default float precision of its own;
// a source may still override it, as the solid fragment shader does with LOWP.
const char g_fragment_header[] =
	"#ifdef GL_ES\n"
	"#define LOWP lowp\n"
	"#define MEDIUMP mediump\n"
	"#ifdef GL_FRAGMENT_PRECISION_HIGH\n"
	"#define HIGHP highp\n"
	"#else\n"
	"#define HIGHP mediump\n"
	"#endif\n"
	"#define PRECISION( P, T ) precision P T;\n"
	"#else\n"
	"#define LOWP\n"
	"#define MEDIUMP\n"
	"#define HIGHP\n"
	"#define PRECISION( P, T )\n"
	"#endif\n"
	"#if ( defined( GL_ES ) && __VERSION__ >= 300 ) || ( !defined( GL_ES ) && __VERSION__ >= 130 )\n"
	"#define IN in\n"
	"#else\n"
	"#define IN varying\n"
	"#endif\n"
	"PRECISION( MEDIUMP, float )\n";

// g_xy_add moves x and y by the same amount before projection: lines and points pass 0.5 to land
// on pixel centres, while batched rectangles pass 0.
const char g_vs_solid[] =
	"uniform mat4 g_projection;\n"
	"uniform float g_xy_add;\n"
	"IN vec4 position;\n"
	"void main() {\n"
	"    gl_Position = g_projection * ( position + vec4( g_xy_add, g_xy_add, 0, 0 ) );\n"
	"    gl_PointSize = 1.0;\n"
	"}\n";

// The per-vertex colour arrives as four unsigned bytes that GL normalizes to 0..1 (see
// set_attribute_pointers) and is handed unchanged to the fragment stage.
const char g_vs_colors[] =
	"uniform mat4 g_projection;\n"
	"IN vec4 position;\n"
	"IN vec4 color;\n"
	"OUT vec4 color_var;\n"
	"void main() {\n"
	"    gl_Position = g_projection * position;\n"
	"    gl_PointSize = 1.0;\n"
	"    color_var = color;\n"
	"}\n";

// Texture coordinates arrive already divided by the texture size in draw_textured, so they are
// passed through as they are.
const char g_vs_texture[] =
	"uniform mat4 g_projection;\n"
	"IN vec4 position;\n"
	"IN vec2 tex_coord;\n"
	"OUT vec2 tex_coord_var;\n"
	"void main() {\n"
	"    gl_Position = g_projection * position;\n"
	"    gl_PointSize = 1.0;\n"
	"    tex_coord_var = tex_coord;\n"
	"}\n";

const char g_fs_solid[] =
	"PRECISION( LOWP, float )\n"
	"uniform vec4 g_color;\n"
	"void main() {\n"
	"    gl_FragColor = g_color;\n"
	"}\n";

// Paired with the colours vertex shader, which fills color_var.
const char g_fs_colors[] =
	"IN vec4 color_var;\n"
	"void main() {\n"
	"    gl_FragColor = color_var;\n"
	"}\n";

// Only the texel's alpha is used and the RGB comes from g_color, so a one-channel mask is tinted;
// for example, a texel alpha of 0.5 under a g_color alpha of 0.8 gives a coverage of 0.4.
const char g_fs_alpha_texture[] =
	"uniform sampler2D g_texture;\n"
	"uniform vec4 g_color;\n"
	"IN vec2 tex_coord_var;\n"
	"void main() {\n"
	"    gl_FragColor = vec4( 1.0, 1.0, 1.0, texture2D( g_texture, tex_coord_var ).a ) * g_color;\n"
	"}\n";

// Texel alpha is ignored and the opacity comes from the alpha of g_color alone; the texel's RGB is
// multiplied by the RGB of g_color.
const char g_fs_rgb_texture[] =
	"uniform sampler2D g_texture;\n"
	"uniform vec4 g_color;\n"
	"IN vec2 tex_coord_var;\n"
	"void main() {\n"
	"    gl_FragColor = vec4( texture2D( g_texture, tex_coord_var ).rgb, 1.0 ) * g_color;\n"
	"}\n";

// gl_make_shader puts the header that matches `kind` in front of `text` before compiling.
struct shader_source
{
	const char* text;
	GLenum kind;
};

// Compiled in this order; programs name them by index.
const shader_source g_shaders[] = {
	{ g_vs_solid, GL_VERTEX_SHADER },
	{ g_vs_colors, GL_VERTEX_SHADER },
	{ g_vs_texture, GL_VERTEX_SHADER },
	{ g_fs_solid, GL_FRAGMENT_SHADER },
	{ g_fs_colors, GL_FRAGMENT_SHADER },
	{ g_fs_alpha_texture, GL_FRAGMENT_SHADER },
	{ g_fs_rgb_texture, GL_FRAGMENT_SHADER },
};
// Sizes the local shader-name array in gl_init_programs, so a new entry in g_shaders is compiled
// with no other change.
const int g_shader_count = (int)(sizeof(g_shaders) / sizeof(g_shaders[0]));

struct program_def
{
	// Both indices point into g_shaders; the two texture programs share vertex shader 2.
	int vertex;     // index into g_shaders
	int fragment;
	// Unused slots are null in the aggregate initialisers, and gl_init_programs skips them.
	const char* attributes[3];
	const char* uniforms[4];
};

// GL_PROG_ order.
const program_def g_programs[GL_PROGS] = {
	{ 0, 3, { "position" }, { "g_projection", "g_xy_add", "g_color" } },
	{ 1, 4, { "position", "color" }, { "g_projection" } },
	{ 2, 5, { "position", "tex_coord" }, { "g_projection", "g_color", "g_texture" } },
	{ 2, 6, { "position", "tex_coord" }, { "g_projection", "g_color", "g_texture" } },
};

// Any name other than position or color lands in tex_coord, so a new attribute name needs its own
// branch here.
GLint* attribute_slot(gl_program* p, const char* name)
{
	if (!strcmp(name, "position")) return &p->position;
	if (!strcmp(name, "color")) return &p->color;
	return &p->tex_coord;
}

// Any name not matched falls to g_texture, so a new uniform needs its own branch.
GLint* uniform_slot(gl_program* p, const char* name)
{
	if (!strcmp(name, "g_projection")) return &p->g_projection;
	if (!strcmp(name, "g_xy_add")) return &p->g_xy_add;
	if (!strcmp(name, "g_color")) return &p->g_color;
	return &p->g_texture;
}

// Every location set to -1 marks it as absent, and the `>= 0` guards then skip it. xy_add starts
// at -1, a value no caller passes (they pass 0 or 0.5), so the first set_xy_add always sends the
// uniform; the memset clears color_set, so the first set_color does the same.
void reset_program(gl_program* p)
{
	memset(p, 0, sizeof(*p));
	p->position = p->color = p->tex_coord = -1;
	p->g_projection = p->g_xy_add = p->g_color = p->g_texture = -1;
	p->xy_add = -1.0f;
}

// current is cleared so that the next use_program issues glUseProgram even for a program it had
// selected before.
void delete_programs(wm_gl_state* gl)
{
	for (gl_program& p : gl->progs) {
		if (p.program) glDeleteProgram(p.program);
		reset_program(&p);
	}
	gl->current = nullptr;
}

// Points each present attribute at the shared client arrays: positions as two shorts per vertex,
// colours as four normalized bytes, texture coordinates as two floats. GL reads these at the draw
// call, so their contents must be in place by then.
void set_attribute_pointers(gl_program* p, wm_gl_state* gl)
{
	if (p->position >= 0) glVertexAttribPointer((GLuint)p->position, 2, GL_SHORT, GL_FALSE, 0, gl->positions);
	if (p->color >= 0) glVertexAttribPointer((GLuint)p->color, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, gl->colors);
	if (p->tex_coord >= 0) glVertexAttribPointer((GLuint)p->tex_coord, 2, GL_FLOAT, GL_FALSE, 0, gl->tex_coords);
}

// The common program switch of every drawing operation.
gl_program* use_program(int which, uint32_t attributes, window_manager* wm)
{
	// When the program is already current, its arrays and pointers are taken as still set and
	// nothing is issued.
	wm_gl_state* gl = wm->gl;
	gl_program* p = &gl->progs[which];
	if (gl->current == p) return p;
	// The outgoing program's arrays are disabled first, so attribute indices it enabled do not
	// stay on under a program that does not feed them.
	if (gl->current) gl_enable_attributes(gl->current, 0);
	glUseProgram(p->program);
	// The matrix is sent only when this program's copy is older than gl->projection_version, which
	// gl_set_projection raises.
	if (p->projection_version != gl->projection_version && p->g_projection >= 0) {
		glUniformMatrix4fv(p->g_projection, 1, GL_FALSE, gl->projection);
		p->projection_version = gl->projection_version;
	}
	gl_enable_attributes(p, attributes);
	set_attribute_pointers(p, gl);
	// Both texture programs sample unit 0, the unit gl_bind_texture binds on.
	if (which == GL_PROG_ALPHA_TEXTURE || which == GL_PROG_RGB_TEXTURE) {
		glActiveTexture(GL_TEXTURE0);
		if (p->g_texture >= 0) glUniform1i(p->g_texture, 0);
	}
	gl->current = p;
	return p;
}

// Red sits in the low byte of `color`, then green, then blue. For example, 0x00FF8000 with opacity
// 255 gives r 0, g about 0.502, b 1.0 and a 1.0. The cached values skip a uniform call when the
// same colour repeats.
void set_color(gl_program* p, uint32_t color, uint8_t opacity)
{
	if (p->color_set && p->last_color == color && p->last_opacity == opacity) return;
	p->last_color = color;
	p->last_opacity = opacity;
	p->color_set = 1;
	// The cache is updated even when the program has no g_color, so later calls with that colour
	// also return early.
	if (p->g_color < 0) return;
	const float k = 1.0f / 255.0f;
	glUniform4f(p->g_color, (float)(color & 0xFF) * k, (float)((color >> 8) & 0xFF) * k,
		(float)((color >> 16) & 0xFF) * k, (float)opacity * k);
}

void set_xy_add(gl_program* p, float v)
{
	if (p->xy_add == v) return;
	p->xy_add = v;
	if (p->g_xy_add >= 0) glUniform1f(p->g_xy_add, v);
}

// Corners go in strip order: top-left, top-right, bottom-left, bottom-right. For example, x 10, y
// 20, xsize 5, ysize 3 gives (10,20), (15,20), (10,23), (15,23), covering columns 10..14 and rows
// 20..22. Values are cut to int16.
void set_rect_positions(int16_t* pos, int x, int y, int xsize, int ysize)
{
	pos[0] = (int16_t)x;
	pos[1] = (int16_t)y;
	pos[2] = (int16_t)(x + xsize);
	pos[3] = (int16_t)y;
	pos[4] = (int16_t)x;
	pos[5] = (int16_t)(y + ysize);
	pos[6] = (int16_t)(x + xsize);
	pos[7] = (int16_t)(y + ysize);
}

bool gl_ready(window_manager* wm)
{
	return wm && wm->gl && wm->gl->ready;
}
}

// Returns a buffer from omem_new for the caller to free, or null when text is null or allocation
// fails. For example, "a\nb" becomes "1: a\n2: b". A trailing newline is counted when sizing but
// produces no empty numbered line.
char* gl_get_source_with_line_nums(const char* text, int first_line)
{
	if (!text) return nullptr;
	size_t len = strlen(text);
	size_t lines = 1;
	for (size_t i = 0; i < len; i++)
		if (text[i] == '\n') lines++;
	// "%d: " takes at most 13 bytes per line.
	size_t cap = len + lines * 16 + 1;
	char* out = (char*)omem_new(cap, "gl_get_source_with_line_nums");
	if (!out) return nullptr;
	size_t o = 0;
	int line = first_line;
	const char* p = text;
	out[0] = 0;
	while (*p) {
		const char* nl = strchr(p, '\n');
		size_t n = nl ? (size_t)(nl - p) + 1 : strlen(p);
		// snprintf returns the length of the prefix, which moves the write offset past it.
		o += (size_t)snprintf(out + o, cap - o, "%d: ", line++);
		memcpy(out + o, p, n);
		o += n;
		p += n;
	}
	out[o] = 0;
	return out;
}

// Logs the error flag that glGetError returns next, which also clears that flag.
static void log_gl_error(const char* call)
{
	olog_message("OpenGL error %d in %s\n", (int)glGetError(), call);
}

// The driver's compile or link log of a shader or program object, for the log
// file; `what` is "Shader" or "Program".
static void log_gl_info_log(GLuint obj, const char* what, const char* tag,
	void(GL_APIENTRY* get_iv)(GLuint, GLenum, GLint*), void(GL_APIENTRY* get_log)(GLuint, GLsizei, GLsizei*, GLchar*))
{
	GLint log_len = 0;
	get_iv(obj, GL_INFO_LOG_LENGTH, &log_len);
	// The reported length includes the terminator, so a value of 1 or less means an empty log.
	if (log_len <= 1) return;
	char* log = (char*)omem_new((size_t)log_len + 1, tag);
	if (!log) return;
	get_log(obj, log_len, nullptr, log);
	log[log_len] = 0;
	olog_message("%s %d log:\n%s\n", what, (int)obj, log);
	omem_free(log);
}

// The full text, header included, is what gets compiled and, on failure, logged with line numbers,
// so the numbers match the driver's log. Returns 0 on allocation, creation or compile failure.
GLuint gl_make_shader(const char* source, GLenum kind)
{
	const char* header = kind == GL_VERTEX_SHADER ? g_vertex_header : g_fragment_header;
	size_t hl = strlen(header), sl = strlen(source);
	char* text = (char*)omem_new(hl + sl + 1, "gl_make_shader");
	if (!text) return 0;
	memcpy(text, header, hl);
	memcpy(text + hl, source, sl + 1);
	GLuint sh = glCreateShader(kind);
	if (!sh) {
		log_gl_error("glCreateShader()");
		omem_free(text);
		return 0;
	}
	const char* sources[1] = { text };
	glShaderSource(sh, 1, sources, nullptr);
	glCompileShader(sh);
	GLint ok = 0;
	glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
	if (!ok) {
		log_gl_error("glCompileShader()");
		log_gl_info_log(sh, "Shader", "gl_make_shader", glGetShaderiv, glGetShaderInfoLog);
		olog_message(kind == GL_VERTEX_SHADER ? "Vertex shader %d source:\n" : "Fragment shader %d source:\n",
			(int)sh);
		char* numbered = gl_get_source_with_line_nums(text, 1);
		if (numbered) olog_message("%s\n", numbered);
		omem_free(numbered);
		glDeleteShader(sh);
		sh = 0;
	}
	omem_free(text);
	return sh;
}

GLuint gl_make_program(GLuint vertex_shader, GLuint fragment_shader)
{
	GLuint prog = glCreateProgram();
	if (!prog) {
		log_gl_error("glCreateProgram()");
		return 0;
	}
	glAttachShader(prog, vertex_shader);
	glAttachShader(prog, fragment_shader);
	glLinkProgram(prog);
	GLint ok = 0;
	glGetProgramiv(prog, GL_LINK_STATUS, &ok);
	if (!ok) {
		log_gl_error("glLinkProgram()");
		log_gl_info_log(prog, "Program", "gl_make_program", glGetProgramiv, glGetProgramInfoLog);
		glDeleteProgram(prog);
		return 0;
	}
	// After a successful link the program no longer needs its shaders, so gl_init_programs can
	// delete them.
	glDetachShader(prog, vertex_shader);
	glDetachShader(prog, fragment_shader);
	return prog;
}

// Compiles every shader once, then links each program from its pair and records the locations of
// the named inputs. A location that is not found is only logged and stored as -1. On any failure
// every program is deleted and -1 is returned.
int gl_init_programs(window_manager* wm)
{
	wm_gl_state* gl = wm->gl;
	gl->projection_version = 0;
	gl->current = nullptr;
	GLuint shaders[g_shader_count] = {};
	int result = 0;
	// Compilation stops at the first failure; the remaining entries stay 0 and are skipped by the
	// delete loop.
	for (int i = 0; i < g_shader_count && result == 0; i++) {
		shaders[i] = gl_make_shader(g_shaders[i].text, g_shaders[i].kind);
		if (!shaders[i]) result = -1;
	}
	for (int i = 0; i < GL_PROGS && result == 0; i++) {
		gl_program* p = &gl->progs[i];
		// Reset before linking, so a program that fails to link leaves its entry in the -1 state.
		reset_program(p);
		const program_def& d = g_programs[i];
		p->program = gl_make_program(shaders[d.vertex], shaders[d.fragment]);
		if (!p->program) {
			result = -1;
			break;
		}
		for (const char* a : d.attributes) {
			if (!a) continue;
			GLint loc = glGetAttribLocation(p->program, a);
			if (loc < 0)
				olog_message("OpenGL prog %d -> attribute (v.shader IN) \"%s\" not found (or removed as unused).\n",
					(int)p->program, a);
			*attribute_slot(p, a) = loc;
		}
		for (const char* u : d.uniforms) {
			if (!u) continue;
			GLint loc = glGetUniformLocation(p->program, u);
			if (loc < 0)
				olog_message("OpenGL prog %d -> uniform (global var) \"%s\" not found (or removed as unused).\n",
					(int)p->program, u);
			*uniform_slot(p, u) = loc;
		}
	}
	// Shaders are deleted whether or not linking succeeded.
	for (GLuint s : shaders)
		if (s) glDeleteShader(s);
	if (result != 0) delete_programs(gl);
	return result;
}

// Issues GL calls under device_mutex, so the caller's GL context must be current. The state record
// is allocated once and kept across re-initialisation. ready is set only when all programs are
// built, and every drawing entry point checks it.
int gl_init(window_manager* wm)
{
	omutex_lock(&wm->device_mutex);
	if (!wm->gl) wm->gl = (wm_gl_state*)omem_znew(sizeof(wm_gl_state), "gl_init");
	if (!wm->gl) {
		omutex_unlock(&wm->device_mutex);
		return -1;
	}
	for (gl_program& p : wm->gl->progs) reset_program(&p);
	const char* version = (const char*)glGetString(GL_VERSION);
	const char* renderer = (const char*)glGetString(GL_RENDERER);
	olog_message("OpenGL version: %s. Renderer: %s.\n", version ? version : "Unknown", renderer ? renderer : "Unknown");
	glClearColor(0, 0, 0, 1);
	glClearDepthf(1);
	glDepthFunc(GL_LEQUAL);
	glDisable(GL_DEPTH_TEST);
	glEnable(GL_BLEND);
	// Colour blends source-over by source alpha, while the destination alpha accumulates (one plus
	// one).
	glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
	// Rows are read without padding, so an alpha texture whose width is, for example, 3 bytes
	// uploads correctly.
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	int r = gl_init_programs(wm);
	if (r == 0) wm->gl->ready = 1;
	omutex_unlock(&wm->device_mutex);
	return r;
}

void gl_deinit(window_manager* wm)
{
	omutex_lock(&wm->device_mutex);
	if (wm->gl) {
		// Programs are deleted only while ready, that is, only after a successful gl_init.
		if (wm->gl->ready) delete_programs(wm->gl);
		wm->gl->ready = 0;
		wm->gl = (wm_gl_state*)omem_free(wm->gl);
	}
	omutex_unlock(&wm->device_mutex);
}

// Bit i follows the order position, color, tex_coord. Only the bits that differ from
// prog->attributes are issued. For example, going from 0b001 to 0b101 enables only tex_coord. A
// bit whose location is absent is skipped but still recorded.
void gl_enable_attributes(gl_program* prog, uint32_t bits)
{
	if (!prog) return;
	const GLint locs[3] = { prog->position, prog->color, prog->tex_coord };
	for (int i = 0; i < 3; i++) {
		uint32_t bit = 1u << i;
		if (((prog->attributes ^ bits) & bit) == 0 || locs[i] < 0) continue;
		if (bits & bit)
			glEnableVertexAttribArray((GLuint)locs[i]);
		else
			glDisableVertexAttribArray((GLuint)locs[i]);
	}
	prog->attributes = bits;
}

void gl_set_projection(window_manager* wm)
{
	if (!wm->gl) return;
	omutex_lock(&wm->device_mutex);
	// Rectangles waiting in the batch were placed for the old projection, so they are drawn before
	// it changes.
	gl_flush_batch(wm);
	wm_gl_state* gl = wm->gl;
	// The viewport and clear are skipped once exit has been requested.
	if (!__atomic_load_n(&wm->exit_request, __ATOMIC_RELAXED)) {
		glViewport(0, 0, wm->device_xsize, wm->device_ysize);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	}
	// After the clear, the whole screen has to be sent.
	gl->damage_whole = 1;
	// A zoom below 2 counts as 1.
	float z = wm->screen_zoom < 2 ? 1.0f : (float)wm->screen_zoom;
	gl->zoom_x = gl->zoom_y = z;
	float w = (float)wm->device_xsize, h = (float)wm->device_ysize;
	float* m = gl->projection;
	matrix_identity(m);
	// Device pixels run from 0 to w left to right and 0 to h top to bottom. Angles 1 to 3
	// translate and then rotate, so the turned screen stays inside the viewport; any other angle
	// leaves the matrix unturned.
	matrix_ortho(m, 0, w, h, 0, -32768, 32768);
	switch (wm->screen_angle) {
	case 2:
		matrix_translate(m, w, h, 0);
		matrix_rotate(m, -180, 0, 0, 1);
		break;
	case 3:
		matrix_translate(m, w, 0, 0);
		matrix_rotate(m, -270, 0, 0, 1);
		break;
	case 1:
		matrix_translate(m, 0, h, 0);
		matrix_rotate(m, -90, 0, 0, 1);
		break;
	}
	// The scale comes after the rotation, so one user-interface pixel covers z device pixels on
	// the turned screen.
	if (z != 1.0f) matrix_scale(m, z, z, 1);
	if (gl->current) gl_enable_attributes(gl->current, 0);
	gl->current = nullptr;
	// The version bump makes each program re-send the matrix on its next use_program, and clearing
	// current forces that call to run in full.
	gl->projection_version++;
	omutex_unlock(&wm->device_mutex);
}

int device_gl_lock(window_manager* wm)
{
	if (!wm) return -1;
	omutex_lock(&wm->device_mutex);
	// Texture work: a waiting rectangle must show the texture as it was.
	gl_flush_batch(wm);
	// Returns -1 only for a null wm; otherwise the mutex stays held until device_gl_unlock.
	return 0;
}

void device_gl_unlock(window_manager* wm)
{
	if (wm) omutex_unlock(&wm->device_mutex);
}

// Caches the binding so that repeat binds issue no GL call; gl_texture_delete resets the cache
// when it deletes the bound name.
void gl_bind_texture(GLuint texture, window_manager* wm)
{
	if (!wm->gl || wm->gl->texture_bound == texture) return;
	glBindTexture(GL_TEXTURE_2D, texture);
	wm->gl->texture_bound = texture;
}

void gl_flush_batch(window_manager* wm)
{
	if (!wm || !wm->gl || wm->gl->batch_count == 0) return;
	wm_gl_state* gl = wm->gl;
	int n = gl->batch_count;
	// The count is cleared before the ready check, so a run waiting while GL is not ready is
	// discarded rather than kept.
	gl->batch_count = 0;
	if (!gl->ready) return;
	bool textured = gl->batch_program != GL_PROG_SOLID;
	gl_program* p = use_program(gl->batch_program, textured ? GL_ATTR_POSITION | GL_ATTR_TEX_COORD : GL_ATTR_POSITION, wm);
	if (textured) gl_bind_texture(gl->batch_texture, wm);
	set_color(p, gl->batch_color, gl->batch_opacity);
	if (!textured) set_xy_add(p, 0);
	// Positions, and texture coordinates for textured runs, are redirected to the batch arrays for
	// this draw only. Each rectangle is 6 vertices, so n times 6 vertices are drawn.
	if (p->position >= 0) glVertexAttribPointer((GLuint)p->position, 2, GL_SHORT, GL_FALSE, 0, gl->batch_positions);
	if (textured && p->tex_coord >= 0)
		glVertexAttribPointer((GLuint)p->tex_coord, 2, GL_FLOAT, GL_FALSE, 0, gl->batch_tex_coords);
	glDrawArrays(GL_TRIANGLES, 0, n * 6);
	// Restores the shared arrays that the direct drawing operations fill.
	set_attribute_pointers(p, gl);
}

// `out` must have room for GL_DAMAGE_RECTS entries. Returns -1 for the whole screen (or no GL
// state), otherwise the count; either way the record is emptied for the next frame.
int gl_take_damage(gl_rect* out, window_manager* wm)
{
	if (!wm || !wm->gl) return -1;
	wm_gl_state* gl = wm->gl;
	int n = gl->damage_whole ? -1 : gl->damage_count;
	for (int i = 0; i < n; i++) out[i] = gl->damage[i];
	gl->damage_whole = 0;
	gl->damage_count = 0;
	return n;
}

namespace {
int64_t rect_area(const gl_rect& a)
{
	// Computed in 64 bits, so the product of two large spans does not overflow.
	return (int64_t)(a.x2 - a.x1) * (a.y2 - a.y1);
}

gl_rect rects_united(const gl_rect& a, const gl_rect& b)
{
	return gl_rect { std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2) };
}

// What joining two rectangles into their box adds to what is sent.
int64_t union_growth(const gl_rect& a, const gl_rect& b)
{
	// Can be negative when the rectangles overlap. For example, (0,0,10,10) and (5,0,15,10) give
	// 150 - 100 - 100 = -50.
	return rect_area(rects_united(a, b)) - rect_area(a) - rect_area(b);
}
}

// Keeps at most GL_DAMAGE_RECTS rectangles and returns the new count. An empty rectangle, or one
// that lies inside a kept one, leaves the list unchanged.
int gl_damage_add(gl_rect* rects, int n, gl_rect r)
{
	if (r.x2 <= r.x1 || r.y2 <= r.y1) return n;
	for (int i = 0; i < n; i++)
		if (rects[i].x1 <= r.x1 && rects[i].y1 <= r.y1 && r.x2 <= rects[i].x2 && r.y2 <= rects[i].y2) return n;
	// Pieces whose box is hardly more than they are (the glyphs of a line,
	// a window and what is drawn beside it) become that box, which may
	// then take in others.
	for (int i = 0; i < n;) {
		// Two adjacent glyphs (0,0,8,16) and (8,0,16,16) grow by 256 - 128 - 128 = 0, so they
		// merge whenever GL_DAMAGE_SLACK is at least 0.
		if (union_growth(rects[i], r) <= GL_DAMAGE_SLACK) {
			r = rects_united(rects[i], r);
			rects[i] = rects[--n];
			// The search restarts from the first entry, because the grown box may now be close to
			// entries already passed over.
			i = 0;
			continue;
		}
		i++;
	}
	if (n < GL_DAMAGE_RECTS) {
		rects[n++] = r;
		return n;
	}
	// All in use: of them and the new one, the two whose box adds least
	// become one.
	gl_rect all[GL_DAMAGE_RECTS + 1];
	// Every pair among the n kept rectangles and the new one is tried; the count stays n.
	for (int i = 0; i < n; i++) all[i] = rects[i];
	all[n] = r;
	int bi = 0, bj = 1;
	int64_t best = INT64_MAX;
	for (int i = 0; i <= n; i++)
		for (int j = i + 1; j <= n; j++) {
			int64_t g = union_growth(all[i], all[j]);
			if (g < best) {
				best = g;
				bi = i;
				bj = j;
			}
		}
	all[bi] = rects_united(all[bi], all[bj]);
	// The last entry fills the slot freed by bj; when bj is n itself, this copies the entry onto
	// itself and the united box stays at bi.
	all[bj] = all[n];
	for (int i = 0; i < n; i++) rects[i] = all[i];
	return n;
}

namespace {
// Notes that the screen rectangle x1..x2, y1..y2 (exclusive ends, screen
// pixels) is drawn, as device pixels.
void add_damage(int64_t x1, int64_t y1, int64_t x2, int64_t y2, window_manager* wm)
{
	wm_gl_state* gl = wm->gl;
	// Once the whole screen is due, single rectangles add nothing.
	if (gl->damage_whole) return;
	// Rectangles are not mapped through the rotation, so on a turned screen the whole screen is
	// sent.
	if (wm->screen_angle != 0) {
		gl->damage_whole = 1;
		return;
	}
	// While a cut is active, only its part counts. A rectangle wholly outside the cut ends up
	// empty and is dropped by gl_damage_add.
	if (gl->cutting) {
		x1 = std::max<int64_t>(x1, gl->cut.x1);
		y1 = std::max<int64_t>(y1, gl->cut.y1);
		x2 = std::min<int64_t>(x2, gl->cut.x2);
		y2 = std::min<int64_t>(y2, gl->cut.y2);
	}
	// For example, with zoom 2 the screen span 3..5 becomes device span 6..10, then it is clamped
	// to the device.
	const int64_t z = gl->zoom_x > 1.0f ? (int64_t)gl->zoom_x : 1;
	gl_rect r;
	r.x1 = (int32_t)std::clamp<int64_t>(x1 * z, 0, wm->device_xsize);
	r.y1 = (int32_t)std::clamp<int64_t>(y1 * z, 0, wm->device_ysize);
	r.x2 = (int32_t)std::clamp<int64_t>(x2 * z, 0, wm->device_xsize);
	r.y2 = (int32_t)std::clamp<int64_t>(y2 * z, 0, wm->device_ysize);
	gl->damage_count = gl_damage_add(gl->damage, gl->damage_count, r);
}

// The bounds of n points (x, y pairs), each point its pixel.
void add_points_damage(const int16_t* xy, int n, window_manager* wm)
{
	if (n <= 0) return;
	int64_t x1 = xy[0], y1 = xy[1], x2 = xy[0], y2 = xy[1];
	for (int i = 1; i < n; i++) {
		x1 = std::min<int64_t>(x1, xy[i * 2]);
		x2 = std::max<int64_t>(x2, xy[i * 2]);
		y1 = std::min<int64_t>(y1, xy[i * 2 + 1]);
		y2 = std::max<int64_t>(y2, xy[i * 2 + 1]);
	}
	// The +1 makes each point cover its own pixel. For rectangle corners, whose far edge is
	// already exclusive, this makes the box one pixel wider and taller, which only enlarges what
	// is sent.
	add_damage(x1, y1, x2 + 1, y2 + 1, wm);
}

// Adds a rectangle given as the four corners of a strip (top-left, top-right,
// bottom-left, bottom-right) to the waiting run, drawing the run first when
// this one does not belong to it.
void batch_rect(int which, GLuint texture, uint32_t color, uint8_t opacity, const int16_t* pos, const float* tex,
	window_manager* wm)
{
	wm_gl_state* gl = wm->gl;
	// A run is drawn when it is full or when the program, texture, colour or opacity changes,
	// since one draw call uses one set of each.
	if (gl->batch_count > 0 &&
		(gl->batch_count == GL_BATCH_RECTS || gl->batch_program != which || gl->batch_texture != texture ||
			gl->batch_color != color || gl->batch_opacity != opacity)) {
		gl_flush_batch(wm);
	}
	if (gl->batch_count == 0) {
		gl->batch_program = which;
		gl->batch_texture = texture;
		gl->batch_color = color;
		gl->batch_opacity = opacity;
	}
	// The strip's two triangles: (0, 1, 2) and (2, 1, 3).
	static const int order[6] = { 0, 1, 2, 2, 1, 3 };
	// Each rectangle takes 12 slots: 6 vertices of 2 values. For solid rectangles `tex` is null
	// and the texture slots are left unwritten; gl_flush_batch does not read them for the solid
	// program.
	int16_t* bp = gl->batch_positions + gl->batch_count * 12;
	float* bt = gl->batch_tex_coords + gl->batch_count * 12;
	for (int i = 0; i < 6; i++) {
		bp[i * 2] = pos[order[i] * 2];
		bp[i * 2 + 1] = pos[order[i] * 2 + 1];
		if (tex) {
			bt[i * 2] = tex[order[i] * 2];
			bt[i * 2 + 1] = tex[order[i] * 2 + 1];
		}
	}
	gl->batch_count++;
	add_points_damage(pos, 4, wm);
}
}

// Level and upright lines go through the batch; other lines are drawn at once.
void gl_draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm)
{
	if (!gl_ready(wm)) return;
	// A level or upright line is the rectangle of its pixels, both ends
	// included, as the framebuffer draws it: the rasterizer's choice of which
	// end of a line it lights differs between implementations, and a line
	// redrawn in pieces (one clip rectangle at a time) must show the pixels
	// the whole line showed.
	if (x1 == x2 || y1 == y2) {
		// For example, (5,7) to (5,3) becomes a rectangle at x 5, y 3, 1 wide and 5 high, covering
		// rows 3 to 7.
		gl_draw_frect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1, color, wm);
		return;
	}
	// The line is drawn directly, so the waiting rectangles are drawn first to keep the drawing
	// order.
	gl_flush_batch(wm);
	wm_gl_state* gl = wm->gl;
	gl->positions[0] = (int16_t)x1;
	gl->positions[1] = (int16_t)y1;
	gl->positions[2] = (int16_t)x2;
	gl->positions[3] = (int16_t)y2;
	gl_program* p = use_program(GL_PROG_SOLID, GL_ATTR_POSITION, wm);
	set_color(p, color, wm->cur_transparency);
	// The 0.5 offset puts both end vertices on pixel centres.
	set_xy_add(p, 0.5f);
	add_points_damage(gl->positions, 2, wm);
	glDrawArrays(GL_LINES, 0, 2);
	// GL leaves a line's last pixel unlit; lines here include their end points.
	glDrawArrays(GL_POINTS, 1, 1);
}

namespace {
// Cuts what is drawn until end_cut to the screen rectangle cx1..cx2, cy1..cy2
// by the scissor; false on a turned screen (no cut).
bool begin_cut(int cx1, int cy1, int cx2, int cy2, window_manager* wm)
{
	// The scissor is not mapped through the rotation, so the caller handles the cut on a turned
	// screen.
	if (wm->screen_angle != 0) return false;
	// What waits in the batch is drawn before the cut begins.
	gl_flush_batch(wm);
	wm_gl_state* gl = wm->gl;
	// For example, with zoom 2, device height 600 and a cut from y 10 to y 50, the scissor starts
	// at row 600 - 100 = 500 and is 80 rows high.
	const int64_t z = gl->zoom_x > 1.0f ? (int64_t)gl->zoom_x : 1;
	// Negative values become 0.
	auto dev = [](int64_t v) { return (GLint)std::clamp<int64_t>(v, 0, INT32_MAX / 2); };
	glEnable(GL_SCISSOR_TEST);
	// GL counts rows from the bottom.
	glScissor(dev(cx1 * z), dev(wm->device_ysize - (int64_t)cy2 * z), dev((int64_t)(cx2 - cx1) * z),
		dev((int64_t)(cy2 - cy1) * z));
	// add_damage reads this rectangle to limit damage to the cut.
	gl->cut = gl_rect { cx1, cy1, cx2, cy2 };
	gl->cutting = 1;
	return true;
}

void end_cut(window_manager* wm)
{
	glDisable(GL_SCISSOR_TEST);
	wm->gl->cutting = 0;
}
}

// Returns true when there is nothing to draw or the line was drawn; returns false only on a turned
// screen, where nothing is drawn and the cut is left to the caller.
bool gl_draw_line_inside(int x1, int y1, int x2, int y2, int cx1, int cy1, int cx2, int cy2, uint32_t color,
	window_manager* wm)
{
	if (!gl_ready(wm)) return true;
	if (cx2 <= cx1 || cy2 <= cy1) return true;
	if (!begin_cut(cx1, cy1, cx2, cy2, wm)) return false;
	gl_draw_line(x1, y1, x2, y2, color, wm);
	end_cut(wm);
	return true;
}

// Same return rule as gl_draw_line_inside.
bool gl_draw_polygon_inside(const polygon* poly, int cx1, int cy1, int cx2, int cy2, window_manager* wm)
{
	if (!gl_ready(wm)) return true;
	if (cx2 <= cx1 || cy2 <= cy1) return true;
	if (!begin_cut(cx1, cy1, cx2, cy2, wm)) return false;
	gl_draw_polygon(poly, wm);
	end_cut(wm);
	return true;
}

void gl_draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm)
{
	if (!gl_ready(wm)) return;
	int16_t pos[8];
	set_rect_positions(pos, x, y, xsize, ysize);
	// Batched with the current transparency as opacity, so neighbouring rectangles with the same
	// colour share one draw call.
	batch_rect(GL_PROG_SOLID, 0, color, wm->cur_transparency, pos, nullptr, wm);
}

// `xy` holds count x, y pairs and is read during the draw call only.
void gl_draw_points(const int16_t* xy, uint32_t color, int count, window_manager* wm)
{
	if (!gl_ready(wm) || !xy || count <= 0) return;
	gl_flush_batch(wm);
	wm_gl_state* gl = wm->gl;
	gl_program* p = use_program(GL_PROG_SOLID, GL_ATTR_POSITION, wm);
	set_color(p, color, wm->cur_transparency);
	set_xy_add(p, 0.5f);
	// Without a position attribute nothing is drawn, but the colour and offset are already set.
	if (p->position < 0) return;
	glVertexAttribPointer((GLuint)p->position, 2, GL_SHORT, GL_FALSE, 0, xy);
	add_points_damage(xy, count, wm);
	glDrawArrays(GL_POINTS, 0, count);
	// Restores the shared position array for the other direct operations.
	glVertexAttribPointer((GLuint)p->position, 2, GL_SHORT, GL_FALSE, 0, gl->positions);
}

// Fills the polygon as a fan from the first vertex. For example, 5 vertices give the triangles
// (0,1,2), (0,2,3) and (0,3,4), each drawn and noted as damage on its own.
void gl_draw_polygon(const polygon* poly, window_manager* wm)
{
	if (!gl_ready(wm) || !poly || !poly->v || poly->count < 3) return;
	gl_flush_batch(wm);
	wm_gl_state* gl = wm->gl;
	use_program(GL_PROG_COLORS, GL_ATTR_POSITION | GL_ATTR_COLOR, wm);
	const polygon_vertex* v = poly->v;
	// With these flags, every vertex takes the first vertex's colour or alpha.
	bool one_color = wm->polygon_flags & POLYGON_ONE_COLOR;
	bool one_alpha = wm->polygon_flags & POLYGON_ONE_ALPHA;
	for (int j = 2; j < poly->count; j++) {
		const polygon_vertex* tri[3] = { &v[0], &v[j - 1], &v[j] };
		for (int k = 0; k < 3; k++) {
			// Bytes are unpacked as in set_color: red from the low byte.
			uint32_t c = one_color ? v[0].color : tri[k]->color;
			gl->positions[k * 2] = tri[k]->x;
			gl->positions[k * 2 + 1] = tri[k]->y;
			gl->colors[k * 4] = (uint8_t)(c & 0xFF);
			gl->colors[k * 4 + 1] = (uint8_t)((c >> 8) & 0xFF);
			gl->colors[k * 4 + 2] = (uint8_t)((c >> 16) & 0xFF);
			gl->colors[k * 4 + 3] = one_alpha ? v[0].alpha : tri[k]->alpha;
		}
		add_points_damage(gl->positions, 3, wm);
		glDrawArrays(GL_TRIANGLES, 0, 3);
	}
}

namespace {
// Texture coordinates of the four strip corners (top-left, top-right,
// bottom-left, bottom-right) from source points in texture pixels.
void draw_textured(int x, int y, int xsize, int ysize, image* img, const float* src_xy, window_manager* wm)
{
	// Coordinates are divided by the allocated texture size, which image_texture_side may make
	// larger than the image. For example, source x 64 in a 256-wide texture gives 0.25.
	if (!gl_ready(wm) || !img || !img->texture || img->texture_xsize < 1 || img->texture_ysize < 1) return;
	int16_t pos[8];
	set_rect_positions(pos, x, y, xsize, ysize);
	float tex[8];
	const float tw = 1.0f / (float)img->texture_xsize, th = 1.0f / (float)img->texture_ysize;
	for (int i = 0; i < 4; i++) {
		tex[i * 2] = src_xy[i * 2] * tw;
		tex[i * 2 + 1] = src_xy[i * 2 + 1] * th;
	}
	// IMAGE_ALPHA selects the tinted-mask program; otherwise the RGB program is used.
	int which = (img->flags & IMAGE_ALPHA) ? GL_PROG_ALPHA_TEXTURE : GL_PROG_RGB_TEXTURE;
	batch_rect(which, img->texture, img->color, img->opacity, pos, tex, wm);
}

// IMAGE_RGBA gives four-byte texels; otherwise each texel is a single alpha byte.
GLenum texture_format(const image* img)
{
	return (img->flags & IMAGE_RGBA) ? GL_RGBA : GL_ALPHA;
}

// Applies to the texture currently bound on GL_TEXTURE_2D, so callers bind first.
void set_texture_parameters(image* img)
{
	GLint filter = (img->flags & IMAGE_INTERP) ? GL_LINEAR : GL_NEAREST;
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
	// Each axis clamps at the edge when its flag is set and repeats otherwise.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (img->flags & IMAGE_CLAMP_X) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (img->flags & IMAGE_CLAMP_Y) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
}

bool can_texture(const image* img)
{
	return img && img->pixels && img->xsize > 0 && img->ysize > 0 && gl_ready(img->wm);
}
}

// The source rectangle has the same size as the destination, at the same texel offset.
void gl_draw_image(int x, int y, int xsize, int ysize, int src_x, int src_y, image* img, window_manager* wm)
{
	const float sx = (float)src_x, sy = (float)src_y, ex = (float)(src_x + xsize), ey = (float)(src_y + ysize);
	const float src[8] = { sx, sy, ex, sy, sx, ey, ex, ey };
	draw_textured(x, y, xsize, ysize, img, src, wm);
}

// The source size is independent of the destination size, so the texture region is stretched to
// fit.
void gl_draw_texture(int x, int y, int xsize, int ysize, image* img, window_manager* wm, float src_x, float src_y,
	float src_xsize, float src_ysize)
{
	const float ex = src_x + src_xsize, ey = src_y + src_ysize;
	const float src[8] = { src_x, src_y, ex, src_y, src_x, ey, ex, ey };
	draw_textured(x, y, xsize, ysize, img, src, wm);
}

void gl_draw_texture_rotated(int x, int y, int xsize, int ysize, image* img, window_manager* wm, float src_x,
	float src_y, float src_xsize, float src_ysize)
{
	const float ex = src_x + src_xsize, ey = src_y + src_ysize;
	// Corners are swapped a quarter turn: moving right across the destination moves up the source
	// (from ey to src_y), and moving down moves right in the source (from src_x to ex).
	const float src[8] = { src_x, ey, src_x, src_y, ex, ey, ex, src_y };
	draw_textured(x, y, xsize, ysize, img, src, wm);
}

// Allocates storage at the image_texture_side size of each dimension with no contents;
// gl_texture_upload fills it. Returns -1 when the image cannot be textured or GL gives no name.
int gl_texture_create(image* img)
{
	if (!can_texture(img)) return -1;
	window_manager* wm = img->wm;
	// Taking the lock also draws any waiting batch first.
	device_gl_lock(wm);
	GLuint tex = 0;
	glGenTextures(1, &tex);
	if (!tex) {
		device_gl_unlock(wm);
		return -1;
	}
	img->texture = tex;
	gl_bind_texture(tex, wm);
	set_texture_parameters(img);
	img->texture_xsize = image_texture_side(img->xsize);
	img->texture_ysize = image_texture_side(img->ysize);
	GLenum fmt = texture_format(img);
	glTexImage2D(GL_TEXTURE_2D, 0, (GLint)fmt, img->texture_xsize, img->texture_ysize, 0, fmt, GL_UNSIGNED_BYTE,
		nullptr);
	device_gl_unlock(wm);
	return 0;
}

void gl_texture_upload(image* img, int x, int y, int xsize, int ysize)
{
	if (!can_texture(img)) return;
	// The texture is created on the first upload.
	if (!img->texture && gl_texture_create(img) != 0) return;
	// Kept inside the pixels: the caller's rectangle is not trusted to be.
	x = std::clamp(x, 0, img->xsize - 1);
	// For example, a 100x50 image with x -5, y 48, xsize 200, ysize 10 becomes x 0, y 48, xsize
	// 100, ysize 2.
	y = std::clamp(y, 0, img->ysize - 1);
	xsize = std::clamp(xsize, 0, img->xsize - x);
	ysize = std::clamp(ysize, 0, img->ysize - y);
	if (xsize == 0 || ysize == 0) return;
	// GL reads rows tightly packed with no row length set, so a multi-row upload is widened to
	// full image rows to match the pixel stride; a single row can stay partial.
	if (ysize > 1) {
		x = 0;
		xsize = img->xsize;
	}
	window_manager* wm = img->wm;
	device_gl_lock(wm);
	gl_bind_texture(img->texture, wm);
	set_texture_parameters(img);
	// The byte offset is computed in 64 bits, so large images do not overflow it.
	const uint8_t* src = (const uint8_t*)img->pixels + ((int64_t)y * img->xsize + x) * img->pixel_size;
	GLenum fmt = texture_format(img);
	glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, xsize, ysize, fmt, GL_UNSIGNED_BYTE, src);
	device_gl_unlock(wm);
}

void gl_texture_delete(image* img)
{
	if (!img || !img->texture) return;
	window_manager* wm = img->wm;
	// When GL is not ready, the name is only forgotten and no GL call is made.
	if (gl_ready(wm)) {
		device_gl_lock(wm);
		GLuint tex = img->texture;
		glDeleteTextures(1, &tex);
		// Clears the cache so that a later texture given the same name is bound again.
		if (wm->gl->texture_bound == tex) wm->gl->texture_bound = 0;
		device_gl_unlock(wm);
	}
	img->texture = 0;
}
