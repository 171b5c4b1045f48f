// The application's user-interface texts by number: window titles, button and
// menu texts, questions, pattern effect descriptions, shortcut names and undo
// action names.
//
// A leading '!' marks a question or notice shown in an attention dialog; ';'
// separates the button names of a dialog, '\n' the items of a menu and the
// lines of a notice. XX, YY, XXYY, VV and CC name the parts of a pattern cell.
#pragma once

#define APP_STRINGS_COUNT 548
// Text APP_STRING_UNDO_NAMES + undo action type (0..46) names that action.
#define APP_STRING_UNDO_NAMES 474

// The constant UTF-8 text of `id` in the user's language (Russian when the
// language code contains "ru_"), or null for an id above 547.
const char* app_get_string(unsigned int id);
