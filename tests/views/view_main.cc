// Runs the view tests with GTK initialised on the test display.
#include <gtest/gtest.h>
#include <gtkmm.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  Gtk::Main::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
