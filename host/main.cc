#include "generated_plugin_registrant.h"
#include "my_application.h"

int main(int argc, char** argv) {
  g_autoptr(MyApplication) app = my_application_new();
  // Work that needs neither the display nor the main loop runs on threads of its own alongside
  // GTK's start: the dynamic linker's work on the application library, and opening the Secret
  // Service.
  velmorin_engine_preload_app_library(nullptr);
  velmorin_warm_up_plugins();
  return g_application_run(G_APPLICATION(app), argc, argv);
}
