#include "platform/webkit_library.h"

#include <gmodule.h>

namespace velmorin {

namespace {

constexpr const char* kLibraryName = "libwebkit2gtk-4.1.so.0";

const WebKitLibrary* load() {
  // Kept for the rest of the run: the engine cannot be unloaded once its types are registered.
  GModule* module = g_module_open(kLibraryName, G_MODULE_BIND_LOCAL);
  if (module == nullptr) {
    g_warning("The web engine could not be loaded: %s", g_module_error());
    return nullptr;
  }
  g_module_make_resident(module);
  auto* library = new WebKitLibrary();
  bool complete = true;
#define VELMORIN_WEBKIT_LOOKUP(name)                                                                              \
  if (!g_module_symbol(module, #name, reinterpret_cast<gpointer*>(&library->name)) || library->name == nullptr) { \
    g_warning("The web engine lacks %s", #name);                                                                  \
    complete = false;                                                                                             \
  }
  VELMORIN_WEBKIT_FUNCTIONS(VELMORIN_WEBKIT_LOOKUP)
#undef VELMORIN_WEBKIT_LOOKUP
  if (!complete) {
    delete library;
    return nullptr;
  }
  return library;
}

}  // namespace

const WebKitLibrary* webKitLibrary() {
  static const WebKitLibrary* const library = load();
  return library;
}

}  // namespace velmorin
