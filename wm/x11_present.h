// How the X11 device shows its frames (wm/x11_device.h): the rectangles a
// frame changed, or a software GL's whole frames, read back from the picture
// and sent to the window through a shared-memory segment or the connection;
// otherwise the swap. The record lives in the device's state.
//
// Main thread only.
#pragma once
#include <cstdint>

struct window_manager;
struct wm_x11_state;

struct wm_x11_present
{
	// Null: the window's pixels are not the usual 24-bit ones, and every
	// frame is swapped.
	void* gc;
	uint8_t read_bgra;             // the picture reads back in the window's byte order
	uint32_t* put_pixels;          // omem scratch of the rectangles sent
	// A software GL's swap sends the whole picture through the connection,
	// in writes that hold a CPU in the kernel for a millisecond: whole frames
	// are shown as the rectangles are.
	uint8_t soft_gl;
	// The size of the GL picture: the driver follows the window's size only
	// at a swap, so a frame after a resize is swapped once more.
	int32_t swapped_xsize, swapped_ysize;
	// The pictures go through a shared-memory segment the server reads
	// (MIT-SHM) when it can attach one; else through the connection, in
	// requests of at most WM_X11_PUT_BYTES. X11_SHM_UNTRIED until the first
	// frame shown that way; a test sets X11_SHM_REFUSED before it.
	uint8_t shm_state;
	uint8_t shm_pending;           // the server may still be reading the segment
	int shm_id;
	void* shm_addr;                // the segment, shm_xsize x shm_ysize 32-bit pixels
	int32_t shm_xsize, shm_ysize;
	unsigned long shm_seg;         // the server's name of it; 0 when not attached
	uint32_t put_largest;          // bytes of the largest image request sent without the segment (tests)
};

#define X11_SHM_UNTRIED 0
#define X11_SHM_READY 1
#define X11_SHM_REFUSED 2
// Largest image request sent through the connection.
#define WM_X11_PUT_BYTES 65536

// Once the window and the GL context exist, at the window's size.
void x11_present_start(wm_x11_state* x, int xsize, int ysize);
// Releases the segment and the scratch; before the display closes.
void x11_present_end(wm_x11_state* x);
// Shows what the frame drew (device operation 10 once there is something).
void x11_present_frame(wm_x11_state* x, window_manager* wm);
