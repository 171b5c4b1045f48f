// Transport commands of the user interface: the toolbar buttons, the project
// loaders and the pattern grid's play, stop, record and rewind keys drive the
// song engine through these. Each takes the main window; without it, its data
// or its engine it does nothing but the check's log line.
#pragma once

struct window;

void main_play_from_beginning(window* win);
// Plays from the current pattern's timeline position plus the editor's cursor line.
void main_play_from_pat_cursor(window* win);
// Stops a playing song (keeping a running take), else plays on; leaves a pattern loop.
void main_play(window* win);
void main_play_pattern(window* win);
// Stops and keeps a running take; the buttons lose their highlight (no redraw).
void main_stop(window* win);
// main_stop, but only while the engine plays.
void main_stop_timeline(window* win);
// Starts a take, or ends a running one as main_stop does.
void main_record(window* win);
void main_go_to_beginning(window* win);
