// The hooks through which the lower layers reach the upper ones (the framework
// start-up, the engine's icon atlas, module texts and module windows): every
// program that starts the framework installs them first.
#pragma once

// Before the framework starts: its own driver table, the global event filter,
// the icon atlas, module texts and module windows.
void app_install_framework_hooks();
// At the process-level start of the application (after the profile is read),
// and their removal at its end: the MIDI client, MIDI shortcuts, the engine's
// window notices and undo feedback, the MetaModule's editing and the Sampler's
// file dialogs with their preview.
void app_install_global_hooks();
void app_remove_global_hooks();
