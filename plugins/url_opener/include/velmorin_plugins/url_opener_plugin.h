// Opens a web address in the user's default application. Channel "velmorin/url_opener",
// method "openUrl" {url} -> true once handed to the desktop. Only http, https, mailto and tel
// addresses are opened; anything else is refused with the error code "rejected".
#pragma once

#include "velmorin_engine/engine.h"

G_BEGIN_DECLS

#define VELMORIN_URL_OPENER_PLUGIN_NAME "UrlOpenerPlugin"
#define VELMORIN_URL_OPENER_CHANNEL "velmorin/url_opener"

VELMORIN_ENGINE_EXPORT void url_opener_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar);

G_END_DECLS
