#include "platform/library_loader.h"

#include <gmodule.h>

namespace velmorin {

bool loadFunctions(const char* fileName, const char* what, std::initializer_list<LibraryFunction> functions) {
  GModule* module = g_module_open(fileName, G_MODULE_BIND_LOCAL);
  if (module == nullptr) {
    g_warning("%s could not be loaded: %s", what, g_module_error());
    return false;
  }
  // Kept for the rest of the run: a library that registers types cannot be unloaded.
  g_module_make_resident(module);
  bool complete = true;
  for (const LibraryFunction& function : functions) {
    if (!g_module_symbol(module, function.name, function.slot) || *function.slot == nullptr) {
      g_warning("%s lacks %s", what, function.name);
      complete = false;
    }
  }
  return complete;
}

}  // namespace velmorin
