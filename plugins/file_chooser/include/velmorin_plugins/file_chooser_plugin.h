// Native file chooser. Channel "velmorin/file_chooser", method "pickFiles"
// (optional argument "title"): answers an array of absolute paths ("as"), or nothing when the
// user cancels. Several files may be picked; no filter is applied.
#pragma once

#include "velmorin_engine/engine.h"

G_BEGIN_DECLS

#define VELMORIN_FILE_CHOOSER_PLUGIN_NAME "FileChooserPlugin"
#define VELMORIN_FILE_CHOOSER_CHANNEL "velmorin/file_chooser"

VELMORIN_ENGINE_EXPORT void file_chooser_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar);

G_END_DECLS
