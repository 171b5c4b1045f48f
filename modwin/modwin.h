// The windows of module types, above the window manager: each registers for its
// module type (synth/module_window.h) when the application starts.
#pragma once

// Registers every module window below.
void modwin_register_all();

void modwin_register_metamodule();
void modwin_register_velocity2ctl();
void modwin_register_pitch2ctl();
void modwin_register_adsr();
void modwin_register_compressor();
void modwin_register_generator();
void modwin_register_drumsynth();
void modwin_register_ctl2note();
void modwin_register_filter_pro();
void modwin_register_pitch_detector();
