// Registration of every module window (see modwin.h).
#include "modwin/modwin.h"

void modwin_register_all()
{
	modwin_register_metamodule();
	modwin_register_velocity2ctl();
	modwin_register_pitch2ctl();
	modwin_register_adsr();
	modwin_register_compressor();
	modwin_register_generator();
	modwin_register_drumsynth();
	modwin_register_ctl2note();
	modwin_register_filter_pro();
	modwin_register_pitch_detector();
}
