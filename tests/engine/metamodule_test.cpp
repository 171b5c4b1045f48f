// MetaModule: a project inside a module. The inner project renders through the
// module as it renders alone; notes reach its input module or start its song in
// each Play patterns mode; user controllers reach inner controllers; events for
// the inner Output come out with ids of the module; the inner project survives
// save and load, a chunk that does not load is written back unchanged, nesting
// stops at a fixed depth, and a failed inner save fails the outer one.
#include "render_fixture.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "engine/metamodule.h"
#include "engine/project.h"
#include "engine/transport.h"
#include "synth/modules/modules.h"
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Flags used by every engine in this file: plain_engine and the meta_fixture's engine_fixture are
// both built with them.
constexpr uint32_t PLAIN = KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_UNDO | KALDER_ENGINE_FLAG_NO_MIDI;

// A plain engine of its own (the project files are built in these).
struct plain_engine
{
	kalder_engine e;
	// Starts a 44100 Hz engine with no callbacks; the destructor closes it, so each plain_engine
	// owns one engine for its scope.
	plain_engine() { kalder_engine_init(PLAIN, 44100, nullptr, nullptr, nullptr, nullptr, &e); }
	~plain_engine() { kalder_engine_close(&e); }
	// Returns the new module number, or a negative value when adding fails. In a fresh engine the
	// first two modules come out as 1 and 2, as gen_amp_project checks.
	int add(tsynth_handler h, const char* name)
	{
		int m = tsynth_add_module(-1, h, name, 0, 0, 0, 0, e.bpm, e.speed, e.net);
		// Setup-finished is sent only when the module was really added.
		if (m >= 0) tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, e.net);
		return m;
	}
};

// Saves into a growable memory file and returns its bytes. The save result goes through `result`
// only when one is given, and the bytes are returned even when the save failed.
std::string save_project(kalder_engine* e, int* result = nullptr)
{
	void* block = omem_new(16, "test");
	int fd = ofs_open_in_memory(block, 16);
	int r = kalder_save_proj_to_fd(fd, 0, e);
	if (result) *result = r;
	int64_t len = ofs_tell(fd);
	// The block pointer is fetched again after writing, because the memory file may have replaced
	// the 16-byte block while growing. The length is the file position after the save.
	block = ofs_get_data(fd);
	std::string out((const char*)block, (size_t)len);
	ofs_close(fd);
	omem_free(block);
	return out;
}

// Loads `bytes` as a project through an open memory file.
int load_bytes(const std::string& bytes, const std::function<int(int fd)>& load)
{
	// At least one byte is allocated so that an empty input still gets a block; the file itself is
	// opened with the true size, 0 in that case.
	void* block = omem_new(bytes.size() ? bytes.size() : 1, "test");
	memcpy(block, bytes.data(), bytes.size());
	int fd = ofs_open_in_memory(block, bytes.size());
	int r = load(fd);
	ofs_close(fd);
	omem_free(block);
	return r;
}

int load_into_meta(const std::string& bytes, int meta, tsynth_net* net)
{
	// Loads a project into the existing MetaModule number `meta` of `net` and returns the loader's
	// result; the tests expect 0.
	return load_bytes(bytes, [&](int fd) { return metamodule_load(nullptr, fd, meta, net); });
}

// Generator (1) -> Amplifier (2) -> Output, optionally a pattern of notes on
// the Generator: `lines` lines, a note every 4 lines.
std::string gen_amp_project(int lines = 0)
{
	plain_engine p;
	int gen = p.add(tsynth_generator, "Generator");
	int amp = p.add(tsynth_amplifier, "Amplifier");
	EXPECT_EQ(gen, 1);
	EXPECT_EQ(amp, 2);
	// Links take the destination first: the Generator feeds the Amplifier, and the next line feeds
	// the Amplifier into Output (module 0).
	tsynth_make_link(amp, gen, p.e.net);
	tsynth_make_link(0, amp, p.e.net);
	if (lines > 0) {
		int slot = kalder_new_pattern(lines, 1, 0, 0, 1, &p.e);
		for (int l = 0; l < lines; l += 4) {
			kalder_pattern_event* c = kalder_get_pattern_cell(slot, 0, l, &p.e);
			c->note = 60;
			c->velocity = 129;
			// Pattern cells store module numbers plus one, so the Generator (1) is written as 2.
			c->module = (uint16_t)(gen + 1);
		}
		kalder_sort_patterns(&p.e);
	}
	return save_project(&p.e);
}

// Builds a zeroed event with only command, id, note, velocity and pitch set. Pitch is (120 - note)
// * 256: note 60 gives 15360 and note 48 gives 18432, the value the Recorder later checks.
tsynth_event note_event(uint32_t command, int id, int note = 60, int velocity = 256)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = command;
	ev.id = id;
	ev.note = (int16_t)note;
	ev.velocity = (int16_t)velocity;
	ev.pitch = (120 - note) * 256;
	return ev;
}

float rms(const std::vector<float>& v)
{
	double s = 0;
	for (float x : v) s += (double)x * x;
	// Sums in double precision. An empty vector gives 0 rather than dividing by zero.
	return v.empty() ? 0.0f : (float)std::sqrt(s / (double)v.size());
}

// An outer engine (the render fixture's) with one MetaModule linked into Output.
struct meta_fixture
{
	engine_fixture f{ PLAIN };
	int meta = -1;

	meta_fixture()
	{
		// The MetaModule starts with an empty inner project and goes straight into Output, so the
		// fixture's render is the module's sound.
		meta = tsynth_add_module(-1, tsynth_metamodule, "MetaModule", 0, 0, 0, 0, f.e.bpm, f.e.speed, f.e.net);
		tsynth_do_command(meta, TSYNTH_CMD_SETUP_FINISHED, f.e.net);
		tsynth_make_link(0, meta, f.e.net);
	}
	tsynth_net* net() { return f.e.net; }
	kalder_engine* inner() { return metamodule_get_engine(meta, f.e.net); }
	tsynth_module* mod() { return &f.e.net->mods[meta]; }
	void to_meta(const tsynth_event& ev) { kalder_add_tsynth_event_UNSAFE(meta, &ev, &f.e); }
	void ctl(int num, int value) { tsynth_set_ctl(meta, num, value, f.e.net); }
	// Returns interleaved stereo floats, two per frame.
	std::vector<float> render(int frames)
	{
		std::vector<float> out((size_t)frames * 2);
		f.render(frames, 0, out.data(), KALDER_SAMPLE_FLOAT, 2);
		return out;
	}
};

// Output of a project rendered alone, with a note sent to module 1 first.
std::vector<float> render_alone(const std::string& bytes, int frames, const tsynth_event* note)
{
	plain_engine a;
	// Loads with sorting, then queues the note for module 1, which in gen_amp_project is the
	// Generator.
	EXPECT_EQ(load_bytes(bytes, [&](int fd) { return kalder_load_proj_from_fd(fd, KALDER_LOAD_SORT, &a.e); }), 0);
	if (note) kalder_add_tsynth_event_UNSAFE(1, note, &a.e);
	std::vector<float> out((size_t)frames * 2);
	kalder_render_req req;
	memset(&req, 0, sizeof(req));
	req.out_type = KALDER_SAMPLE_FLOAT;
	req.out_buf = out.data();
	req.out_channels = 2;
	req.frames = frames;
	kalder_render_piece_of_sound(&req, &a.e);
	return out;
}

// Returns an empty string both when the chunk is absent and when its info cannot be read, so the
// callers cannot tell these apart from an empty chunk.
std::string chunk_bytes(int mod, int n, tsynth_net* net)
{
	size_t size = 0;
	const void* p = tsynth_get_chunk(mod, n, net);
	if (!p || tsynth_get_chunk_info(mod, n, net, &size, nullptr, nullptr) != 0) return std::string();
	return std::string((const char*)p, size);
}

// Records note events with their ids (render thread only).
struct seen_event
{
	uint32_t command;
	int32_t id;
	int offset;
	int32_t pitch;
};
// Shared by every Recorder instance and cleared by the test before each render.
inline std::vector<seen_event> g_seen;
// An effect with two inputs and two outputs that records each note-on and note-off it receives;
// every other command returns 0.
int64_t recorder_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Recorder";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_EFFECT;
	case TSYNTH_CMD_GET_INPUTS:
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_NOTE_ON:
	case TSYNTH_CMD_NOTE_OFF: g_seen.push_back({ ev->command, ev->id, ev->offset, ev->pitch }); return 0;
	default: return 0;
	}
}

// Sends one note-on to Output (module 0) in its render, as a router would.
int64_t sender_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Sender";
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		// Sends only when the module's offset field is 0, so a 512-frame render yields exactly one
		// note, as the test expects.
		if (net->mods[mod_num].offset != 0) return 0;
		tsynth_event n = note_event(TSYNTH_CMD_NOTE_ON, 77, 48);
		n.offset = 10;
		tsynth_add_event(0, &n, net);
		return 0;
	}
	default: return 0;
	}
}

// Its data cannot be saved.
int64_t unsaveable_handler(int, tsynth_event* ev, tsynth_net*)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_NAME: return (int64_t)(intptr_t) "Unsaveable";
	case TSYNTH_CMD_BEFORE_SAVE: return -1;
	default: return 0;
	}
}

}  // namespace

TEST(MetaModuleTest, NewModuleControllersAndSavedChunks)
{
	meta_fixture t;
	tsynth_module* m = t.mod();
	ASSERT_NE(t.inner(), nullptr);
	tsynth_event q;
	memset(&q, 0, sizeof(q));
	q.command = TSYNTH_CMD_GET_FLAGS;
	// Asks the handler directly, with no module and no net, for its static flags.
	EXPECT_EQ(tsynth_metamodule(-1, &q, nullptr), 0x8010);
	// The generator and effect bits follow the inner input module, and an empty inner project has
	// none.
	EXPECT_EQ(m->flags & (TSYNTH_FLAG_GENERATOR | TSYNTH_FLAG_EFFECT), 0u) << "no input module inside yet";
	ASSERT_EQ(m->ctls_num, 8u);
	EXPECT_STREQ(m->ctls[0].name, "Volume");
	EXPECT_STREQ(m->ctls[1].name, "Input module");
	EXPECT_STREQ(m->ctls[2].name, "Play patterns");
	for (int i = 5; i < 8; i++) EXPECT_STREQ(m->ctls[i].name, "...") << i;
	// The links chunk starts zeroed, so no user controller is linked yet.
	EXPECT_EQ(chunk_bytes(t.meta, 1, t.net()), std::string(384, '\0'));
	EXPECT_EQ(chunk_bytes(t.meta, 2, t.net()), std::string("\3\0\0\0\0\0\0\0", 8));

	// A project save carries the inner project in chunk 0 only for its length.
	int r = -1;
	std::string file = save_project(&t.f.e, &r);
	EXPECT_EQ(r, 0);
	// Chunk 0 holds the inner project only during a save; afterwards it is gone again.
	EXPECT_EQ(tsynth_get_chunk(t.meta, 0, t.net()), nullptr);
	// The search starts at offset 8 so that the outer file's own header is not counted; a second
	// "KLDR" means the inner project was embedded.
	EXPECT_NE(file.find("KLDR", 8), std::string::npos) << "the inner project inside the outer one";

	// Loading the file restores the inner project (the same bytes when saved again).
	plain_engine other;
	ASSERT_EQ(load_bytes(file, [&](int fd) { return kalder_load_proj_from_fd(fd, 0, &other.e); }), 0);
	// Loading rebuilds the modules with their saved numbers, so the same number names the
	// MetaModule in the other engine.
	int meta2 = t.meta;
	ASSERT_NE(metamodule_get_engine(meta2, other.e.net), nullptr);
	EXPECT_EQ(tsynth_get_chunk(meta2, 0, other.e.net), nullptr) << "dropped after setup";
	EXPECT_EQ(other.e.net->mods[meta2].ctls_num, 8u);
	// BEFORE_SAVE returns 1 and rebuilds chunk 0 on demand. The chunk is read between that call
	// and AFTER_SAVE, which drops it again.
	ASSERT_EQ(tsynth_do_command(t.meta, TSYNTH_CMD_BEFORE_SAVE, t.net()), 1);
	std::string c0 = chunk_bytes(t.meta, 0, t.net());
	ASSERT_EQ(tsynth_do_command(meta2, TSYNTH_CMD_BEFORE_SAVE, other.e.net), 1);
	EXPECT_EQ(chunk_bytes(meta2, 0, other.e.net), c0);
	EXPECT_EQ(c0.compare(0, 4, "KLDR"), 0);
	tsynth_do_command(t.meta, TSYNTH_CMD_AFTER_SAVE, t.net());
	tsynth_do_command(meta2, TSYNTH_CMD_AFTER_SAVE, other.e.net);
}

TEST(MetaModuleTest, InnerProjectRendersAsItDoesAlone)
{
	framework_scope fw;
	std::string proj = gen_amp_project();
	tsynth_event on = note_event(TSYNTH_CMD_NOTE_ON, 1);
	const int frames = 4096;
	std::vector<float> alone = render_alone(proj, frames, &on);
	ASSERT_GT(rms(alone), 0.01f) << "the project alone sounds";

	meta_fixture t;
	ASSERT_EQ(load_into_meta(proj, t.meta, t.net()), 0);
	// With the inner Generator as input module, the MetaModule takes on the generator flag.
	EXPECT_EQ(t.mod()->flags & TSYNTH_FLAG_GENERATOR, (uint32_t)TSYNTH_FLAG_GENERATOR) << "input module 1 is a generator";
	t.to_meta(on);
	std::vector<float> out = t.render(frames);
	ASSERT_EQ(out.size(), alone.size());
	// Sample-exact equality: passing through the MetaModule must not change a single sample.
	for (size_t i = 0; i < out.size(); i++) ASSERT_FLOAT_EQ(out[i], alone[i]) << i;

	// Without a note: silence, and the module reports no output.
	meta_fixture quiet;
	ASSERT_EQ(load_into_meta(proj, quiet.meta, quiet.net()), 0);
	std::vector<float> q = quiet.render(2048);
	EXPECT_EQ(rms(q), 0.0f);
	// out_empty[0] of at least one buffer length marks the module's output as silent.
	EXPECT_GE(quiet.mod()->out_empty[0], quiet.net()->buf_size);

	// Volume 0 silences the inner project.
	meta_fixture muted;
	ASSERT_EQ(load_into_meta(proj, muted.meta, muted.net()), 0);
	muted.ctl(0, 0);
	muted.to_meta(on);
	EXPECT_EQ(rms(muted.render(2048)), 0.0f);
}

TEST(MetaModuleTest, UserControllerReachesTheInnerModule)
{
	framework_scope fw;
	std::string proj = gen_amp_project();
	meta_fixture t;
	// The links chunk is a writable array of 32-bit entries: the low 16 bits are the inner module
	// and the high 16 bits are its controller. Entry 0 belongs to user controller 5.
	uint32_t* links = (uint32_t*)tsynth_get_chunk(t.meta, 1, t.net());
	ASSERT_NE(links, nullptr);
	links[0] = 2 | (0u << 16);   // inner Amplifier, its Volume
	links[1] = 9 | (0u << 16);   // no such inner module
	ASSERT_EQ(load_into_meta(proj, t.meta, t.net()), 0);
	tsynth_module* m = t.mod();
	// A linked user controller takes the inner controller's name and its range, here 0..1024. The
	// unlinked entry keeps "..." and a range of 0..256.
	EXPECT_STREQ(m->ctls[5].name, "Volume");
	EXPECT_EQ(m->ctls[5].max, 1024);
	EXPECT_STREQ(m->ctls[6].name, "...");
	EXPECT_EQ(m->ctls[6].max, 256);

	// A name chunk wins; "@" and a hex digit choose the group.
	const char* named[] = { "@3Cutoff", "@zword" };
	for (int i = 0; i < 2; i++) {
		// Name chunks are numbered 8 plus the user controller's index from 5, so chunk 9 names
		// controller 6 and chunk 10 names controller 7.
		void* c = tsynth_new_chunk(t.meta, 8 + 1 + i, strlen(named[i]) + 1, 0, 0, t.net());
		memcpy(c, named[i], strlen(named[i]) + 1);
	}
	ASSERT_EQ(load_into_meta(proj, t.meta, t.net()), 0);
	m = t.mod();
	EXPECT_STREQ(m->ctls[6].name, "Cutoff");
	EXPECT_EQ(m->ctls[6].group, 3);
	// "z" is not a hex digit, so the whole string stays as the name and the group stays at 2.
	EXPECT_STREQ(m->ctls[7].name, "@zword");
	EXPECT_EQ(m->ctls[7].group, 2);

	tsynth_net* in = t.inner()->net;
	ASSERT_EQ(*in->mods[2].ctls[0].val, 256);
	t.ctl(5, 16384);   // half of 0..1024
	// The mapped value is checked only after a render pass, which carries the outer controller to
	// the inner one.
	t.render(256);
	EXPECT_EQ(*in->mods[2].ctls[0].val, 512);
	EXPECT_EQ(*t.mod()->ctls[5].val, 512) << "the module keeps the same real value";
}

TEST(MetaModuleTest, PlayPatternsModes)
{
	framework_scope fw;
	std::string proj = gen_amp_project(64);
	struct
	{
		// The mode number written to controller 2 ("Play patterns").
		int mode;
		bool stops_on_release;
		uint8_t stop_at_end;
	} cases[] = { { 1, true, 0 }, { 2, true, 1 }, { 3, false, 0 }, { 4, false, 1 } };
	for (const auto& c : cases) {
		SCOPED_TRACE(c.mode);
		meta_fixture t;
		ASSERT_EQ(load_into_meta(proj, t.meta, t.net()), 0);
		kalder_engine* in = t.inner();
		t.ctl(2, c.mode);
		t.ctl(126, 1);   // arpeggiator
		EXPECT_EQ(t.mod()->flags & TSYNTH_FLAG_GENERATOR, (uint32_t)TSYNTH_FLAG_GENERATOR);
		// Choosing a mode alone does not start the song; the first note does.
		EXPECT_EQ(kalder_shared(in->playing).load(), 0);

		t.to_meta(note_event(TSYNTH_CMD_NOTE_ON, 1, 60));
		std::vector<float> first = t.render(882 * 2);
		EXPECT_EQ(kalder_shared(in->playing).load(), 1);
		EXPECT_EQ(in->stop_at_end, c.stop_at_end);
		// The transposition is (60 - note) * 256: note 60 gives 0, and note 64 below gives -1024.
		EXPECT_EQ(in->pitch_offset, 0) << "C5 is the base note";
		EXPECT_GT(rms(first), 0.0f) << "the pattern plays";
		t.render(44100);   // a second: some lines on
		EXPECT_GT(in->line, 2);

		// A second note restarts the song from line 0, transposed.
		t.to_meta(note_event(TSYNTH_CMD_NOTE_ON, 2, 64));
		t.render(256);
		// A restart moves the line back to 0 or before it.
		EXPECT_LE(in->line, 0);
		EXPECT_EQ(in->pitch_offset, -4 * 256);

		// Releasing one of two notes keeps it playing.
		t.to_meta(note_event(TSYNTH_CMD_NOTE_OFF, 1));
		t.render(882);
		EXPECT_EQ(kalder_shared(in->playing).load(), 1);
		t.to_meta(note_event(TSYNTH_CMD_NOTE_OFF, 2));
		t.render(882);
		// Only releasing the last held note can stop the song, and only in the modes marked for
		// it.
		EXPECT_EQ(kalder_shared(in->playing).load(), c.stops_on_release ? 0 : 1);
	}
}

TEST(MetaModuleTest, SeventeenthHeldNoteDoesNotRestart)
{
	framework_scope fw;
	std::string proj = gen_amp_project(64);
	meta_fixture t;
	ASSERT_EQ(load_into_meta(proj, t.meta, t.net()), 0);
	kalder_engine* in = t.inner();
	// Mode 3 keeps playing on release, so only ALL_NOTES_OFF can stop it here.
	t.ctl(2, 3);
	// Sixteen notes are held at once, with ids 100 to 115.
	for (int i = 0; i < 16; i++) t.to_meta(note_event(TSYNTH_CMD_NOTE_ON, 100 + i));
	t.render(44100);
	int line = in->line;
	EXPECT_GT(line, 2);
	// A seventeenth note while sixteen are held must not move the line back.
	t.to_meta(note_event(TSYNTH_CMD_NOTE_ON, 200));
	t.render(256);
	EXPECT_GE(in->line, line) << "no restart";
	// ALL_NOTES_OFF stops the song even in mode 3, where releasing the notes one by one would not.
	t.to_meta(note_event(TSYNTH_CMD_ALL_NOTES_OFF, -1));
	t.render(256);
	EXPECT_EQ(kalder_shared(in->playing).load(), 0);
}

TEST(MetaModuleTest, InnerOutputEventsComeOutWithNewIds)
{
	// Runs twice: as is, and with controller 124 set to 0, after which no event of the inner
	// Output must come out.
	for (bool off : { false, true }) {
		meta_fixture t;
		kalder_engine* in = t.inner();
		ASSERT_NE(in, nullptr);
		// The Sender lives inside the inner net and sends to the inner Output; the Recorder sits
		// in the outer net after the MetaModule.
		int s = tsynth_add_module(-1, sender_handler, "Sender", 0, 0, 0, 0, in->bpm, in->speed, in->net);
		ASSERT_GE(s, 0);
		int rec = tsynth_add_module(-1, recorder_handler, "Recorder", 0, 0, 0, 0, t.f.e.bpm, t.f.e.speed, t.net());
		tsynth_make_link(rec, t.meta, t.net());
		tsynth_make_link(0, rec, t.net());
		if (off) t.ctl(124, 0);
		g_seen.clear();
		t.render(512);
		if (off) {
			EXPECT_TRUE(g_seen.empty());
			continue;
		}
		ASSERT_EQ(g_seen.size(), 1u);
		uint32_t m = (uint32_t)t.meta;
		// The expected id mixes the Sender's id 77 with the MetaModule's number m. For m = 3: 77 +
		// 96 = 0xAD, xor 0x3000 gives 0x30AD, xor 3 << 29 gives 0x600030AD, and adding 0x14B0000
		// gives 0x614B30AD.
		uint32_t id = ((77u + (m << 5)) ^ ((m & 15) << 12) ^ (m << ((m & 3) + 26))) + 0x14B0000u;
		EXPECT_EQ((uint32_t)g_seen[0].id, id);
		// The offset and pitch pass through unchanged; only the id is rewritten.
		EXPECT_EQ(g_seen[0].offset, 10);
		EXPECT_EQ(g_seen[0].pitch, (120 - 48) * 256);
	}
}

TEST(MetaModuleTest, ChunkThatDoesNotLoadIsSavedBackUnchanged)
{
	framework_scope fw;
	std::string good = gen_amp_project();
	std::string broken_blocks = good.substr(0, 8) + std::string("BPM \xff\xff\xff\x7f", 8) + "junk";
	// Three chunks that fail to load: plain text, the good project's first 8 bytes followed by a
	// damaged "BPM " block, and the KLDR tag followed by 0xff bytes.
	const std::string cases[] = {
		std::string("not a project at all"),
		broken_blocks,
		std::string("KLDR\0\0\0\0", 8) + std::string(64, '\xff'),
	};
	for (const std::string& chunk : cases) {
		meta_fixture t;
		// As a project loader leaves a module: chunk 0 present at setup.
		int m = tsynth_add_module(-1, tsynth_metamodule, "MetaModule", 0, 0, 0, 0, 125, 6, t.net());
		void* c = tsynth_new_chunk(m, 0, chunk.size(), 0, 0, t.net());
		memcpy(c, chunk.data(), chunk.size());
		// Setup tries the chunk, keeps its bytes when the load fails, and drops chunk 0 either
		// way.
		tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, t.net());
		EXPECT_EQ(tsynth_get_chunk(m, 0, t.net()), nullptr);

		int r = -1;
		std::string file = save_project(&t.f.e, &r);
		ASSERT_EQ(r, 0);
		// The failed chunk must appear in the saved file exactly as it came in.
		EXPECT_NE(file.find(chunk), std::string::npos) << "written back byte for byte";
		plain_engine other;
		ASSERT_EQ(load_bytes(file, [&](int fd) { return kalder_load_proj_from_fd(fd, 0, &other.e); }), 0);
		// After a reload elsewhere, BEFORE_SAVE still rebuilds the same unloadable bytes.
		ASSERT_EQ(tsynth_do_command(m, TSYNTH_CMD_BEFORE_SAVE, other.e.net), 1);
		EXPECT_EQ(chunk_bytes(m, 0, other.e.net), chunk);
		tsynth_do_command(m, TSYNTH_CMD_AFTER_SAVE, other.e.net);

		// A successful load replaces it.
		ASSERT_EQ(load_into_meta(good, m, t.net()), 0);
		ASSERT_EQ(tsynth_do_command(m, TSYNTH_CMD_BEFORE_SAVE, t.net()), 1);
		EXPECT_EQ(chunk_bytes(m, 0, t.net()).compare(0, 4, "KLDR"), 0);
		EXPECT_NE(chunk_bytes(m, 0, t.net()), chunk);
		tsynth_do_command(m, TSYNTH_CMD_AFTER_SAVE, t.net());
	}
}

TEST(MetaModuleTest, NestingStopsAtItsDepth)
{
	framework_scope fw;
	// Innermost first: each level a project whose MetaModule holds the one below.
	std::string proj = gen_amp_project();
	// The project is built innermost-first: each pass wraps the last project in a new MetaModule,
	// which is module 1 at every level.
	const int levels = 20;
	for (int level = 0; level < levels; level++) {
		plain_engine p;
		int m = p.add(tsynth_metamodule, "MetaModule");
		ASSERT_EQ(m, 1);
		tsynth_make_link(0, m, p.e.net);
		ASSERT_EQ(load_into_meta(proj, m, p.e.net), 0) << level;
		int r = -1;
		std::string next = save_project(&p.e, &r);
		ASSERT_EQ(r, 0) << level;
		// Each level is saved at its full depth, so every file is larger than the one it wraps.
		ASSERT_GT(next.size(), proj.size()) << "the whole depth is kept";
		proj = next;
	}

	plain_engine top;
	ASSERT_EQ(load_bytes(proj, [&](int fd) { return kalder_load_proj_from_fd(fd, 0, &top.e); }), 0);
	int engines = 0;
	tsynth_net* net = top.e.net;
	// Walks down through module 1 of each level's net until a MetaModule has no inner engine.
	while (kalder_engine* in = metamodule_get_engine(1, net)) {
		engines++;
		net = in->net;
		ASSERT_TRUE(tsynth_module_used(1, net)) << "level " << engines << " loaded";
	}
	EXPECT_EQ(engines, METAMODULE_MAX_DEPTH);

	// Rendering the chain is bounded and silent; saving gives the whole file back.
	kalder_render_req req;
	memset(&req, 0, sizeof(req));
	std::vector<int16_t> out(2 * 1024);
	req.out_type = KALDER_SAMPLE_INT16;
	req.out_buf = out.data();
	req.out_channels = 2;
	req.frames = 1024;
	// The render of the whole chain returns 1 into a 16-bit stereo buffer.
	EXPECT_EQ(kalder_render_piece_of_sound(&req, &top.e), 1);
	int r = -1;
	// Saving the loaded top engine must reproduce the 20-level file byte for byte.
	EXPECT_EQ(save_project(&top.e, &r), proj);
	EXPECT_EQ(r, 0);
}

TEST(MetaModuleTest, FailedInnerSaveFailsTheProjectSave)
{
	meta_fixture t;
	const char* path = "1:/meta_save.kalder";
	ASSERT_EQ(kalder_save_proj(path, 0, &t.f.e), 0);
	// The "1:/" path lands in the work folder under test_dir(), where it is read back.
	std::string before = read_file(test_dir() + "/work/meta_save.kalder");
	ASSERT_FALSE(before.empty());

	kalder_engine* in = t.inner();
	// An inner module whose save always fails.
	ASSERT_GE(tsynth_add_module(-1, unsaveable_handler, "Unsaveable", 0, 0, 0, 0, in->bpm, in->speed, in->net), 0);
	EXPECT_NE(kalder_save_proj(path, 0, &t.f.e), 0);
	// A failed save leaves the earlier file on disk untouched.
	EXPECT_EQ(read_file(test_dir() + "/work/meta_save.kalder"), before) << "the old file stays";
	// Chunk 0 is not left behind after the failure either.
	EXPECT_EQ(tsynth_get_chunk(t.meta, 0, t.net()), nullptr);
}

TEST(MetaModuleTest, OuterSoundThroughAnInnerEffect)
{
	framework_scope fw;
	// Inner project: one Amplifier into Output, the input module.
	plain_engine p;
	int amp = p.add(tsynth_amplifier, "Amplifier");
	tsynth_make_link(0, amp, p.e.net);
	std::string proj = save_project(&p.e);

	meta_fixture t;
	ASSERT_EQ(load_into_meta(proj, t.meta, t.net()), 0);
	// Controller 1 ("Input module") points the outer sound at the inner Amplifier.
	t.ctl(1, amp);
	tsynth_remove_link(0, t.f.probe, t.net());
	// The fixture's probe, a source of g_probe_signal, is unlinked from Output and feeds the
	// MetaModule instead.
	tsynth_make_link(t.meta, t.f.probe, t.net());
	g_probe_signal.assign(64, 0.0f);
	// 64 samples of a sine with amplitude 0.5, at 0.2 radians per sample.
	for (int i = 0; i < 64; i++) g_probe_signal[(size_t)i] = 0.5f * sinf((float)i * 0.2f);
	std::vector<float> out = t.render(2048);
	EXPECT_GT(rms(out), 0.05f) << "the outer sound passes the inner Amplifier";
	for (float v : out) ASSERT_TRUE(std::isfinite(v));
	// The inner module has its own buffers back.
	tsynth_module* im = &t.inner()->net->mods[amp];
	// After rendering, the inner module's render state has no external-inputs bit.
	EXPECT_FALSE(im->render_state & TSYNTH_RS_EXT_INPUTS);
}

TEST(MetaModuleTest, TempoMirrorAndOptionSwitches)
{
	framework_scope fw;
	std::string proj = gen_amp_project();
	meta_fixture t;
	ASSERT_EQ(load_into_meta(proj, t.meta, t.net()), 0);
	kalder_engine* in = t.inner();
	// Controller 3 is the BPM and controller 4 the ticks per line; their value pointers are read
	// after renders below.
	int32_t* bpm = t.mod()->ctls[3].val;
	int32_t* tpl = t.mod()->ctls[4].val;

	t.ctl(3, 0);
	// BPM 0 is not applied, so the inner engine keeps its loaded 125.
	EXPECT_EQ(in->bpm, 125) << "BPM 0 is ignored";
	t.ctl(3, 200);
	t.ctl(4, 3);
	EXPECT_EQ(in->bpm, 200);
	EXPECT_EQ(in->speed, 3);
	in->bpm = 150;   // as a tempo effect inside the inner song
	uint16_t counter = t.mod()->values_counter;
	t.render(256);
	EXPECT_EQ(*bpm, 150);
	EXPECT_EQ(*tpl, 3);
	// Mirroring the inner tempo changes values_counter, which marks the controller values as
	// changed.
	EXPECT_NE(t.mod()->values_counter, counter);

	// Hidden switches: options bytes and the keyboard's generator bit.
	struct
	{
		int ctl, value;
		int byte;
		uint8_t expect;
		bool generator;
	} cases[] = {
		{ 122, 1, 4, 2, false },   // don't receive: not a generator even with a generator inside
		{ 123, 1, 4, 1, true },
		{ 123, 0, 4, 0, true },    // automatic: the input module's bits
		{ 124, 0, 3, 1, true },
		{ 124, 1, 3, 0, true },
		{ 125, 1, 2, 1, true },
		{ 126, 1, 1, 1, true },
		{ 126, 0, 1, 0, true },
	};
	for (const auto& c : cases) {
		// The trace label is ctl * 10 + value, for example 1231 for controller 123 set to 1.
		SCOPED_TRACE(c.ctl * 10 + c.value);
		t.ctl(c.ctl, c.value);
		// The options chunk is fetched again for each case rather than held across the controller
		// calls.
		const uint8_t* opt = (const uint8_t*)tsynth_get_chunk(t.meta, 2, t.net());
		ASSERT_NE(opt, nullptr);
		EXPECT_EQ(opt[c.byte], c.expect);
		EXPECT_EQ((t.mod()->flags & TSYNTH_FLAG_GENERATOR) != 0, c.generator);
	}
}
