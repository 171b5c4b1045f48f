// A long random sequence of edits of every kind through the journal: undoing
// them all gives back the first project exactly, and redoing them all the last
// one. Where the editors change the project before they record an action, the
// generator makes that change itself.
#include "actions_fixture.h"
#include "base/oprofile.h"
#include <random>

using namespace actions_fixture;

namespace {

// Builds one valid action of each kind from the project as it stands, using a seeded generator.
// For kinds whose editor changes the project before recording, the builder makes that change
// itself before it returns the record.
struct RandomActions : ActionsTest
{
	// A fixed seed makes every run draw the same sequence, so a failing step comes back at the
	// same place.
	std::mt19937 rng{ 20240611 };

	// Both bounds are inclusive: rnd(1, 3) gives 1, 2 or 3.
	int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
	// A draw of 0..99 below the percent: chance(40) holds for 40 of the 100 draws.
	bool chance(int percent) { return rnd(0, 99) < percent; }
	// Returns a uniformly drawn element by value; v must hold at least one element.
	template <typename V> auto pick(const V& v) { return v[(size_t)rnd(0, (int)v.size() - 1)]; }

	// Occupied slots in ascending order. With own_only, clones are dropped, so the list holds only
	// slots with their own data, as clone parents and merge marks need.
	std::vector<int> slots(bool own_only)
	{
		std::vector<int> v;
		for (int s = 0; s < e.pats_num; s++) {
			if (!pat(s)) continue;
			if (own_only && (e.pats_info[s].flags & KALDER_PATTERN_INFO_FLAG_CLONE)) continue;
			v.push_back(s);
		}
		return v;
	}
	// Used module numbers. Without with_output the scan starts at 1, so module 0 is never listed;
	// kinds such as exchange, which refuse module 0, draw from that list.
	std::vector<int> modules(bool with_output)
	{
		std::vector<int> v;
		for (uint32_t m = with_output ? 0 : 1; m < e.net->mods_num; m++)
			if (tsynth_module_used((int)m, e.net)) v.push_back((int)m);
		return v;
	}
	// Modules run by amp_handler. Kinds 38 and 41 draw from here because they need controllers,
	// and controller index 0..2 fits the three controllers such a module has.
	std::vector<int> amps()
	{
		std::vector<int> v;
		for (int m : modules(false))
			if (mod(m)->handler == amp_handler) v.push_back(m);
		return v;
	}
	// Note 1..120 seven times in ten, otherwise 0, 128 or 133. The other fields cover their whole
	// bit widths, and the picture records every one of the 8 bytes.
	kalder_pattern_event random_cell()
	{
		kalder_pattern_event c;
		c.note = (uint8_t)(chance(70) ? rnd(1, 120) : pick(std::vector<int>{ 0, 128, 133 }));
		c.velocity = (uint8_t)rnd(0, 129);
		c.module = (uint16_t)rnd(0, 5);
		c.ctl_effect = (uint16_t)rnd(0, 0x3FF);
		c.value = (uint16_t)rnd(0, 0xFFFF);
		return c;
	}
	// About four cells in ten get new content; the rest keep what make left in them.
	void fill(int slot)
	{
		kalder_pattern* p = pat(slot);
		for (int l = 0; l < p->lines; l++)
			for (int t = 0; t < p->channels; t++)
				if (chance(40)) p->data[(size_t)l * p->data_xsize + t] = random_cell();
	}
	// Keeps embedded zero bytes, which the binary payloads below rely on.
	static std::string raw(const void* p, size_t n) { return std::string((const char*)p, n); }
	// The payload is a 16-byte header of four words: t0 << 16 | t1, l0, l1 and code, followed by 8
	// bytes per cell only when cells_of_rect is non-zero. The ends are exclusive and never equal
	// to the starts, so the rectangle is never empty. Example: t0=1, t1=3, l0=2, l1=5 gives 2 * 3
	// = 6 cells, 16 + 48 bytes.
	void* rect(int slot, int code, size_t cells_of_rect)
	{
		kalder_pattern* p = pat(slot);
		int t0 = rnd(0, p->channels - 1), t1 = rnd(t0 + 1, p->channels);
		int l0 = rnd(0, p->lines - 1), l1 = rnd(l0 + 1, p->lines);
		size_t cells = cells_of_rect ? (size_t)(t1 - t0) * (size_t)(l1 - l0) : 0;
		uint8_t* d = (uint8_t*)omem_znew(16 + cells * 8, "test");
		int32_t w[4] = { (t0 << 16) | t1, l0, l1, code };
		memcpy(d, w, 16);
		for (size_t i = 0; i < cells; i++) {
			kalder_pattern_event c = random_cell();
			memcpy(d + 16 + i * 8, &c, 8);
		}
		return d;
	}
	// An 88-byte record: bytes 0..7 hold the cell byte count tracks * lines * 8, bytes 8..35 hold
	// seven words, bytes 40..47 hold the name length with its terminator (0 for no name), and
	// bytes 48..85 are random. This is the same layout pattern_set builds in the song tests.
	std::string pattern_record_bytes(int tracks, int lines, const char* name)
	{
		uint8_t r[88] = {};
		uint64_t cells = (uint64_t)tracks * lines * 8, nb = name ? strlen(name) + 1 : 0;
		int32_t f[7] = { tracks, lines, rnd(1, 1000), tracks, lines, 32, rnd(0, 3) };
		memcpy(r, &cells, 8);
		memcpy(r + 8, f, sizeof(f));
		memcpy(r + 40, &nb, 8);
		for (int i = 48; i < 86; i++) r[i] = (uint8_t)rnd(0, 255);
		return raw(r, 88);
	}

	// One action, with the caller's part played; false when none fits now.
	// `after` is the caller's part that follows the recording (kind 38).
	bool make_action(int kind, undo_action* out, std::function<void()>* after)
	{
		// s is any occupied slot, clone or not. It is -1 with p null when the song has no
		// patterns.
		std::vector<int> used = slots(false), own = slots(true);
		int s = used.empty() ? -1 : pick(used);
		kalder_pattern* p = s >= 0 ? pat(s) : nullptr;
		// The same as kind < 15. Kinds 0..14 need a pattern; kind 15 does its own check below.
		if (kind <= 15 && kind != 15 && !p) return false;
		switch (kind) {
		case 0:
		case 1: {
			kalder_pattern_event c = random_cell();
			int32_t w[2];
			memcpy(w, &c, 8);
			*out = act(kind, s | (kind == 1 ? rnd(0, 5) << 24 : 0),
				cursor(rnd(0, p->channels - 1), rnd(0, p->lines - 1)), w[0], w[1]);
			return true;
		}
		case 2:
		case 3: *out = act(kind, s, cursor(rnd(0, p->channels - 1), rnd(0, p->lines - 1))); return true;
		// par3 depends on the code. For 8 it is -30..30. For 11 it holds 0..4 in the high half
		// and, in the low half, 0xFFFF one time in five or else 0..4; code 11 also sets bit 8 of
		// par2 three times in ten. The bool passed to rect makes codes 3 and 25 carry cells.
		case 4: {
			int code = pick(std::vector<int>{ 3, 8, 11, 14, 25 });
			int par3 = 0;
			if (code == 8) par3 = rnd(-30, 30);
			if (code == 11) par3 = (rnd(0, 4) << 16) | (chance(20) ? 0xFFFF : rnd(0, 4));
			int par2 = code | (code == 11 && chance(30) ? 1 << 8 : 0);
			*out = act(kind, s, 0, par2, par3, rect(s, code, code == 3 || code == 25));
			return true;
		}
		case 5:
		case 6: *out = act(kind, s); return true;
		case 7:
			// Patterns over 64 lines are passed over for this kind, and the loop draws another.
			if (p->lines > 64) return false;
			*out = act(kind, s);
			return true;
		case 8:
			// par2 must lie in 1..lines-1, so a one-line pattern has no valid value.
			if (p->lines < 2) return false;
			*out = act(kind, s, 0, rnd(1, p->lines - 1));
			return true;
		// The caller's part: the whole track is overwritten first, and the payload keeps the old
		// cells, 8 bytes per line. A 16-line track gives 128 bytes.
		case 9: {
			int t = rnd(0, p->channels - 1);
			std::string old;
			for (int l = 0; l < p->lines; l++) {
				kalder_pattern_event& c = cell(s, t, l);
				old += raw(&c, 8);
				c = random_cell();
			}
			*out = act(kind, s, 0, t, 0, bytes(old));
			return true;
		}
		case 10: *out = act(kind, s, 0, chance(50) ? rnd(1, 6) : 0, chance(70) ? rnd(1, 48) : 0); return true;
		case 11: {
			std::string icon;
			// 32 bytes, the size of the sixteen 16-bit icon words the picture prints.
			for (int i = 0; i < 32; i++) icon += (char)rnd(0, 255);
			*out = act(kind, s, 0, 0, 0, bytes(icon));
			return true;
		}
		case 12: *out = act(kind, s, 0, rnd(0, 0xFFFFFF), rnd(0, 0xFFFFFF)); return true;
		case 13:
			*out = act(kind, s, 0, 0, 0, chance(80) ? bytes(std::string("n") + std::to_string(rnd(0, 99)) + '\0') : nullptr);
			return true;
		case 14: *out = act(kind, s, 0, rnd(1, 3)); return true;
		// Moves up to three distinct slots itself and records each as slot, old x, old y. A slot
		// drawn twice is skipped, so par2 counts triples, not draws; the seen loop steps by 3 over
		// the slot words.
		case 15: {
			if (used.empty()) return false;
			std::vector<int32_t> w;
			for (int i = rnd(1, 3); i > 0; i--) {
				int m = pick(used);
				bool seen = false;
				for (size_t k = 0; k < w.size(); k += 3) seen = seen || w[k] == m;
				if (seen) continue;
				w.insert(w.end(), { m, e.pats_info[m].x, e.pats_info[m].y });
				e.pats_info[m].x = rnd(0, 256);
				e.pats_info[m].y = rnd(0, 4) * 32;
			}
			*out = act(kind, -1, 0, (int)(w.size() / 3), 0, words(w));
			return true;
		}
		case 16: *out = act(kind); return true;
		case 17: {
			if (used.empty()) return false;
			std::vector<int32_t> w;
			for (int i = rnd(1, 3); i > 0; i--) w.push_back(pick(used));
			*out = act(kind, (int)w.size(), chance(50) ? KALDER_PATTERN_INFO_FLAG_MUTE : KALDER_PATTERN_INFO_FLAG_SOLO, 0, 0,
				words(w));
			return true;
		}
		case 18:
			*out = act(kind, kalder_get_free_pattern_num(&e), 0, rnd(1, 32), rnd(1, 4),
				words({ rnd(0, 200), rnd(0, 4) * 32, rnd(0, 99999) }));
			return true;
		case 19: {
			if (used.empty()) return false;
			std::vector<int32_t> w;
			for (int i = rnd(1, 2); i > 0; i--) w.push_back(pick(used));
			*out = act(kind, (int)w.size(), 0, 0, 0, words(w));
			return true;
		}
		case 20:
		case 21: {
			if (used.empty()) return false;
			std::vector<int32_t> w;
			// n slots followed by n words of -1, the shape the clone and detach tests in the song
			// file use.
			int n = rnd(1, 2);
			for (int i = 0; i < n; i++) w.push_back(pick(used));
			for (int i = 0; i < n; i++) w.push_back(-1);
			*out = act(kind, n, 0, 0, 0, words(w));
			return true;
		}
		// Follows pattern_set's layout: n zero slot words, then 16-byte placements, one record for
		// the non-clone, its cells, then the name. The clone's parent is drawn from slots with
		// their own data.
		case 22: {
			int tracks = rnd(1, 4), lines = rnd(1, 16);
			bool with_clone = !own.empty() && chance(50);
			int n = with_clone ? 2 : 1;
			std::string set(n * 4, '\0');
			int32_t pl[4] = { 0, 0, rnd(0, 300), rnd(0, 3) * 32 };
			set += raw(pl, 16);
			if (with_clone) {
				int32_t cl[4] = { (int32_t)KALDER_PATTERN_INFO_FLAG_CLONE, pick(own), rnd(0, 300), 0 };
				set += raw(cl, 16);
			}
			const char* name = chance(50) ? "Injected" : nullptr;
			set += pattern_record_bytes(tracks, lines, name);
			for (int i = 0; i < tracks * lines; i++) {
				kalder_pattern_event c = chance(30) ? random_cell() : kalder_pattern_event{};
				set += raw(&c, 8);
			}
			if (name) set.append(name, strlen(name) + 1);
			*out = act(kind, n, 1, 0, 0, bytes(set));
			return true;
		}
		default: break;
		}
		// Kinds 23 and up concern modules and song options.
		return make_module_action(kind, out, after);
	}

	bool make_module_action(int kind, undo_action* out, std::function<void()>* after)
	{
		std::vector<int> all = modules(true), others = modules(false), amp = amps();
		int m = pick(all);
		switch (kind) {
		case 23: {
			// The caller's part moves the module; the payload keeps its number and old position.
			std::vector<int32_t> w = { m, mod(m)->x, mod(m)->y };
			mod(m)->x = rnd(0, 999);
			mod(m)->y = rnd(0, 999);
			*out = act(kind, m, 0, 0, 0, words(w));
			return true;
		}
		case 24: {
			const std::vector<int> bits = { TSYNTH_FLAG_MUTE, TSYNTH_FLAG_SOLO, TSYNTH_FLAG_BYPASS };
			*out = act(kind, m, pick(bits), chance(50) ? pick(bits) : 0);
			return true;
		}
		case 25: *out = act(kind); return true;
		case 26: {
			// The old tuning goes in par1 and par2 while the new one is written straight into the
			// module.
			int f = mod(m)->finetune, r = mod(m)->relative_note;
			mod(m)->finetune = rnd(-256, 256);
			mod(m)->relative_note = rnd(-24, 24);
			*out = act(kind, m, f, r);
			return true;
		}
		case 27: {
			// The old name is copied before tsynth_rename replaces it. An empty name is sent as a
			// null payload.
			std::string old = mod(m)->name;
			tsynth_rename(m, ("M" + std::to_string(rnd(0, 999))).c_str(), e.net);
			*out = act(kind, m, 0, 0, 0, old.empty() ? nullptr : bytes(old));
			return true;
		}
		case 28: {
			// Packs bytes 0, 1 and 2 into bits 0..7, 8..15 and 16..23: colour 10,20,30 gives
			// 0x1E140A.
			int32_t old = mod(m)->color[0] | (mod(m)->color[1] << 8) | (mod(m)->color[2] << 16);
			for (int i = 0; i < 3; i++) mod(m)->color[i] = (uint8_t)rnd(0, 255);
			*out = act(kind, m, old);
			return true;
		}
		case 29: {
			int32_t old = mod(m)->z;
			mod(m)->z = (uint8_t)rnd(0, 7);
			*out = act(kind, m, old);
			return true;
		}
		case 30: {
			int32_t old = mod(m)->scale;
			mod(m)->scale = (uint16_t)rnd(64, 1024);
			*out = act(kind, m, old);
			return true;
		}
		case 31: *out = act(kind, m, rnd(0, 0xFFFFF)); return true;
		case 32: *out = act(kind, m, rnd(0, 1) | (rnd(0, 16) << 1)); return true;
		case 33: {
			int n = pick(all);
			// Drawing the same module twice gives no action, and the loop draws again.
			if (n == m) return false;
			*out = act(kind, m, n);
			return true;
		}
		case 34:
		case 35: {
			std::vector<int32_t> w;
			for (int i = 0; i < 3; i++) {
				int src = pick(all), dst = pick(all);
				if (src == dst) continue;
				// The network editor adds links between modules not linked either
				// way, and removes links that exist (one way: making a link
				// between two linked modules would remove theirs).
				int link = tsynth_check_link(src, dst, e.net);
				// tsynth_check_link gives 2 for an existing link (see linked). Additions keep only
				// unlinked pairs (0); removals keep only linked ones.
				if (kind == 34 ? link != 0 : link != 2) continue;
				bool twice = false;
				for (size_t k = 0; k < w.size(); k += 4)
					twice = twice || (w[k] == src && w[k + 2] == dst) || (w[k] == dst && w[k + 2] == src);
				// Four words per pair with -1 in the second and fourth. A pair already listed in
				// either direction is not listed again.
				if (!twice) w.insert(w.end(), { src, -1, dst, -1 });
			}
			if (w.empty()) return false;
			*out = act(kind, m, 0, 0, 0, words(w));
			return true;
		}
		case 36: {
			// par1 packs the module type with m in the high half. x and y are 0..500, and par4
			// gives the layer 0..7.
			undo_action a = act(kind, 0, (chance(50) ? AMP_SLOT : REVERB_SLOT) | (m << 16), rnd(0, 500), rnd(0, 500));
			*out = with_par4(a, rnd(0, 7));
			return true;
		}
		case 37: {
			if (others.empty()) return false;
			// The first entry never names module 0. The optional second one may, and may repeat
			// the first; the delete test shows both are dropped.
			std::vector<int32_t> w = { pick(others) };
			if (chance(50)) w.push_back(pick(all));
			*out = act(kind, m, (int)w.size(), 0, 0, words(w));
			return true;
		}
		case 38: {
			if (amp.empty()) return false;
			int a = pick(amp);
			*out = act(kind, a);
			*after = [this, a] {
				for (uint32_t c = 0; c < mod(a)->ctls_num; c++)
					if (chance(60)) *mod(a)->ctls[c].val = rnd(mod(a)->ctls[c].min, mod(a)->ctls[c].max);
			};
			return true;
		}
		case 39: {
			if (others.empty()) return false;
			int src = pick(others);
			// Saves a module other than 0 into a memory file and reads it back as a new module at
			// a random position. Whatever block the file holds at the end is freed.
			void* block = omem_new(16, "test");
			int fd = ofs_open_in_memory(block, 16);
			bool ok = kalder_save_module_to_fd(src, fd, 0, &e, nullptr) == 0;
			ofs_seek(fd, 0, 0);
			int n = ok ? kalder_load_module_from_fd(-1, rnd(0, 500), rnd(0, 500), 0, fd, 0, &e) : -1;
			omem_free(ofs_get_data(fd));
			ofs_close(fd);
			// A failed save or load leaves nothing to record.
			if (n < 0) return false;
			*out = act(kind, n, m);
			return true;
		}
		case 40: {
			if (others.size() < 2) return false;
			int a = pick(others), b = pick(others);
			if (a == b) return false;
			*out = act(kind, a, b);
			return true;
		}
		case 41: {
			if (amp.empty()) return false;
			*out = act(kind, pick(amp), rnd(0, 2), chance(70) ? (TSYNTH_MIDI_CTL | (rnd(0, 15) << 8)) : 0, rnd(0, 127));
			return true;
		}
		case 42: return merge(out);
		case 43: *out = act(kind, rnd(0, 300)); return true;
		case 44: *out = act(kind, rnd(0, 63)); return true;
		case 45: *out = act(kind); return true;
		case 46: *out = act(kind, rnd(0, 70)); return true;
		default: return false;
		}
	}

	// The clipboard round: a marked pattern and module saved as a selection and
	// merged back in, as a paste does.
	bool merge(undo_action* out)
	{
		// Marks one pattern with its own data and/or one module other than 0, saves them as a
		// selection and merges them back. Only then is the paste recorded, so the journal takes
		// over what the merge added.
		std::vector<int> own = slots(true), others = modules(false);
		bool pats = !own.empty() && chance(70), mods = !others.empty() && chance(50);
		if (!pats && !mods) return false;
		// The mark must be set before the save: only marked items are saved as a selection.
		if (pats) e.pats_info[pick(own)].flags |= KALDER_PATTERN_INFO_FLAG_MARK;
		if (mods) mod(pick(others))->flags2 |= TSYNTH_FLAG2_SAVE_MARK;
		void* block = omem_new(16, "test");
		int fd = ofs_open_in_memory(block, 16);
		int r = kalder_save_proj_to_fd(fd, KALDER_SAVE_SELECTION, &e);
		ofs_seek(fd, 0, 0);
		uint32_t options = (pats ? KALDER_LOAD_MERGE_PATTERNS : 0) | (mods ? KALDER_LOAD_MERGE_MODULES : 0) |
			KALDER_LOAD_KEEP_MARKS;
		if (r == 0) r = kalder_load_proj_from_fd(fd, options, &e);
		omem_free(ofs_get_data(fd));
		ofs_close(fd);
		EXPECT_EQ(r, 0);
		*out = act(KALDER_ACTION_PASTE_DATA, -1, 0);
		return true;
	}
};

}

TEST_F(RandomActions, UndoAllGivesTheFirstStateAndRedoAllTheLast)
{
	// A journal that drops nothing in this run.
	oprofile_set_int_value("undosize", 32768, nullptr);
	reinit();
	for (int i = 0; i < 4; i++) {
		int s = make(rnd(4, 32), rnd(1, 4), i * 32, i * 32);
		fill(s);
	}
	// A clone of slot 1 at x 200, so clone entries take part from the first step.
	kalder_clone_pattern(1, 200, 0, &e);
	int a = add_module(AMP_SLOT, "A", 10, 10), b = add_module(REVERB_SLOT, "R", 90, 10);
	add_module(AMP_SLOT, "B", 50, 80);
	// Starting links give the link, delete and exchange kinds a connected network.
	tsynth_make_link(b, a, e.net);
	tsynth_make_link(0, b, e.net);
	// No current pattern at the start.
	e.cur_pattern = -1;

	// states[k] is the picture after k recorded actions; states[0] is the starting project.
	std::vector<std::string> states{ snap() };
	std::vector<int> kinds;
	int steps = 0, tries = 0;
	// Counts attempts that built an action, including refused ones; kinds that fit nowhere do not
	// count.
	while (steps < 400) {
		undo_action a_;
		std::function<void()> after;
		std::string before = snap();
		// Every other step takes the kinds in turn, so that each one comes up.
		int kind = tries++ % 2 ? rnd(0, KALDER_ACTIONS - 1) : (tries / 2) % KALDER_ACTIONS;
		if (!make_action(kind, &a_, &after)) continue;
		steps++;
		int32_t r = add(a_);
		// A refusal must return 1 and leave the picture taken before the builder ran. That means
		// the refused action also takes back the change the builder made itself.
		if (r != 0) {
			ASSERT_EQ(r, 1) << "kind " << a_.type;
			ASSERT_TRUE(same_state(before, snap())) << "kind " << a_.type << " failed or refused its caller's change";
			continue;
		}
		// The caller's part that follows recording runs before the picture, so that picture is
		// what a redo must give back.
		if (after) after();
		states.push_back(snap());
		kinds.push_back(a_.type);
		// Checked after every step, so a journal that dropped old actions fails at the kind that
		// caused it.
		ASSERT_EQ(e.undo.done, states.size() - 1) << "the journal lost actions at kind " << a_.type;
	}
	// At least 250 of the 400 steps must be recorded actions, not refusals.
	ASSERT_GT(states.size(), 250u);
	printf("%zu actions, %zu bytes in the last picture\n", states.size() - 1, states.back().size());
	// Undo from the newest step back; each undo must match the picture before that step.
	for (size_t k = states.size() - 1; k > 0; k--) {
		undo();
		ASSERT_TRUE(same_state(states[k - 1], snap())) << "undo of step " << k << " (kind " << kinds[k - 1] << ")";
	}
	// Redo forward again; each redo must match the picture after its step.
	for (size_t k = 1; k < states.size(); k++) {
		redo();
		ASSERT_TRUE(same_state(states[k], snap())) << "redo of step " << k << " (kind " << kinds[k - 1] << ")";
	}
	// Every kind took part.
	std::sort(kinds.begin(), kinds.end());
	// kinds holds only recorded actions, so this asks that each kind succeeded at least once.
	kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
	EXPECT_EQ(kinds.size(), (size_t)KALDER_ACTIONS);
}
