// The SDL library, opened at run time on first use: a command-line render and a
// program that never opens SDL's sound or clipboard do not load it (nor the
// long list of libraries it brings) at start. Only SDL's headers are compiled in.
#pragma once
#include <SDL2/SDL.h>

// The SDL functions this program calls.
struct osdl_api
{
	int (*Init)(Uint32 flags);
	int (*InitSubSystem)(Uint32 flags);
	Uint32 (*WasInit)(Uint32 flags);
	void (*Quit)(void);
	const char* (*GetError)(void);
	SDL_bool (*SetHintWithPriority)(const char* name, const char* value, SDL_HintPriority priority);
	char* (*GetClipboardText)(void);
	int (*SetClipboardText)(const char* text);
	void (*free)(void* mem);
	int (*OpenAudio)(SDL_AudioSpec* desired, SDL_AudioSpec* obtained);
	void (*PauseAudio)(int pause_on);
	void (*CloseAudio)(void);
	// Frees what SDL keeps for the calling thread (its error text); a thread of
	// this program that called SDL calls it before it ends. Null in libraries
	// without it.
	void (*TLSCleanup)(void);
};

// Opens the library the first time (any thread); null when it or one of the
// functions is missing, which is logged once.
const osdl_api* osdl_load();
// The table when the library has been opened already, else null: for shutting
// down what was started, without opening the library for it.
const osdl_api* osdl_loaded();
