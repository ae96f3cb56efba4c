#include "features/mail/spell_checking.h"

#include <gspell/gspell.h>

#include <optional>
#include <vector>

#include "core/text/spell_language.h"
#include "platform/library_loader.h"

namespace velmorin {

namespace {

// The spell checker is opened with the first checked field, not linked: it and its dictionary
// broker bring Unicode data libraries whose loading every run would pay for.
constexpr const char* kLibraryName = "libgspell-1.so.2";

#define VELMORIN_SPELL_FUNCTIONS(X)              \
  X(gspell_language_get_available)               \
  X(gspell_language_get_code)                    \
  X(gspell_language_lookup)                      \
  X(gspell_checker_new)                          \
  X(gspell_checker_get_language)                 \
  X(gspell_text_buffer_get_from_gtk_text_buffer) \
  X(gspell_text_buffer_get_spell_checker)        \
  X(gspell_text_buffer_set_spell_checker)        \
  X(gspell_text_view_get_from_gtk_text_view)     \
  X(gspell_text_view_get_inline_spell_checking)  \
  X(gspell_text_view_set_inline_spell_checking)  \
  X(gspell_text_view_set_enable_language_menu)

struct SpellLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a member declaration, where a name cannot be parenthesised
#define VELMORIN_SPELL_MEMBER(name) decltype(&::name) name = nullptr;
  VELMORIN_SPELL_FUNCTIONS(VELMORIN_SPELL_MEMBER)
#undef VELMORIN_SPELL_MEMBER
};

// Null when the library or one of its functions is missing: then nothing is checked.
const SpellLibrary* spellLibrary() {
  static const SpellLibrary* const library = [] {
    auto* table = new SpellLibrary();
    if (!loadFunctions(kLibraryName, "The spell checker", {VELMORIN_SPELL_FUNCTIONS(VELMORIN_LIBRARY_FUNCTION)})) {
      delete table;
      return static_cast<SpellLibrary*>(nullptr);
    }
    return table;
  }();
  return library;
}

const GspellLanguage* chosenLanguage(const SpellLibrary& gspell, const std::string& interfaceLanguage) {
  std::vector<std::string> locales;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) locales.emplace_back(*name);
  std::vector<std::string> available;
  for (const GList* item = gspell.gspell_language_get_available(); item != nullptr; item = item->next) {
    available.emplace_back(gspell.gspell_language_get_code(static_cast<const GspellLanguage*>(item->data)));
  }
  const std::optional<std::string> code = chooseSpellLanguage(interfaceLanguage, locales, available);
  return code ? gspell.gspell_language_lookup(code->c_str()) : nullptr;
}

// One checker per language for the whole display: loading a dictionary takes a while, and
// every opened message has a draft field of its own.
GspellChecker* sharedChecker(const SpellLibrary& gspell, const GspellLanguage* language) {
  GObject* holder = G_OBJECT(gdk_display_get_default());
  const std::string key = std::string("velmorin-spell-checker-") + gspell.gspell_language_get_code(language);
  auto* checker = static_cast<GspellChecker*>(g_object_get_data(holder, key.c_str()));
  if (checker == nullptr) {
    checker = gspell.gspell_checker_new(language);
    g_object_set_data_full(holder, key.c_str(), checker, g_object_unref);
  }
  return checker;
}

}  // namespace

void checkSpelling(Gtk::TextView& view, const std::string& interfaceLanguage) {
  const SpellLibrary* library = spellLibrary();
  if (library == nullptr) return;
  const SpellLibrary& gspell = *library;
  const GspellLanguage* language = chosenLanguage(gspell, interfaceLanguage);
  GspellTextBuffer* buffer = gspell.gspell_text_buffer_get_from_gtk_text_buffer(view.get_buffer()->gobj());
  GspellChecker* checker = language != nullptr ? sharedChecker(gspell, language) : nullptr;
  if (gspell.gspell_text_buffer_get_spell_checker(buffer) != checker)
    gspell.gspell_text_buffer_set_spell_checker(buffer, checker);
  GspellTextView* spellView = gspell.gspell_text_view_get_from_gtk_text_view(view.gobj());
  // Without a dictionary for the language there is nothing to check against: no guesses from
  // another language's.
  gspell.gspell_text_view_set_inline_spell_checking(spellView, checker != nullptr);
  gspell.gspell_text_view_set_enable_language_menu(spellView, checker != nullptr);
}

std::string spellLanguageOf(Gtk::TextView& view) {
  const SpellLibrary* library = spellLibrary();
  if (library == nullptr) return "";
  const SpellLibrary& gspell = *library;
  GspellTextView* spellView = gspell.gspell_text_view_get_from_gtk_text_view(view.gobj());
  if (!gspell.gspell_text_view_get_inline_spell_checking(spellView)) return "";
  GspellTextBuffer* buffer = gspell.gspell_text_buffer_get_from_gtk_text_buffer(view.get_buffer()->gobj());
  GspellChecker* checker = gspell.gspell_text_buffer_get_spell_checker(buffer);
  const GspellLanguage* language = checker != nullptr ? gspell.gspell_checker_get_language(checker) : nullptr;
  return language != nullptr ? gspell.gspell_language_get_code(language) : "";
}

}  // namespace velmorin
