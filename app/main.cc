// Entry point of the application library, called by the engine inside the host's window.
#include <gtkmm.h>

#include "velmorin_engine/engine.h"

extern "C" __attribute__((visibility("default"))) void velmorin_app_main(VelmorinEngineView* view,
                                                                         const gchar* const* args) {
  (void)args;  // The command line carries nothing for the application.
  Gtk::Main::init_gtkmm_internals();

  auto css = Gtk::CssProvider::create();
  css->load_from_data("#velmorin-root { background-color: #f8f9ff; color: #191c20; }"
                      "#velmorin-title { font-size: 28px; font-weight: 600; }");
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  frame->set_name("velmorin-root");
  auto* title = Gtk::make_managed<Gtk::Label>("Velmorin");
  title->set_name("velmorin-title");
  title->set_vexpand(true);
  frame->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  frame->show_all();
  gtk_container_add(GTK_CONTAINER(view), GTK_WIDGET(frame->gobj()));
  velmorin_engine_view_commit_first_frame(view);
}
