// The UI engine's GTK embedding: a project (entry-point arguments, where the application
// library lives), a view widget the application draws into, and the plug-in registry.
#pragma once

#include <gtk/gtk.h>

#include "velmorin_engine/method_channel.h"

G_BEGIN_DECLS

G_DECLARE_FINAL_TYPE(VelmorinEngineProject, velmorin_engine_project, VELMORIN, ENGINE_PROJECT, GObject)
G_DECLARE_FINAL_TYPE(VelmorinEngineView, velmorin_engine_view, VELMORIN, ENGINE_VIEW, GtkBox)
G_DECLARE_FINAL_TYPE(VelmorinPluginRegistrar, velmorin_plugin_registrar, VELMORIN, PLUGIN_REGISTRAR, GObject)

#define VELMORIN_TYPE_PLUGIN_REGISTRY (velmorin_plugin_registry_get_type())
VELMORIN_ENGINE_EXPORT G_DECLARE_INTERFACE(VelmorinPluginRegistry, velmorin_plugin_registry, VELMORIN, PLUGIN_REGISTRY,
                                           GObject)

struct _VelmorinPluginRegistryInterface {
  GTypeInterface g_iface;
  VelmorinPluginRegistrar* (*get_registrar_for_plugin)(VelmorinPluginRegistry* registry, const gchar* name);
};

// The application library's entry point, looked up by this name in lib/libvelmorin_app.so.
// `args` is NULL-terminated. The application adds its widgets to `view` and calls
// velmorin_engine_view_commit_first_frame once its first frame is ready to be drawn.
#define VELMORIN_APP_ENTRY_POINT "velmorin_app_main"
// NOLINTNEXTLINE(modernize-use-using): a C declaration, as GLib callbacks are
typedef void (*VelmorinAppEntryPoint)(VelmorinEngineView* view, const gchar* const* args);

VELMORIN_ENGINE_EXPORT VelmorinEngineProject* velmorin_engine_project_new(void);
VELMORIN_ENGINE_EXPORT void velmorin_engine_project_set_entrypoint_arguments(VelmorinEngineProject* project,
                                                                             char** args);
VELMORIN_ENGINE_EXPORT gchar** velmorin_engine_project_get_entrypoint_arguments(VelmorinEngineProject* project);
// Absolute path of the application library; by default lib/libvelmorin_app.so beside the
// executable.
VELMORIN_ENGINE_EXPORT const gchar* velmorin_engine_project_get_app_library_path(VelmorinEngineProject* project);
VELMORIN_ENGINE_EXPORT void velmorin_engine_project_set_app_library_path(VelmorinEngineProject* project,
                                                                         const gchar* path);

// The view loads and starts the application library when it is realized.
VELMORIN_ENGINE_EXPORT VelmorinEngineView* velmorin_engine_view_new(VelmorinEngineProject* project);
VELMORIN_ENGINE_EXPORT void velmorin_engine_view_set_background_color(VelmorinEngineView* view, const GdkRGBA* color);
VELMORIN_ENGINE_EXPORT VelmorinMessenger* velmorin_engine_view_get_messenger(VelmorinEngineView* view);
// Called by the application once its first frame is built: the view lays it out, draws it once
// and then emits "first-frame". Later calls do nothing.
VELMORIN_ENGINE_EXPORT void velmorin_engine_view_commit_first_frame(VelmorinEngineView* view);
VELMORIN_ENGINE_EXPORT gboolean velmorin_engine_view_has_drawn_first_frame(VelmorinEngineView* view);
// Error text when the application library could not be loaded, else NULL.
VELMORIN_ENGINE_EXPORT const gchar* velmorin_engine_view_get_load_error(VelmorinEngineView* view);

VELMORIN_ENGINE_EXPORT VelmorinPluginRegistrar* velmorin_plugin_registry_get_registrar_for_plugin(
    VelmorinPluginRegistry* registry, const gchar* name);

// A registrar on a bare messenger (no view), for hosting plug-ins in tests.
VELMORIN_ENGINE_EXPORT VelmorinPluginRegistrar* velmorin_plugin_registrar_new(VelmorinMessenger* messenger,
                                                                              const gchar* name);
VELMORIN_ENGINE_EXPORT VelmorinMessenger* velmorin_plugin_registrar_get_messenger(VelmorinPluginRegistrar* registrar);
VELMORIN_ENGINE_EXPORT VelmorinEngineView* velmorin_plugin_registrar_get_view(VelmorinPluginRegistrar* registrar);
VELMORIN_ENGINE_EXPORT const gchar* velmorin_plugin_registrar_get_name(VelmorinPluginRegistrar* registrar);

G_END_DECLS
