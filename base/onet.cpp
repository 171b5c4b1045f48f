#include "base/onet.h"

int onet_global_init() { return 0; }
int onet_global_deinit() { return 0; }
