// Host network information.
#pragma once

int onet_global_init();
int onet_global_deinit();
