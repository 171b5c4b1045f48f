// The window manager's and the application's side of the framework start-up:
// every program that starts the framework installs them first.
#pragma once

void app_install_framework_hooks();
