// The host callback of an engine without interface that the caller renders
// itself (tests, benchmarks): a lock of its own, and slot 0 reported stopped
// so that nothing else renders.
#pragma once
#include "engine/engine.h"
#include <mutex>

inline int export_host(int code, void*, kalder_engine*)
{
	static std::recursive_mutex lock;
	switch (code) {
	case KALDER_CB_LOCK: lock.lock(); return 0;
	case KALDER_CB_UNLOCK: lock.unlock(); return 0;
	case KALDER_CB_SLOT_STOPPED: return 1;   // nothing else renders
	default: return 0;
	}
}
