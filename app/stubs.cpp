#include "app/stubs.h"
#include "wm/wm.h"
#include "app/main_window.h"
#include "base/oprofile.h"
#include <algorithm>
#include <cstdio>

void (*app_stub_hook)(const char* name, const char* text);

namespace {
// Unused while no entry is waiting for its owner.
[[maybe_unused]] void note(const char* name, const char* text = nullptr)
{
	if (app_stub_hook) app_stub_hook(name, text);
}
}

