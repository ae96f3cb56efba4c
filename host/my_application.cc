#include "my_application.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "generated_plugin_registrant.h"

#ifndef VELMORIN_APP_ID
#error "VELMORIN_APP_ID must be defined by the build"
#endif

struct _MyApplication {
  GtkApplication parent_instance;
  char** entrypoint_arguments;
  gboolean gl_disabled_here;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void first_frame_cb(MyApplication* self, VelmorinEngineView* view) {
  (void)self;
  gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  // A header bar where the desktop draws client-side decorations well (GNOME Shell, Wayland),
  // a plain title bar from the window manager elsewhere.
  gboolean use_header_bar = TRUE;
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    if (g_strcmp0(wm_name, "GNOME Shell") != 0) use_header_bar = FALSE;
  }
#endif
  if (use_header_bar) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "Velmorin");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "Velmorin");
  }

  gtk_window_set_default_size(window, 1280, 720);

  g_autoptr(VelmorinEngineProject) project = velmorin_engine_project_new();
  velmorin_engine_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

  VelmorinEngineView* view = velmorin_engine_view_new(project);
  GdkRGBA background_color;
  gdk_rgba_parse(&background_color, "#000000");
  velmorin_engine_view_set_background_color(view, &background_color);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The window appears only once the application has drawn its first frame.
  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));

  velmorin_register_plugins(VELMORIN_PLUGIN_REGISTRY(view));

  gtk_widget_grab_focus(GTK_WIDGET(view));
  // g_autoptr releases the host's reference to the project; the view keeps its own.
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  // The program name is not an entry-point argument.
  self->entrypoint_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }

  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_startup(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
  // GDK has read its settings by now; programs started from here (a browser for a link) get
  // the environment they would have had.
  if (self->gl_disabled_here) g_unsetenv("GDK_GL");
}

static void my_application_shutdown(GApplication* application) {
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
}

static void my_application_init(MyApplication*) {}

MyApplication* my_application_new() {
  g_set_prgname(VELMORIN_APP_ID);
  // Everything is drawn with cairo (web bodies too: their hardware acceleration is off), so
  // GDK is kept from opening OpenGL on the display, which loads the GL driver stack into the
  // process (on a software renderer some 50 MiB and a tenth of a second) for nothing. A
  // setting of the user's own is left alone.
  const gboolean disable_gl = g_getenv("GDK_GL") == nullptr;
  if (disable_gl) g_setenv("GDK_GL", "disable", TRUE);
  MyApplication* app = MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", VELMORIN_APP_ID,
                                                   "flags", G_APPLICATION_NON_UNIQUE, nullptr));
  app->gl_disabled_here = disable_gl;
  return app;
}
