/*
 * Loads the SDL2 shared library on first demand and fills one table of function pointers from it.
 * osdl_load first reads the published table without a lock. On a miss it takes a mutex, checks
 * again, makes a single attempt to open and bind the library, and publishes the table with a
 * release store only when every required function was found. osdl_loaded only reads that pointer
 * and never opens anything.
 */
#include "base/sdl_api.h"
#include "base/olog.h"
#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace {

osdl_api g_api;
std::atomic<const osdl_api*> g_ready{ nullptr };
std::mutex g_load_lock;
bool g_tried = false;

template <typename F> bool bind(void* lib, const char* name, F* fn)
{
	*fn = reinterpret_cast<F>(dlsym(lib, name));
	if (!*fn) olog_message("SDL: Function %s() not found.\n", name);
	return *fn != nullptr;
}

}  // namespace

const osdl_api* osdl_load()
{
	if (const osdl_api* a = g_ready.load(std::memory_order_acquire)) return a;
	std::lock_guard<std::mutex> hold(g_load_lock);
	if (const osdl_api* a = g_ready.load(std::memory_order_acquire)) return a;
	// A failed attempt is never retried, so a missing library or function is logged once.
	if (g_tried) return nullptr;
	g_tried = true;
	void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
	if (!lib) {
		olog_message("SDL: Can't open libSDL2: %s\n", dlerror());
		return nullptr;
	}
	osdl_api a{};
	// Bitwise & instead of && runs every bind, so each missing function gets its own log line, not
	// just the first.
	bool ok = bind(lib, "SDL_Init", &a.Init) & bind(lib, "SDL_InitSubSystem", &a.InitSubSystem) &
		bind(lib, "SDL_WasInit", &a.WasInit) & bind(lib, "SDL_Quit", &a.Quit) & bind(lib, "SDL_GetError", &a.GetError) &
		bind(lib, "SDL_SetHintWithPriority", &a.SetHintWithPriority) &
		bind(lib, "SDL_GetClipboardText", &a.GetClipboardText) & bind(lib, "SDL_SetClipboardText", &a.SetClipboardText) &
		bind(lib, "SDL_free", &a.free) & bind(lib, "SDL_OpenAudio", &a.OpenAudio) &
		bind(lib, "SDL_PauseAudio", &a.PauseAudio) & bind(lib, "SDL_CloseAudio", &a.CloseAudio);
	if (!ok) return nullptr;   // the library stays open: SDL may hold threads of its own
	// Optional: a null here still lets the table be published.
	a.TLSCleanup = reinterpret_cast<void (*)(void)>(dlsym(lib, "SDL_TLSCleanup"));
	g_api = a;
	g_ready.store(&g_api, std::memory_order_release);
	return &g_api;
}

const osdl_api* osdl_loaded()
{
	return g_ready.load(std::memory_order_acquire);
}
