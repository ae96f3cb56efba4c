// Libraries the program opens when first needed rather than linking them: each costs memory and
// start-up time in every run, and most runs never use them. A library's functions are kept in
// a table of pointers filled by `loadFunctions`.
#pragma once

#include <glib.h>

#include <initializer_list>

namespace velmorin {

struct LibraryFunction {
  const char* name;
  gpointer* slot;
};

// Opens `fileName` for the rest of the run and stores each named function in its slot. False,
// with a warning that names `what`, when the library or one of the functions is missing.
bool loadFunctions(const char* fileName, const char* what, std::initializer_list<LibraryFunction> functions);

}  // namespace velmorin

// One entry of the list given to loadFunctions, for a table member named like the function.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expanded over an X-macro list of names
#define VELMORIN_LIBRARY_FUNCTION(name) ::velmorin::LibraryFunction{#name, reinterpret_cast<gpointer*>(&table->name)},
