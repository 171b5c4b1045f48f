// Glide: what a receiver gets. Notes pass with ids of the Glide's own, set-pitch
// streams glide between them (poly and mono), Response 1000 jumps, the Pitch
// controller shifts the targets, Polyphony and Reset end every note, and a
// Glide silenced by a solo elsewhere releases what it holds.
#include "synth/modules/modules.h"
#include "support/test_env.h"
#include "event_log.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

enum { C_RESPONSE, C_RATE, C_RESET_FIRST, C_POLYPHONY, C_PITCH, C_PITCH_SCALE, C_RESET };

struct glide_net
{
	framework_scope fw;
	tsynth_net* net = nullptr;
	int glide = -1, log = -1;

	glide_net()
	{
		g_event_log.clear();
		net = harness_net_new(44100, TSYNTH_NET_FLAG_NO_MIDI | TSYNTH_NET_FLAG_NO_VISUAL);
		EXPECT_NE(net, nullptr);
		glide = tsynth_add_module(-1, tsynth_glide, nullptr, 0, 0, 0, 0, 125, 6, net);
		log = tsynth_add_module(-1, event_log_handler, "log", 0, 0, 0, 0, 125, 6, net);
		tsynth_make_link(log, glide, net);
		tsynth_make_link(0, log, net);
		g_event_log.clear();
	}
	~glide_net() { tsynth_close(net); }
};

TEST(GlideTest, PolyphonicNotesAndResponse)
{
	struct
	{
		int response;
		int second_start;   // pitch of the second note-on
		bool stream;        // set-pitch events follow
	} cases[] = {
		{ 1000, 14336, false },   // jumps: every note at its own pitch
		{ 500, 15360, true },     // the second note starts where the first sounds, then glides
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.response);
		glide_net g;
		set_real(g.net, g.glide, C_RESPONSE, c.response);
		render_logged(g.net, 22050, { note_on_at(0, g.glide, 7, 15360), note_on_at(4410, g.glide, 8, 14336) });
		auto ons = logged_of(TSYNTH_CMD_NOTE_ON);
		ASSERT_EQ(ons.size(), 2u);
		EXPECT_EQ(ons[0].ev.pitch, 15360);
		EXPECT_EQ(ons[1].ev.pitch, c.second_start);
		EXPECT_EQ(ons[1].frame, 4410);
		EXPECT_NE(ons[0].ev.id, 7) << "ids of the Glide's own";
		EXPECT_NE(ons[0].ev.id, ons[1].ev.id);
		auto glides = logged_of(TSYNTH_CMD_SET_PITCH);
		EXPECT_EQ(!glides.empty(), c.stream);
		for (const auto& e : glides) {
			EXPECT_EQ(e.ev.id, ons[1].ev.id) << "only the second note moves";
			EXPECT_LT(e.ev.pitch, 15360);
			EXPECT_GE(e.ev.pitch, 14336);
		}
		if (c.stream) {
			EXPECT_EQ(glides.back().ev.pitch, 14336);
			// 150 steps a second: 294 frames apart.
			EXPECT_EQ(glides[1].frame - glides[0].frame, 294);
		}
	}
}

TEST(GlideTest, MonophonicLegatoGlidesThereAndBack)
{
	glide_net g;
	set_real(g.net, g.glide, C_POLYPHONY, 0);
	render_logged(g.net, 44100,
		{ note_on_at(0, g.glide, 1, 15360), note_on_at(4410, g.glide, 2, 14336), note_off_at(17640, g.glide, 2),
			note_off_at(35280, g.glide, 1) });
	auto ons = logged_of(TSYNTH_CMD_NOTE_ON);
	ASSERT_EQ(ons.size(), 1u) << "legato: one note-on";
	EXPECT_EQ(ons[0].ev.pitch, 15360);
	const int id = ons[0].ev.id;

	auto glides = logged_of(TSYNTH_CMD_SET_PITCH);
	std::vector<int> up, down;
	for (const auto& e : glides) {
		EXPECT_EQ(e.ev.id, id) << "the sounding note moves";
		ASSERT_GE(e.frame, 4410);
		ASSERT_LT(e.frame, 35280);
		(e.frame < 17640 ? up : down).push_back(e.ev.pitch);
	}
	ASSERT_FALSE(up.empty());
	ASSERT_FALSE(down.empty());
	for (size_t i = 1; i < up.size(); i++) EXPECT_LT(up[i], up[i - 1]);
	for (size_t i = 1; i < down.size(); i++) EXPECT_GT(down[i], down[i - 1]);
	EXPECT_EQ(up.back(), 14336);
	EXPECT_NEAR(down.back(), 15360, 1);

	auto offs = logged_of(TSYNTH_CMD_NOTE_OFF);
	ASSERT_EQ(offs.size(), 1u) << "releasing the first note ends the voice";
	EXPECT_EQ(offs[0].ev.id, id);
	EXPECT_EQ(offs[0].frame, 35280);
}

TEST(GlideTest, PitchShiftsTheTargets)
{
	struct
	{
		int pitch, scale;
		int expect;
	} cases[] = {
		{ 600, 100, 15360 },
		{ 610, 100, 15104 },   // a semitone up
		{ 590, 100, 15616 },
		{ 610, 200, 14848 },
		{ 610, 0, 15358 },     // scale 0 counts as 1 %
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.pitch << " " << c.scale);
		glide_net g;
		set_real(g.net, g.glide, C_RESPONSE, 1000);
		set_real(g.net, g.glide, C_PITCH, c.pitch);
		set_real(g.net, g.glide, C_PITCH_SCALE, c.scale);
		render_logged(g.net, 2000, { note_on_at(0, g.glide, 1, 15360) });
		auto ons = logged_of(TSYNTH_CMD_NOTE_ON);
		ASSERT_EQ(ons.size(), 1u);
		EXPECT_EQ(ons[0].ev.pitch, c.expect);
		EXPECT_TRUE(logged_of(TSYNTH_CMD_SET_PITCH).empty());
	}
}

TEST(GlideTest, ResetOnFirstNote)
{
	for (int reset_first : { 0, 1 }) {
		SCOPED_TRACE(reset_first);
		glide_net g;
		set_real(g.net, g.glide, C_RESET_FIRST, reset_first);
		render_logged(g.net, 22050, { note_on_at(0, g.glide, 1, 15360), note_off_at(4410, g.glide, 1),
										note_on_at(8820, g.glide, 2, 12288) });
		auto ons = logged_of(TSYNTH_CMD_NOTE_ON);
		ASSERT_EQ(ons.size(), 2u);
		EXPECT_EQ(ons[1].ev.pitch, reset_first ? 12288 : 15360);
	}
}

TEST(GlideTest, PolyphonyAndResetEndEveryNote)
{
	for (int ctl : { C_POLYPHONY, C_RESET }) {
		SCOPED_TRACE(ctl);
		glide_net g;
		render_logged(g.net, 1000, { note_on_at(0, g.glide, 1, 15360) });
		tsynth_clear_events(g.net);
		tsynth_set_ctl(g.glide, ctl, ctl == C_POLYPHONY ? 0 : 1, g.net);
		const tsynth_module& m = g.net->mods[g.log];
		ASSERT_EQ(m.events_num, 1);
		EXPECT_EQ(g.net->events[m.events[0]].command, (uint32_t)TSYNTH_CMD_ALL_NOTES_OFF);
		EXPECT_EQ(*g.net->mods[g.glide].ctls[C_RESET].val, 0) << "Reset sets itself back";
		EXPECT_EQ(*g.net->mods[g.glide].ctls[C_POLYPHONY].val, ctl == C_POLYPHONY ? 0 : 1);
		// Nothing is held any more: a note-off is not passed on.
		g_event_log.clear();
		render_logged(g.net, 1000, { note_off_at(0, g.glide, 1) });
		EXPECT_TRUE(logged_of(TSYNTH_CMD_NOTE_OFF).empty());
	}
}

TEST(GlideTest, SilencedBySoloReleasesTheSoundingNote)
{
	glide_net g;
	set_real(g.net, g.glide, C_POLYPHONY, 0);
	// Legato from note 1 to note 2, then note 1 released: the voice still
	// sounds under the first note's id while only note 2 is held.
	render_logged(g.net, 8820,
		{ note_on_at(0, g.glide, 1, 15360), note_on_at(2000, g.glide, 2, 14336), note_off_at(4000, g.glide, 1) });
	auto ons = logged_of(TSYNTH_CMD_NOTE_ON);
	ASSERT_EQ(ons.size(), 1u);
	ASSERT_TRUE(logged_of(TSYNTH_CMD_NOTE_OFF).empty());
	int other = tsynth_add_module(-1, harness_silent_handler, "solo", 0, 0, 0, 0, 125, 6, g.net);
	tsynth_make_link(0, other, g.net);
	tsynth_change_module_flags(other, TSYNTH_FLAG_SOLO, 0, g.net);
	g_event_log.clear();
	render_logged(g.net, 882, {});
	bool released = false;
	for (const auto& e : logged_of(TSYNTH_CMD_NOTE_OFF)) released |= e.ev.id == ons[0].ev.id;
	EXPECT_TRUE(released);
}

}  // namespace
