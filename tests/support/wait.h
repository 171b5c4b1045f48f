// Waiting for a state in tests. Tests wait for states, never for times: a busy
// or 2-core machine running the sanitizer builds may be many times slower than
// a developer's, so every wait has a bound that only a hang reaches.
#pragma once
#include <functional>

// How long a test waits for a state before it takes the program for hung.
const int HANG_MS = 90000;

// Asks `done` every `poll_ms` until it holds or `ms` have passed; its last answer.
bool wait_for(const std::function<bool()>& done, int ms = HANG_MS, int poll_ms = 1);
