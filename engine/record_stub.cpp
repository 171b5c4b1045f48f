// Placeholder end of a take until note recording has it: nothing to end.
#include "engine/record.h"

void kalder_record_stop(int, kalder_engine*)
{
}
