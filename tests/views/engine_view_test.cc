// The engine's view as the window's content: the keyboard moves between the controls inside it.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "support/view_support.h"
#include "velmorin_engine/engine.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;

TEST(EngineViewTest, TabMovesBetweenTheControlsInsideTheView) {
  Gtk::Window window;
  window.set_default_size(400, 200);
  VelmorinEngineProject* project = velmorin_engine_project_new();
  VelmorinEngineView* view = velmorin_engine_view_new(project);
  g_object_unref(project);
  gtk_container_add(GTK_CONTAINER(window.gobj()), GTK_WIDGET(view));
  window.show_all();
  settle();  // realized: the view has started (here without an application library)

  Gtk::Entry first;
  Gtk::Entry second;
  gtk_box_pack_start(GTK_BOX(view), GTK_WIDGET(first.gobj()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(view), GTK_WIDGET(second.gobj()), FALSE, FALSE, 0);
  first.show();
  second.show();
  first.grab_focus();
  settle();
  ASSERT_EQ(window.get_focus(), &first);

  pressKey(window, GDK_KEY_Tab);
  settle();
  EXPECT_EQ(window.get_focus(), &second) << "Tab goes to the next field, not to the view itself";
  pressKey(window, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  settle();
  EXPECT_EQ(window.get_focus(), &first);
  gtk_container_remove(GTK_CONTAINER(view), GTK_WIDGET(first.gobj()));
  gtk_container_remove(GTK_CONTAINER(view), GTK_WIDGET(second.gobj()));
}

}  // namespace
}  // namespace velmorin
