#include "features/mail/spell_checking.h"

#include <gspell/gspell.h>

#include <optional>
#include <vector>

#include "core/text/spell_language.h"

namespace velmorin {

namespace {

const GspellLanguage* chosenLanguage(const std::string& interfaceLanguage) {
  std::vector<std::string> locales;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) locales.emplace_back(*name);
  std::vector<std::string> available;
  for (const GList* item = gspell_language_get_available(); item != nullptr; item = item->next) {
    available.emplace_back(gspell_language_get_code(static_cast<const GspellLanguage*>(item->data)));
  }
  const std::optional<std::string> code = chooseSpellLanguage(interfaceLanguage, locales, available);
  return code ? gspell_language_lookup(code->c_str()) : nullptr;
}

// One checker per language for the whole display: loading a dictionary takes a while, and
// every opened message has a draft field of its own.
GspellChecker* sharedChecker(const GspellLanguage* language) {
  GObject* holder = G_OBJECT(gdk_display_get_default());
  const std::string key = std::string("velmorin-spell-checker-") + gspell_language_get_code(language);
  auto* checker = static_cast<GspellChecker*>(g_object_get_data(holder, key.c_str()));
  if (checker == nullptr) {
    checker = gspell_checker_new(language);
    g_object_set_data_full(holder, key.c_str(), checker, g_object_unref);
  }
  return checker;
}

}  // namespace

void checkSpelling(Gtk::TextView& view, const std::string& interfaceLanguage) {
  const GspellLanguage* language = chosenLanguage(interfaceLanguage);
  GspellTextBuffer* buffer = gspell_text_buffer_get_from_gtk_text_buffer(view.get_buffer()->gobj());
  GspellChecker* checker = language != nullptr ? sharedChecker(language) : nullptr;
  if (gspell_text_buffer_get_spell_checker(buffer) != checker) gspell_text_buffer_set_spell_checker(buffer, checker);
  GspellTextView* spellView = gspell_text_view_get_from_gtk_text_view(view.gobj());
  // Without a dictionary for the language there is nothing to check against: no guesses from
  // another language's.
  gspell_text_view_set_inline_spell_checking(spellView, checker != nullptr);
  gspell_text_view_set_enable_language_menu(spellView, checker != nullptr);
}

std::string spellLanguageOf(Gtk::TextView& view) {
  GspellTextView* spellView = gspell_text_view_get_from_gtk_text_view(view.gobj());
  if (!gspell_text_view_get_inline_spell_checking(spellView)) return "";
  GspellTextBuffer* buffer = gspell_text_buffer_get_from_gtk_text_buffer(view.get_buffer()->gobj());
  GspellChecker* checker = gspell_text_buffer_get_spell_checker(buffer);
  const GspellLanguage* language = checker != nullptr ? gspell_checker_get_language(checker) : nullptr;
  return language != nullptr ? gspell_language_get_code(language) : "";
}

}  // namespace velmorin
