// A Sampler on an engine of its own with one 16-bit mono sample of 44100
// frames (88200 bytes, 44100 Hz) in slot 0, its visual window placed 400 wide
// at (0, 0) with the sample editor open on the samples, and the editor's
// panes and view at hand.
#pragma once
#include "support/module_window_fixture.h"
#include "modwin/sample_editor_window.h"
#include "synth/sampler.h"
#include "modwin/sampler_window.h"

struct sample_editor_fixture : module_window_fixture
{
	sampler_data* d = nullptr;

	void SetUp() override
	{
		module_window_fixture::SetUp();
		open_engine();
		add_module("Sampler");
		d = data<sampler_data>();
		ASSERT_NE(visual(), nullptr);
		ASSERT_NE(sampler_new_sample_slot("s", mod, 88200, 16, 1, 44100, net, 0), nullptr);
		open_sample_editor();
		draw();
	}
	// Places the current Sampler's window and opens its editor on the samples.
	void open_sample_editor()
	{
		place(0, 0, 400, module()->visual_height);
		sampler_editors_toggle(panel(), &wm);
		sampler_frame_set_mode(frame(), SAMPLER_MODE_SAMPLES, &wm);
		pump();
	}
	sampler_panel_data* panel() { return (sampler_panel_data*)visual()->data; }
	sampler_frame_data* frame() { return (sampler_frame_data*)panel()->editor->data; }
	sample_editor_left_data* left() { return (sample_editor_left_data*)frame()->sample_l->data; }
	sample_editor_right_data* right() { return (sample_editor_right_data*)frame()->sample_r->data; }
	sample_edit_view* view() { return &left()->view; }
	uint8_t* header(int slot = 0) { return (uint8_t*)tsynth_get_chunk(mod, 2 * slot + 1, net); }
};
