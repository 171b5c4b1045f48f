// Shared by the project and module file tests: an engine with the stand-in
// Amplifier type in its table, a builder of block files by hand, memory saves
// and the log.
#pragma once
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "engine/engine.h"
#include "engine/patterns.h"
#include "engine/project.h"
#include "module_fixture.h"
#include "synth/midi_io.h"
#include "support/test_env.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fixture {

using namespace stand_in;

struct engine_env
{
	framework_scope fw;
	stand_in_types types;
	engine_env()
	{
		g_before_save = g_after_save = g_setup_finished = 0;
		g_before_save_answer = 1;
	}
};

constexpr uint32_t ENGINE_FLAGS = KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_VISUAL |
	KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_NO_MOD_BUFFERS;

struct test_engine
{
	kalder_engine e;
	test_engine() { kalder_engine_init(ENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, &e); }
	~test_engine() { kalder_engine_close(&e); }
	tsynth_net* net() { return e.net; }
};

inline int32_t ctl_value(kalder_engine* e, int mod, int ctl)
{
	return *e->net->mods[mod].ctls[ctl].val;
}

// The bytes a project save into a memory file produced.
inline std::string save_to_string(kalder_engine* e, uint32_t options, int* result = nullptr)
{
	return save_to_memory([&](int fd) { return kalder_save_proj_to_fd(fd, options, e); }, result);
}

// Loads bytes through a memory file (an empty string through an empty file).
inline int load_string(const std::string& bytes, uint32_t options, kalder_engine* e)
{
	void* block = omem_new(bytes.size() ? bytes.size() : 1, "test");
	memcpy(block, bytes.data(), bytes.size());
	int fd = ofs_open_in_memory(block, bytes.size());
	if (bytes.empty()) ofs_set_size(fd, 0);
	int r = kalder_load_proj_from_fd(fd, options, e);
	ofs_close(fd);
	omem_free(block);
	return r;
}

// One block as it lies in a file.
inline std::string block(const char* id, const void* data, size_t size)
{
	std::string b(id, 4);
	uint32_t s = (uint32_t)size;
	b.append((const char*)&s, 4);
	if (data) b.append((const char*)data, size);
	return b;
}
inline std::string block(const char* id, const std::string& payload)
{
	return block(id, payload.data(), payload.size());
}
inline std::string int_block(const char* id, int32_t v)
{
	return block(id, &v, 4);
}
inline std::string text_block(const char* id, const char* text)
{
	return block(id, text, strlen(text) + 1);
}
inline std::string empty_block(const char* id)
{
	return block(id, nullptr, 0);
}
inline std::string project_header()
{
	return std::string("KLDR\0\0\0\0", 8);
}
inline std::string module_header()
{
	return std::string("KSYN\0\0\0\0", 8);
}

// A minimal independent pattern record: lines x tracks empty cells.
inline std::string pattern_record(int tracks, int lines, int x = 0, int y = 0)
{
	std::string cells((size_t)tracks * lines * 8, '\0');
	uint16_t icon[16] = { 0x8001 };
	return block("PDTA", cells) + int_block("PCHN", tracks) + int_block("PLIN", lines) + int_block("PYSZ", 32) +
		block("PICO", icon, 32) + int_block("PFFF", 0) + int_block("PXXX", x) + int_block("PYYY", y) +
		empty_block("PEND");
}

// The identifiers of a block file after its 8-byte header, in order.
inline std::vector<std::string> block_ids(const std::string& file)
{
	std::vector<std::string> ids;
	size_t pos = 8;
	while (pos + 8 <= file.size()) {
		ids.push_back(file.substr(pos, 4));
		uint32_t size;
		memcpy(&size, file.data() + pos + 4, 4);
		pos += 8 + size;
	}
	return ids;
}

// Offsets of every block in a block file (after the header).
inline std::vector<size_t> block_offsets(const std::string& file)
{
	std::vector<size_t> offs;
	size_t pos = 8;
	while (pos + 8 <= file.size()) {
		offs.push_back(pos);
		uint32_t size;
		memcpy(&size, file.data() + pos + 4, 4);
		pos += 8 + size;
	}
	return offs;
}

// The log written since `from` (a length taken from log_size()).
inline size_t log_size()
{
	const char* f = olog_get_log_file();
	return f ? read_file(f).size() : 0;
}
inline std::string log_since(size_t from)
{
	const char* f = olog_get_log_file();
	std::string all = f ? read_file(f) : std::string();
	return from < all.size() ? all.substr(from) : std::string();
}

inline int used_patterns(kalder_engine* e)
{
	int n = 0;
	for (int s = 0; s < e->pats_num; s++)
		if (e->pats[s]) n++;
	return n;
}

inline int used_modules(kalder_engine* e)
{
	int n = 0;
	for (uint32_t m = 0; m < e->net->mods_num; m++)
		if (e->net->mods[m].flags & TSYNTH_FLAG_USED) n++;
	return n;
}

}
