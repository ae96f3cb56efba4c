#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// Creates the desktop application object (non-unique: every start is its own process).
MyApplication* my_application_new();
