// The window that lists the keyboard shortcuts, in the interface language.
#pragma once

#include <gtkmm.h>

#include "core/ui/app_context.h"

namespace velmorin {

// Opens the shortcuts window over `parent`, or raises the one already open there. It closes
// with Escape or its close button.
void openShortcutsWindow(const AppContext& context, Gtk::Window* parent);

}  // namespace velmorin
