// Whatever a module's controllers hold comes back from a project file, a module
// file and an undo step: every module type, every controller at its minimum,
// its maximum and a value between, under every unit or mode that moves another
// controller's range. A module that renders the same every time renders the
// same after the round trip.
#include "engine/module_fixture.h"
#include "base/ofs.h"
#include "base/omem.h"
#include "base/oprofile.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/project.h"
#include "support/test_env.h"
#include "synth/modules/modules.h"
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int PIECE = 256;
constexpr int PIECES = 6;

long g_pos;

// A steady, repeatable input for the effects: the same signal every render.
int64_t source_handler(int mod_num, tsynth_event* ev, tsynth_net* net)
{
	switch (ev->command) {
	case TSYNTH_CMD_GET_OUTPUTS: return 2;
	case TSYNTH_CMD_GET_FLAGS: return TSYNTH_FLAG_GENERATOR;
	case TSYNTH_CMD_RENDER: {
		tsynth_module* m = &net->mods[mod_num];
		for (int ch = 0; ch < 2; ch++)
			for (int i = 0; i < m->frames; i++) {
				long f = g_pos + m->offset + i;
				m->channels_out[ch][m->offset + i] = (f % 97 < 48 ? 0.5f : -0.5f) * (f < 600 ? 1.0f : 0.0f);
			}
		return TSYNTH_RENDER_WRITTEN;
	}
	default: return 0;
	}
}

std::string bytes_of(const std::function<int(int fd)>& save)
{
	int r = -1;
	std::string out = stand_in::save_to_memory(save, &r);
	return r == 0 ? out : std::string();
}

template <class F> auto from_bytes(const std::string& b, F load)
{
	void* block = omem_new(b.size(), "test");
	memcpy(block, b.data(), b.size());
	int fd = ofs_open_in_memory(block, b.size());
	auto r = load(fd);
	ofs_close(fd);
	omem_free(block);
	return r;
}

std::vector<int32_t> values_of(const tsynth_net* net, int m)
{
	std::vector<int32_t> v;
	for (uint32_t c = 0; c < net->mods[m].ctls_num; c++) v.push_back(net->mods[m].ctls[c].val ? *net->mods[m].ctls[c].val : 0);
	return v;
}

std::vector<int64_t> ranges_of(const tsynth_net* net, int m)
{
	std::vector<int64_t> v;
	for (uint32_t c = 0; c < net->mods[m].ctls_num; c++)
		v.push_back(((int64_t)net->mods[m].ctls[c].min << 32) ^ (uint32_t)net->mods[m].ctls[c].max);
	return v;
}

// The module's outputs for a short note on a clean module, fed by a source.
// The note may move controllers (a pitch, a state): `values` are put back.
std::string render_note(tsynth_net* net, int m, const std::vector<int32_t>& values)
{
	int src = tsynth_add_module(-1, source_handler, "src", 0, 0, 0, 0, 125, 6, net);
	tsynth_make_link(m, src, net);
	bool to_out = !tsynth_check_link(0, m, net);
	if (to_out) tsynth_make_link(0, m, net);
	tsynth_do_command(m, TSYNTH_CMD_CLEAN, net);
	std::string out;
	for (int p = 0; p < PIECES; p++) {
		tsynth_clear_events(net);
		tsynth_event ev;
		memset(&ev, 0, sizeof(ev));
		ev.id = 1;
		ev.pitch = 15360;   // note 60
		ev.velocity = 256;
		if (p == 0 || p == 3) {
			ev.command = p == 0 ? TSYNTH_CMD_NOTE_ON : TSYNTH_CMD_NOTE_OFF;
			tsynth_add_event(m, &ev, net);
		}
		g_pos = (long)p * PIECE;
		tsynth_set_render_piece(PIECE, (uint32_t)g_pos, nullptr, 0, 0, net);
		tsynth_render_all(net);
		const tsynth_module* mm = &net->mods[m];
		for (int ch = 0; ch < 2; ch++) {
			const float* o = mm->channels_out[ch];
			if (o) out.append((const char*)o, PIECE * sizeof(float));
			else out.append(PIECE * sizeof(float), '\0');
		}
	}
	tsynth_remove_module(src, net);
	if (to_out) tsynth_remove_link(0, m, net);
	for (uint32_t c = 0; c < net->mods[m].ctls_num && c < values.size(); c++)
		if (net->mods[m].ctls[c].val) *net->mods[m].ctls[c].val = values[c];
	tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
	return out;
}

// Direct controllers whose value moves the range of another controller: each
// with the values that do.
std::vector<std::pair<int, int>> range_modes(tsynth_handler h, kalder_engine* e)
{
	std::vector<std::pair<int, int>> modes;
	tsynth_net* net = e->net;
	int m = tsynth_add_module(-1, h, "probe", 0, 0, 0, 0, e->bpm, e->speed, net);
	if (m < 0) return modes;
	tsynth_do_command(m, TSYNTH_CMD_SETUP_FINISHED, net);
	const std::vector<int64_t> base = ranges_of(net, m);
	for (uint32_t k = 0; k < net->mods[m].ctls_num; k++) {
		const tsynth_ctl c = net->mods[m].ctls[k];
		if (!c.val || c.type != TSYNTH_CTL_DIRECT || c.max - c.min > 32) continue;
		std::vector<std::pair<int, int>> found;
		bool moves = false;
		for (int u = c.min; u <= c.max; u++) {
			tsynth_set_ctl(m, (int)k, u, net);
			std::vector<int64_t> now = ranges_of(net, m);
			now[k] = base[k];
			moves = moves || now != base;
			found.push_back({ (int)k, u });
		}
		tsynth_set_ctl(m, (int)k, c.def, net);
		if (moves) modes.insert(modes.end(), found.begin(), found.end());
	}
	tsynth_remove_module(m, net);
	return modes;
}

const char* type_name(tsynth_handler h)
{
	tsynth_event ev;
	memset(&ev, 0, sizeof(ev));
	ev.command = TSYNTH_CMD_GET_NAME;
	ev.id = -1;
	return (const char*)(intptr_t)h(-1, &ev, nullptr);
}

enum { MIN, BETWEEN, MAX };

int32_t pick(const tsynth_ctl& c, int which)
{
	if (which == MIN) return c.min;
	if (which == MAX) return c.max;
	return c.min + (int32_t)(((int64_t)c.max - c.min) / 3);
}

// Sets the controller as the editor would, through the module's controller
// event (it may keep more than the value: a nested project's tempo), then puts
// the exact value in place where the event's scale cannot express it.
void set_value(tsynth_net* net, int m, int c, int which)
{
	const tsynth_ctl ctl = net->mods[m].ctls[c];
	if (!ctl.val) return;
	const int32_t want = pick(ctl, which);
	if (ctl.type == TSYNTH_CTL_DIRECT) {
		if (want >= 0 && want <= 32768) tsynth_set_ctl(m, c, want, net);
	} else if (ctl.max > ctl.min) {
		int64_t span = (int64_t)ctl.max - ctl.min;
		tsynth_set_ctl(m, c, (int)((((int64_t)want - ctl.min) * 32768 + span - 1) / span), net);
	}
	if (*net->mods[m].ctls[c].val != want) *net->mods[m].ctls[c].val = want;
}

}  // namespace

TEST(ReloadValuesTest, EveryControllerValueComesBackFromProjectModuleFileAndUndo)
{
	framework_scope fw;
	oprofile_set_int_value("undosize", 4096, nullptr);
	kalder_engine e;
	kalder_engine_init(KALDER_ENGINE_FLAG_NO_MIDI | KALDER_ENGINE_FLAG_NO_GUI | KALDER_ENGINE_FLAG_NO_VISUAL, 44100,
		nullptr, nullptr, nullptr, nullptr, &e);
	ASSERT_NE(e.net, nullptr);
	std::set<std::string> deterministic, seen_modes;
	int cases = 0;
	for (int slot = 0; slot < KALDER_MODULE_TYPES; slot++) {
		tsynth_handler h = kalder_module_types[slot];
		if (!h) continue;
		const std::string type = type_name(h);
		std::vector<std::pair<int, int>> modes = range_modes(h, &e);
		modes.insert(modes.begin(), { -1, 0 });   // the controllers' own defaults
		for (auto [mode_ctl, mode_val] : modes) {
			if (mode_ctl >= 0) seen_modes.insert(type);
			for (int which : { MIN, BETWEEN, MAX }) {
				tsynth_net* net = e.net;
				net->offline = 1;   // lines and tables are made at once: the same on every render
				SCOPED_TRACE(type + " mode " + std::to_string(mode_ctl) + "=" + std::to_string(mode_val) + " " +
					(which == MIN ? "min" : which == MAX ? "max" : "between"));
				std::set<int> mode_ctls;
				for (auto& md : modes)
					if (md.first >= 0) mode_ctls.insert(md.first);
				auto build = [&]() {
					int n = tsynth_add_module(-1, h, type.c_str(), 0, 100, 100, 0, e.bpm, e.speed, net);
					if (n < 0) return n;
					tsynth_do_command(n, TSYNTH_CMD_SETUP_FINISHED, net);
					if (mode_ctl >= 0) tsynth_set_ctl(n, mode_ctl, mode_val, net);
					for (uint32_t c = 0; c < net->mods[n].ctls_num; c++)
						if (!mode_ctls.count((int)c)) set_value(net, n, (int)c, which);
					// As the editor and a load leave it: the values in place, then set-up.
					tsynth_do_command(n, TSYNTH_CMD_SETUP_FINISHED, net);
					return n;
				};
				// Deterministic: two modules set up alike, one after the other
				// (a clock-seeded one differs), render alike.
				int m = build();
				ASSERT_GE(m, 0);
				const std::vector<int32_t> want = values_of(net, m);
				const std::string sound = render_note(net, m, want);
				tsynth_remove_module(m, net);
				for (uint32_t t0 = otime_ms(); otime_ms() == t0;) {
				}
				m = build();
				ASSERT_GE(m, 0);
				ASSERT_EQ(values_of(net, m), want);
				const bool same_twice = render_note(net, m, want) == sound;
				if (same_twice) deterministic.insert(type);
				cases++;

				// Module file.
				std::string file = bytes_of([&](int fd) { return kalder_save_module_to_fd(m, fd, 0, &e, nullptr); });
				ASSERT_FALSE(file.empty());
				tsynth_remove_module(m, net);
				m = from_bytes(file, [&](int fd) { return kalder_load_module_from_fd(-1, 100, 100, 0, fd, 0, &e); });
				ASSERT_GE(m, 0);
				EXPECT_EQ(values_of(net, m), want) << "module file";
				if (same_twice) {
					EXPECT_TRUE(render_note(net, m, want) == sound) << "module file";
				}

				// Undo of a deletion.
				undo_action a;
				memset(&a, 0, sizeof(a));
				a.type = KALDER_ACTION_DELETE_MODULES;
				a.par1 = 1;
				a.data = omem_new(4, "test");
				memcpy(a.data, &m, 4);
				ASSERT_EQ(undo_add_action(&a, &e.undo), 0);
				undo_next_level(&e.undo);
				ASSERT_FALSE(tsynth_module_used(m, net));
				execute_undo(&e.undo);
				ASSERT_TRUE(tsynth_module_used(m, net)) << "undo";
				EXPECT_EQ(values_of(net, m), want) << "undo";
				if (same_twice) {
					EXPECT_TRUE(render_note(net, m, want) == sound) << "undo";
				}

				// Project.
				std::string proj = bytes_of([&](int fd) { return kalder_save_proj_to_fd(fd, 0, &e); });
				ASSERT_FALSE(proj.empty());
				ASSERT_EQ(from_bytes(proj, [&](int fd) { return kalder_load_proj_from_fd(fd, 0, &e); }), 0);
				net = e.net;
				net->offline = 1;
				ASSERT_TRUE(tsynth_module_used(m, net)) << "project";
				EXPECT_EQ(values_of(net, m), want) << "project";
				if (same_twice) {
					EXPECT_TRUE(render_note(net, m, want) == sound) << "project";
				}
				tsynth_remove_module(m, net);
				if (::testing::Test::HasFatalFailure()) break;
			}
		}
	}
	kalder_engine_close(&e);
	EXPECT_GT(cases, 100);
	// The modules whose ranges follow a unit, and which render alike every time.
	for (const char* t : { "Delay", "Echo", "LFO", "Loop", "Vibrato" }) {
		EXPECT_TRUE(seen_modes.count(t)) << t << " has no unit that moves a range";
		EXPECT_TRUE(deterministic.count(t)) << t << " did not render alike twice";
	}
}
