#pragma once

#include "velmorin_engine/engine.h"

// Registers the native plug-ins with the engine's registry: file chooser, secure secret
// store, URL opener, notifications, in that order.
void velmorin_register_plugins(VelmorinPluginRegistry* registry);

// Lets the plug-ins start work that needs neither the display nor a view (opening the Secret
// Service) before the window exists.
void velmorin_warm_up_plugins(void);
