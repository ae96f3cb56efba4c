// Spell checking of what the user writes: misspelt words underlined, suggestions in the text
// view's context menu.
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmorin {

// Checks `view` with the dictionary chosen for the interface language (chooseSpellLanguage);
// call again when the language changes. With no dictionary installed nothing is underlined.
void checkSpelling(Gtk::TextView& view, const std::string& interfaceLanguage);

// The code of the dictionary `view` is checked with; empty when it is not checked.
std::string spellLanguageOf(Gtk::TextView& view);

}  // namespace velmorin
