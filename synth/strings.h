// Texts shown by module types: controller names, units, option lists, dialog
// captions and messages, by number, in English and Russian.
//
// Module code holds only the numbers, so both languages stay in step. Option
// lists are one text with the options separated by ';' (a selector controller
// reads them by index); a leading '!' marks a dialog message; '\n' separates
// the lines of a menu or help text. Both languages of one number have the same
// options and lines in the same order.
#pragma once

#define TSYNTH_STRINGS_COUNT 441

// The text of `id` in the current language (Russian when the language code
// contains "ru_", English otherwise); null for an id outside 0..439. The text is
// a constant and lives for the whole run.
const char* tsynth_get_string(int id);

// `ru` when the language code contains "ru_", `en` otherwise: for texts a
// module keeps in both languages itself, such as its description.
const char* tsynth_lang_text(const char* en, const char* ru);

// The application's user-interface texts by number (app_get_string), for module
// code and module windows, which sit below the application: it installs its
// table at start-up. The table's text, or null for an id it does not have; ""
// while none is installed.
const char* tsynth_ui_string(unsigned int id);
void tsynth_set_ui_strings(const char* (*get)(unsigned int id));
const char* (*tsynth_get_ui_strings())(unsigned int id);
