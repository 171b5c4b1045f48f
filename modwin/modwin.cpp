// Registration of every module window (see modwin.h).
#include "modwin/modwin.h"

void modwin_register_all()
{
	modwin_register_metamodule();
}
