// The hooks through which the lower layers reach the upper ones (the framework
// start-up, the engine's icon atlas, module texts and module windows): every
// program that starts the framework installs them first.
#pragma once

void app_install_framework_hooks();
