#include "base/ombox.h"
#include "base/omem.h"

struct ombox
{
	int unused;
};

ombox* ombox_new() { return (ombox*)omem_znew(sizeof(ombox), "ombox_new"); }
void ombox_remove(ombox* mb) { omem_free(mb); }
