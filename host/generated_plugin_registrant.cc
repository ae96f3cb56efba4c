/*
 * Asks the registry for one registrar per plug-in name and hands it to that plug-in's register
 * function, in the order file chooser, secure storage, URL opener, notifications. Each registrar
 * is held by g_autoptr and released when the function returns, so a plug-in that needs its
 * registrar for longer must take its own reference during registration.
 */
#include "generated_plugin_registrant.h"

#include "velmorin_plugins/file_chooser_plugin.h"
#include "velmorin_plugins/notifications_plugin.h"
#include "velmorin_plugins/secure_storage_plugin.h"
#include "velmorin_plugins/url_opener_plugin.h"

void velmorin_register_plugins(VelmorinPluginRegistry* registry) {
  g_autoptr(VelmorinPluginRegistrar) file_chooser_registrar =
      velmorin_plugin_registry_get_registrar_for_plugin(registry, VELMORIN_FILE_CHOOSER_PLUGIN_NAME);
  file_chooser_plugin_register_with_registrar(file_chooser_registrar);
  g_autoptr(VelmorinPluginRegistrar) secure_storage_registrar =
      velmorin_plugin_registry_get_registrar_for_plugin(registry, VELMORIN_SECURE_STORAGE_PLUGIN_NAME);
  secure_storage_plugin_register_with_registrar(secure_storage_registrar);
  g_autoptr(VelmorinPluginRegistrar) url_opener_registrar =
      velmorin_plugin_registry_get_registrar_for_plugin(registry, VELMORIN_URL_OPENER_PLUGIN_NAME);
  url_opener_plugin_register_with_registrar(url_opener_registrar);
  g_autoptr(VelmorinPluginRegistrar) notifications_registrar =
      velmorin_plugin_registry_get_registrar_for_plugin(registry, VELMORIN_NOTIFICATIONS_PLUGIN_NAME);
  notifications_plugin_register_with_registrar(notifications_registrar);
  // g_autoptr releases in reverse order of declaration: notifications, URL opener, secure store,
  // file chooser.
}
