// GPIO module switches beyond its handler.
#pragma once

// With `inert` set no GPIO module touches the pins (a render to a file).
void tsynth_gpio_set_inert(int inert);
