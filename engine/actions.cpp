// The engine's undo action handler. Until the actions are implemented every
// action is refused, so the journal stores nothing it could not undo.
#include "engine/engine.h"

int32_t kalder_action_handler(int, undo_action*, undo_manager*)
{
	return 1;
}
