/*
 * Embeds an application, loaded from a shared library, in a GTK widget. A project holds the
 * entry-point arguments and the library path, and it must be configured before the view is
 * realized, because realizing the view is what loads the library, finds `VELMORIN_APP_ENTRY_POINT`
 * and calls it with the view and those arguments. If loading fails, a label with the error fills
 * the view and the first frame is committed anyway. A registrar pairs a plug-in name with the
 * view's messenger and a weak pointer to the view. `velmorin_engine_view_commit_first_frame`
 * schedules the single "first-frame" emission.
 */
#include "velmorin_engine/engine.h"

#include <dlfcn.h>

namespace {

// Builds "<directory of the running executable>/lib/libvelmorin_app.so" from the /proc/self/exe
// link, so /opt/x/bin/app gives /opt/x/bin/lib/libvelmorin_app.so. If the link cannot be read, it
// falls back to a relative path, which dlopen resolves against the working directory. The caller
// owns the returned string.
gchar* defaultAppLibraryPath() {
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return g_strdup("lib/libvelmorin_app.so");
  g_autofree gchar* dir = g_path_get_dirname(exe);
  return g_build_filename(dir, "lib", "libvelmorin_app.so", nullptr);
}

}  // namespace

// ---- project ---------------------------------------------------------------------------------

struct _VelmorinEngineProject {
  GObject parent_instance;
  // Always a NULL-terminated array, possibly empty, and never NULL. Init and the setter both keep
  // it that way.
  gchar** args;
  // Owned copy; read only when the view is realized.
  gchar* appLibraryPath;
};

G_DEFINE_TYPE(VelmorinEngineProject, velmorin_engine_project, G_TYPE_OBJECT)

static void velmorin_engine_project_finalize(GObject* object) {
  auto* self = VELMORIN_ENGINE_PROJECT(object);
  g_strfreev(self->args);
  g_free(self->appLibraryPath);
  G_OBJECT_CLASS(velmorin_engine_project_parent_class)->finalize(object);
}

static void velmorin_engine_project_class_init(VelmorinEngineProjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velmorin_engine_project_finalize;
}

static void velmorin_engine_project_init(VelmorinEngineProject* self) {
  // An empty vector, so the getter returns a valid list even when no arguments are set.
  self->args = g_new0(gchar*, 1);
  self->appLibraryPath = defaultAppLibraryPath();
}

VelmorinEngineProject* velmorin_engine_project_new(void) {
  return VELMORIN_ENGINE_PROJECT(g_object_new(velmorin_engine_project_get_type(), nullptr));
}

void velmorin_engine_project_set_entrypoint_arguments(VelmorinEngineProject* project, char** args) {
  g_return_if_fail(VELMORIN_IS_ENGINE_PROJECT(project));
  g_strfreev(project->args);
  // Deep copy: the caller keeps ownership of `args`, and NULL becomes an empty list.
  project->args = args != nullptr ? g_strdupv(args) : g_new0(gchar*, 1);
}

// Returns the project's own array, not a copy. Do not free it; it stays valid until the next set
// or finalize.
gchar** velmorin_engine_project_get_entrypoint_arguments(VelmorinEngineProject* project) { return project->args; }

const gchar* velmorin_engine_project_get_app_library_path(VelmorinEngineProject* project) {
  return project->appLibraryPath;
}

void velmorin_engine_project_set_app_library_path(VelmorinEngineProject* project, const gchar* path) {
  g_free(project->appLibraryPath);
  project->appLibraryPath = g_strdup(path);
}

// ---- registry interface ----------------------------------------------------------------------

G_DEFINE_INTERFACE(VelmorinPluginRegistry, velmorin_plugin_registry, G_TYPE_OBJECT)

static void velmorin_plugin_registry_default_init(VelmorinPluginRegistryInterface*) {}

VelmorinPluginRegistrar* velmorin_plugin_registry_get_registrar_for_plugin(VelmorinPluginRegistry* registry,
                                                                           const gchar* name) {
  g_return_val_if_fail(VELMORIN_IS_PLUGIN_REGISTRY(registry), nullptr);
  // Dispatches through the interface table. For a view this returns a new registrar that the
  // caller owns.
  return VELMORIN_PLUGIN_REGISTRY_GET_IFACE(registry)->get_registrar_for_plugin(registry, name);
}

// ---- registrar -------------------------------------------------------------------------------

struct _VelmorinPluginRegistrar {
  GObject parent_instance;
  // GLib clears this when the view is finalized, so `get_view` then returns NULL. It is also NULL
  // for registrars made by `velmorin_plugin_registrar_new`.
  VelmorinEngineView* view;  // weak
  // A strong reference taken at creation and released in dispose.
  VelmorinMessenger* messenger;
  gchar* name;
};

G_DEFINE_TYPE(VelmorinPluginRegistrar, velmorin_plugin_registrar, G_TYPE_OBJECT)

static void velmorin_plugin_registrar_dispose(GObject* object) {
  auto* self = VELMORIN_PLUGIN_REGISTRAR(object);
  // The weak pointer is removed only while the view is alive. If the view went first, GLib already
  // cleared `view` and dropped the registration.
  if (self->view != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  // Dispose may run more than once, so the nulling here keeps repeat calls harmless.
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(velmorin_plugin_registrar_parent_class)->dispose(object);
}

static void velmorin_plugin_registrar_finalize(GObject* object) {
  g_free(VELMORIN_PLUGIN_REGISTRAR(object)->name);
  G_OBJECT_CLASS(velmorin_plugin_registrar_parent_class)->finalize(object);
}

static void velmorin_plugin_registrar_class_init(VelmorinPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = velmorin_plugin_registrar_dispose;
  G_OBJECT_CLASS(klass)->finalize = velmorin_plugin_registrar_finalize;
}

static void velmorin_plugin_registrar_init(VelmorinPluginRegistrar*) {}

VelmorinPluginRegistrar* velmorin_plugin_registrar_new(VelmorinMessenger* messenger, const gchar* name) {
  auto* registrar = VELMORIN_PLUGIN_REGISTRAR(g_object_new(velmorin_plugin_registrar_get_type(), nullptr));
  registrar->messenger = VELMORIN_MESSENGER(g_object_ref(messenger));
  registrar->name = g_strdup(name);
  return registrar;
}

VelmorinMessenger* velmorin_plugin_registrar_get_messenger(VelmorinPluginRegistrar* registrar) {
  return registrar->messenger;
}

VelmorinEngineView* velmorin_plugin_registrar_get_view(VelmorinPluginRegistrar* registrar) { return registrar->view; }

const gchar* velmorin_plugin_registrar_get_name(VelmorinPluginRegistrar* registrar) { return registrar->name; }

// ---- view ------------------------------------------------------------------------------------

struct _VelmorinEngineView {
  GtkBox parent_instance;
  // A strong reference taken in `velmorin_engine_view_new`.
  VelmorinEngineProject* project;
  // Created in init and shared by reference with each registrar the view hands out.
  VelmorinMessenger* messenger;
  GdkRGBA background;
  // Set before loading, so realizing the view again never reloads the library or calls the entry
  // point a second time.
  gboolean started;
  // Set when the emission is scheduled; `firstFrameDrawn` is set only when it actually fires.
  gboolean firstFrameCommitted;
  gboolean firstFrameDrawn;
  gchar* loadError;
  // The dlopen handle. It is never closed (see finalize).
  void* appLibrary;
};

static void velmorin_engine_view_registry_iface_init(VelmorinPluginRegistryInterface* iface);

G_DEFINE_TYPE_WITH_CODE(VelmorinEngineView, velmorin_engine_view, GTK_TYPE_BOX,
                        G_IMPLEMENT_INTERFACE(velmorin_plugin_registry_get_type(),
                                              velmorin_engine_view_registry_iface_init))

enum { SIGNAL_FIRST_FRAME, SIGNAL_COUNT };
static guint viewSignals[SIGNAL_COUNT];

static VelmorinPluginRegistrar* velmorin_engine_view_get_registrar(VelmorinPluginRegistry* registry,
                                                                   const gchar* name) {
  auto* view = VELMORIN_ENGINE_VIEW(registry);
  auto* registrar = VELMORIN_PLUGIN_REGISTRAR(g_object_new(velmorin_plugin_registrar_get_type(), nullptr));
  registrar->view = view;
  // Ties `registrar->view` to the view's lifetime without holding a reference, so a registrar
  // never keeps the view alive.
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&registrar->view));
  registrar->messenger = VELMORIN_MESSENGER(g_object_ref(view->messenger));
  registrar->name = g_strdup(name);
  return registrar;
}

static void velmorin_engine_view_registry_iface_init(VelmorinPluginRegistryInterface* iface) {
  iface->get_registrar_for_plugin = velmorin_engine_view_get_registrar;
}

static void showLoadError(VelmorinEngineView* self) {
  GtkWidget* label = gtk_label_new(self->loadError);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_show(label);
  // The label is packed to expand and fill, so the error takes the whole view.
  gtk_box_pack_start(GTK_BOX(self), label, TRUE, TRUE, 0);
  // Committing here means "first-frame" still fires, so a window waiting for it appears and shows
  // the error.
  velmorin_engine_view_commit_first_frame(self);
}

static void startApplication(VelmorinEngineView* self) {
  if (self->started) return;
  self->started = TRUE;
  const gchar* path = velmorin_engine_project_get_app_library_path(self->project);
  // RTLD_NOW resolves every undefined symbol at load time, so a missing dependency fails here with
  // dlerror's text rather than at a later call. RTLD_LOCAL keeps the library's symbols out of the
  // global namespace.
  self->appLibrary = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (self->appLibrary == nullptr) {
    self->loadError = g_strdup_printf("Could not load the application library: %s", dlerror());
    g_warning("%s", self->loadError);
    showLoadError(self);
    return;
  }
  // dlsym returns NULL when the symbol is absent, which is handled as a load error below.
  auto entry = reinterpret_cast<VelmorinAppEntryPoint>(dlsym(self->appLibrary, VELMORIN_APP_ENTRY_POINT));
  if (entry == nullptr) {
    self->loadError = g_strdup_printf("The application library has no entry point %s", VELMORIN_APP_ENTRY_POINT);
    g_warning("%s", self->loadError);
    showLoadError(self);
    return;
  }
  // The arguments stay owned by the project, and the entry point only borrows them.
  entry(self, const_cast<const gchar* const*>(velmorin_engine_project_get_entrypoint_arguments(self->project)));
}

static void velmorin_engine_view_realize(GtkWidget* widget) {
  // The parent realizes first so the widget has its GDK window before the application adds and
  // draws its widgets.
  GTK_WIDGET_CLASS(velmorin_engine_view_parent_class)->realize(widget);
  startApplication(VELMORIN_ENGINE_VIEW(widget));
}

static gboolean velmorin_engine_view_draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = VELMORIN_ENGINE_VIEW(widget);
  // Fills the whole allocation with the background colour, and the parent then draws the children
  // on top.
  gdk_cairo_set_source_rgba(cr, &self->background);
  cairo_paint(cr);
  return GTK_WIDGET_CLASS(velmorin_engine_view_parent_class)->draw(widget, cr);
}

static void velmorin_engine_view_dispose(GObject* object) {
  auto* self = VELMORIN_ENGINE_VIEW(object);
  // References are dropped in dispose; `loadError` is freed only in finalize.
  g_clear_object(&self->project);
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(velmorin_engine_view_parent_class)->dispose(object);
}

static void velmorin_engine_view_finalize(GObject* object) {
  auto* self = VELMORIN_ENGINE_VIEW(object);
  g_free(self->loadError);
  // The application library stays loaded: widgets and closures of it may outlive the view
  // until the process exits.
  G_OBJECT_CLASS(velmorin_engine_view_parent_class)->finalize(object);
}

static void velmorin_engine_view_class_init(VelmorinEngineViewClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = velmorin_engine_view_dispose;
  G_OBJECT_CLASS(klass)->finalize = velmorin_engine_view_finalize;
  GTK_WIDGET_CLASS(klass)->realize = velmorin_engine_view_realize;
  GTK_WIDGET_CLASS(klass)->draw = velmorin_engine_view_draw;
  // Takes no arguments and returns nothing, with no class handler, so only connected handlers run.
  viewSignals[SIGNAL_FIRST_FRAME] = g_signal_new("first-frame", velmorin_engine_view_get_type(), G_SIGNAL_RUN_LAST, 0,
                                                 nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void velmorin_engine_view_init(VelmorinEngineView* self) {
  self->messenger = velmorin_messenger_new();
  // Opaque black until `set_background_color` is called.
  self->background = GdkRGBA{0, 0, 0, 1};
  gtk_orientable_set_orientation(GTK_ORIENTABLE(self), GTK_ORIENTATION_VERTICAL);
  // Needed so the view's own draw handler paints the background.
  gtk_widget_set_app_paintable(GTK_WIDGET(self), TRUE);
  // Never focusable itself: a focusable container takes the focus on Tab instead of passing it
  // between its children, so Tab would leave every field for an invisible focus on the view.
  gtk_widget_set_can_focus(GTK_WIDGET(self), FALSE);
}

VelmorinEngineView* velmorin_engine_view_new(VelmorinEngineProject* project) {
  auto* view = VELMORIN_ENGINE_VIEW(g_object_new(velmorin_engine_view_get_type(), nullptr));
  // The view takes its own reference, and the caller keeps its own.
  view->project = VELMORIN_ENGINE_PROJECT(g_object_ref(project));
  return view;
}

void velmorin_engine_view_set_background_color(VelmorinEngineView* view, const GdkRGBA* color) {
  g_return_if_fail(VELMORIN_IS_ENGINE_VIEW(view));
  // The colour is copied, so the caller's struct need not outlive the call.
  view->background = *color;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

VelmorinMessenger* velmorin_engine_view_get_messenger(VelmorinEngineView* view) { return view->messenger; }

// "first-frame" is emitted from the main loop after the redraw priority, so the widgets the
// application added have been sized and their frame is ready before the window appears.
static gboolean emitFirstFrame(gpointer data) {
  auto* self = VELMORIN_ENGINE_VIEW(data);
  self->firstFrameDrawn = TRUE;
  g_signal_emit(self, viewSignals[SIGNAL_FIRST_FRAME], 0);
  // Releases the reference taken when the emission was scheduled.
  g_object_unref(self);
  return G_SOURCE_REMOVE;
}

void velmorin_engine_view_commit_first_frame(VelmorinEngineView* view) {
  g_return_if_fail(VELMORIN_IS_ENGINE_VIEW(view));
  if (view->firstFrameCommitted) return;
  view->firstFrameCommitted = TRUE;
  // A larger number means lower priority, so this idle runs after GTK's pending resize and redraw
  // at `GDK_PRIORITY_REDRAW`. The extra reference keeps the view alive until the emission even if
  // it is destroyed first.
  g_idle_add_full(GDK_PRIORITY_REDRAW + 10, emitFirstFrame, g_object_ref(view), nullptr);
}

gboolean velmorin_engine_view_has_drawn_first_frame(VelmorinEngineView* view) { return view->firstFrameDrawn; }

const gchar* velmorin_engine_view_get_load_error(VelmorinEngineView* view) { return view->loadError; }
