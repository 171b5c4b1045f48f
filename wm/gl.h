// OpenGL ES 2 drawing of the X11/EGL device: four shader programs (solid colour,
// colour per vertex, alpha texture tinted by a colour, RGB texture tinted by a
// colour), the projection with screen rotation and zoom, and the drawing
// operations. Coordinates are screen coordinates in user-interface pixels,
// already clipped by the caller.
//
// Main thread only, with the EGL context current. wm->device_mutex guards
// initialisation, the projection, program deletion and texture work; the
// screen lock holds it while a window draws. Program, attribute arrays, bound
// texture, projection and uniforms are cached so that GL is called only for
// changes; nothing is allocated per draw.
#pragma once
#include <GLES2/gl2.h>
#include <cstdint>

struct window_manager;
struct image;
struct polygon;

// Attribute array bits of gl_program::attributes.
#define GL_ATTR_POSITION 1
#define GL_ATTR_COLOR 2
#define GL_ATTR_TEX_COORD 4

struct gl_program
{
	GLuint program;
	GLint position;        // attribute locations; -1 when absent
	GLint color;
	GLint tex_coord;
	GLint g_projection;    // uniform locations; -1 when absent
	GLint g_xy_add;
	GLint g_color;
	GLint g_texture;
	uint32_t attributes;   // GL_ATTR_ arrays enabled
	uint32_t projection_version;   // last uploaded
	float xy_add;          // last g_xy_add; -1 at first
	uint32_t last_color;   // last g_color, 0x00BBGGRR
	uint8_t last_opacity;
	uint8_t color_set;     // last_color/last_opacity hold an uploaded value
};

enum
{
	GL_PROG_SOLID,
	GL_PROG_COLORS,
	GL_PROG_ALPHA_TEXTURE,
	GL_PROG_RGB_TEXTURE,
	GL_PROGS
};

// Rectangles one draw call takes at most.
#define GL_BATCH_RECTS 256

// Separate rectangles of the picture changed since it was last shown; more
// are merged.
#define GL_DAMAGE_RECTS 8
// Pixels two rectangles' box may have beyond them and still be one.
#define GL_DAMAGE_SLACK 1024

// A rectangle of device pixels, x1 <= X < x2, y1 <= Y < y2, y downwards.
struct gl_rect
{
	int32_t x1, y1, x2, y2;
};

// GL state of the device (wm->gl), made by gl_init, freed by device_end.
struct wm_gl_state
{
	float zoom_x;          // the screen zoom; 1.0 below 2
	float zoom_y;
	uint32_t projection_version;   // incremented by every projection change
	float projection[16];  // column-major
	GLuint texture_bound;  // texture last bound; 0 after it was deleted
	gl_program* current;   // null after a projection change
	gl_program progs[GL_PROGS];
	uint8_t ready;
	int16_t positions[4 * 2];   // x, y pairs
	uint8_t colors[4 * 4];      // R, G, B, A per vertex
	float tex_coords[4 * 2];
	// Rectangles waiting to be drawn in one call: a run of them with the same
	// program, colour, opacity and texture (most of a window's text and
	// backgrounds). Each call costs a software rasterizer far more than the
	// pixels of a small rectangle; the triangles are those of a strip of four,
	// in the order asked, so the pixels are the same.
	int batch_count;            // rectangles waiting
	int batch_program;          // GL_PROG_ of the waiting ones
	GLuint batch_texture;
	uint32_t batch_color;
	uint8_t batch_opacity;
	int16_t batch_positions[GL_BATCH_RECTS * 6 * 2];
	float batch_tex_coords[GL_BATCH_RECTS * 6 * 2];
	// What the drawing operations touched since the picture was last shown,
	// so that a frame that changed a few windows shows only those (see
	// gl_take_damage). Whole after a clear or on a rotated screen.
	uint8_t damage_whole;
	int32_t damage_count;
	gl_rect damage[GL_DAMAGE_RECTS];
	// While a drawing is cut to a screen rectangle by the scissor: that
	// rectangle (screen pixels), which also bounds what it changes.
	uint8_t cutting;
	gl_rect cut;
};

int gl_init(window_manager* wm);   // 0, or -1 when a program fails to build
int gl_init_programs(window_manager* wm);
void gl_deinit(window_manager* wm);   // deletes the programs and frees wm->gl
GLuint gl_make_shader(const char* source, GLenum kind);   // 0 on failure
GLuint gl_make_program(GLuint vertex_shader, GLuint fragment_shader);   // 0 on failure
// Every line prefixed by "%d: " counting from first_line; "" for "", null for null.
// The result is an omem text.
char* gl_get_source_with_line_nums(const char* text, int first_line);
void gl_enable_attributes(gl_program* prog, uint32_t bits);
void gl_set_projection(window_manager* wm);
// Draws the rectangles waiting for one call. Everything that changes GL state
// behind the drawing operations' back, reads the picture or shows it calls it
// first: the screen and texture locks, the projection, the swap.
void gl_flush_batch(window_manager* wm);
// The rectangles the drawing changed since the last call (device pixels,
// within the device), then forgotten: their number, or -1 when the whole
// picture is to be taken as changed.
int gl_take_damage(gl_rect* out, window_manager* wm);
// Adds a rectangle to n (at most GL_DAMAGE_RECTS) that together cover what
// was drawn, joining some where needed: the new count. Every pixel of the
// rectangles given stays covered.
int gl_damage_add(gl_rect* rects, int n, gl_rect r);
int device_gl_lock(window_manager* wm);   // 0, or -1 for a null window manager
void device_gl_unlock(window_manager* wm);
// Binds a texture to unit 0 unless it is the one last bound.
void gl_bind_texture(GLuint texture, window_manager* wm);

// Texture work of images, each under device_gl_lock. Nothing is done (and
// create answers -1) while the device has no GL.
// Makes the texture with power-of-two storage and records its sides.
int gl_texture_create(image* img);
// Uploads the pixel rectangle (x, y, xsize, ysize): whole rows, or part of one
// row; makes the texture first when there is none.
void gl_texture_upload(image* img, int x, int y, int xsize, int ysize);
void gl_texture_delete(image* img);

// Device operations 4 to 6.
void gl_draw_line(int x1, int y1, int x2, int y2, uint32_t color, window_manager* wm);
// The line as gl_draw_line draws it, only its pixels inside the screen
// rectangle cx1..cx2, cy1..cy2 (exclusive ends): the pixels the whole line has
// there, wherever it is cut. False on a turned screen, where the caller cuts
// the line's ends instead.
bool gl_draw_line_inside(int x1, int y1, int x2, int y2, int cx1, int cy1, int cx2, int cy2, uint32_t color,
	window_manager* wm);
// The same for a polygon (screen coordinates, as gl_draw_polygon takes it).
bool gl_draw_polygon_inside(const polygon* poly, int cx1, int cy1, int cx2, int cy2, window_manager* wm);
void gl_draw_frect(int x, int y, int xsize, int ysize, uint32_t color, window_manager* wm);
void gl_draw_image(int x, int y, int xsize, int ysize, int src_x, int src_y, image* img, window_manager* wm);

// Drawing-layer operations. xy: count x, y pairs.
void gl_draw_points(const int16_t* xy, uint32_t color, int count, window_manager* wm);
// A fan of triangles (0, j - 1, j), per-vertex colour and alpha; honours
// polygon_flags (POLYGON_ONE_COLOR, POLYGON_ONE_ALPHA).
void gl_draw_polygon(const polygon* poly, window_manager* wm);
void gl_draw_texture(int x, int y, int xsize, int ysize, image* img, window_manager* wm, float src_x,
	float src_y, float src_xsize, float src_ysize);
// The texture turned a quarter turn clockwise.
void gl_draw_texture_rotated(int x, int y, int xsize, int ysize, image* img, window_manager* wm, float src_x,
	float src_y, float src_xsize, float src_ysize);
