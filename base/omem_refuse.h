// Tests only: while a hook is set, an allocation it answers true for fails as
// the system allocator's would, so what a caller does with no memory can be
// exercised.
#pragma once
#include <cstddef>

using omem_refuse_fn = bool (*)(size_t size, const char* owner);
void omem_set_refuse_hook(omem_refuse_fn hook);
