#pragma once

#include "velmorin_engine/engine.h"

// Registers the native plug-ins with the engine's registry: file chooser, secure secret
// store, URL opener, notifications, in that order.
void velmorin_register_plugins(VelmorinPluginRegistry* registry);
