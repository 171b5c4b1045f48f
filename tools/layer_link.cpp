// Links one layer's library whole (every object, used or not) with the layers
// below it alone: a call that runs up a layer is then an undefined symbol here,
// which the program of the layer above would have resolved.
#include "base/ombrel.h"

// The framework takes the application's constants at link time; this record
// stands in for the application's, so that it is the one thing a layer may
// take from above.
const app_constants g_app_constants = {};

int main()
{
	return 0;
}
