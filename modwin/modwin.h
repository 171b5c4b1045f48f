// The windows of module types, above the window manager: each registers for its
// module type (synth/module_window.h) when the application starts.
#pragma once

// Registers every module window below.
void modwin_register_all();

void modwin_register_metamodule();
