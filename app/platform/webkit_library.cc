/*
 * Loads the web engine's function table once per run and hands the same pointer, or null, to every
 * caller.
 */
#include "platform/webkit_library.h"

#include "platform/library_loader.h"

namespace velmorin {

namespace {

constexpr const char* kLibraryName = "libwebkit2gtk-4.1.so.0";

const WebKitLibrary* load() {
  auto* table = new WebKitLibrary();
  if (!loadFunctions(kLibraryName, "The web engine", {VELMORIN_WEBKIT_FUNCTIONS(VELMORIN_LIBRARY_FUNCTION)})) {
    delete table;
    return nullptr;
  }
  return table;
}

}  // namespace

const WebKitLibrary* webKitLibrary() {
  // A function-local static is set up once, so a failed load stays null and is never retried.
  static const WebKitLibrary* const library = load();
  return library;
}

}  // namespace velmorin
