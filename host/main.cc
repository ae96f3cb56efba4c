#include "my_application.h"
#include "velmorin_plugins/secure_storage_plugin.h"

int main(int argc, char** argv) {
  // The stored session is read from the Secret Service while GTK and the application start:
  // the application's first reads are then answered at once instead of after several round
  // trips on the session bus.
  secure_storage_plugin_prefetch();
  g_autoptr(MyApplication) app = my_application_new();
  return g_application_run(G_APPLICATION(app), argc, argv);
}
