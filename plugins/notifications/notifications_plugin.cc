/*
 * Checks the "show" and "withdraw" arguments, then sends or withdraws a GNotification through the
 * default GApplication. It also installs an application action that turns a click on a
 * notification into presenting a window and an "activated" call on the events channel. A
 * reference-counted Plugin holds weak pointers to the messenger and the view, which GObject sets
 * to null when those objects die. The channel handler and the installed action each hold one
 * reference. The last release removes the weak pointers through clearPlugin, so nothing writes
 * into the freed box.
 */
#include "velmorin_plugins/notifications_plugin.h"

#include <cstring>

namespace {

// Bounds of the arguments, in bytes. A desktop shows a line or two of a notification; anything
// longer is a fault of the caller, not something to pass on to the notification server.
constexpr gsize kMaxIdBytes = 64;
constexpr gsize kMaxTitleBytes = 1024;
constexpr gsize kMaxBodyBytes = 4096;
constexpr gsize kMaxTargetBytes = 1024;

// What the action and the channel handler share: the messenger to call back on and the view
// whose window is presented (none when hosted on a bare messenger), both weak, since the
// messenger holds the handler. Reference-counted: the channel handler holds one reference,
// the installed action another.
struct Plugin {
  // Becomes null once the messenger is finalized, which is why activated checks it before
  // invoking.
  VelmorinMessenger* messenger;
  // Null when the registrar had no view, or after that view is destroyed.
  GtkWidget* view;
};

// Stores object and registers *pointer so that GObject clears it on finalization. A null object
// leaves the pointer null and registers nothing.
void watch(gpointer object, gpointer* pointer) {
  *pointer = object;
  if (object != nullptr) g_object_add_weak_pointer(G_OBJECT(object), pointer);
}

// Must run before the memory holding *pointer is freed; otherwise a later finalization of the
// object would write into freed memory.
void unwatch(gpointer* pointer) {
  if (*pointer != nullptr) g_object_remove_weak_pointer(G_OBJECT(*pointer), pointer);
  *pointer = nullptr;
}

// Called only when the last reference goes, through g_rc_box_release_full.
void clearPlugin(gpointer data) {
  auto* plugin = static_cast<Plugin*>(data);
  unwatch(reinterpret_cast<gpointer*>(&plugin->view));
  unwatch(reinterpret_cast<gpointer*>(&plugin->messenger));
}

void releasePlugin(gpointer data) { g_rc_box_release_full(data, clearPlugin); }

// strnlen stops at maxBytes + 1, so an over-long string is caught without scanning all of it. For
// example, with maxBytes 64, a 65-byte text measures 65 and fails. UTF-8 is then checked over
// exactly the counted bytes.
bool validText(const gchar* text, gsize maxBytes, bool mayBeEmpty) {
  if (text == nullptr) return false;
  const gsize length = strnlen(text, maxBytes + 1);
  if (length > maxBytes || (length == 0 && !mayBeEmpty)) return false;
  return g_utf8_validate(text, static_cast<gssize>(length), nullptr);
}

// Besides being 1 to 64 bytes long, each byte must be an ASCII letter, a digit, '-', '_' or '.'.
// For example, "msg-42.a" passes and "a b" fails on the space. The loop stops before the
// terminator, so strchr never matches '\0'.
bool validId(const gchar* id) {
  if (!validText(id, kMaxIdBytes, false)) return false;
  for (const gchar* c = id; *c != '\0'; ++c) {
    if (!g_ascii_isalnum(*c) && std::strchr("-_.", *c) == nullptr) return false;
  }
  return true;
}

// Prefers the toplevel window of the view and falls back to the GtkApplication's active window. It
// returns null when neither exists, and nothing is then presented.
GtkWindow* windowToPresent(Plugin* plugin, GApplication* application) {
  if (plugin->view != nullptr) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(plugin->view);
    if (GTK_IS_WINDOW(toplevel)) return GTK_WINDOW(toplevel);
  }
  if (GTK_IS_APPLICATION(application)) return gtk_application_get_active_window(GTK_APPLICATION(application));
  return nullptr;
}

void activated(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* plugin = static_cast<Plugin*>(data);
  // The action is declared with a string parameter; this guard still drops a missing or
  // differently typed one.
  if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
  const gchar* target = g_variant_get_string(parameter, nullptr);
  // The target came back from outside the process (the notification server): it is checked
  // again before it is passed on.
  if (!validText(target, kMaxTargetBytes, true)) return;
  // The window is presented even when the messenger is already gone; only the event call is
  // skipped then.
  if (GtkWindow* window = windowToPresent(plugin, g_application_get_default())) gtk_window_present(window);
  if (plugin->messenger == nullptr) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "target", g_variant_new_string(target));
  // Sent without a reply callback, so the outcome of the event call is not observed.
  velmorin_messenger_invoke(plugin->messenger, VELMORIN_NOTIFICATIONS_EVENTS_CHANNEL, "activated",
                            g_variant_builder_end(&args), nullptr, nullptr);
}

// Installs (or replaces) the application's action that a click on a notification activates.
void installAction(Plugin* plugin, GApplication* application) {
  // If the action under this name was installed for this same Plugin, it is kept. Otherwise a new
  // action is added under the same name, and GActionMap replaces the old one.
  GAction* existing = g_action_map_lookup_action(G_ACTION_MAP(application), VELMORIN_NOTIFICATIONS_ACTION);
  if (existing != nullptr && g_object_get_data(G_OBJECT(existing), "velmorin-plugin") == plugin) return;
  GSimpleAction* action = g_simple_action_new(VELMORIN_NOTIFICATIONS_ACTION, G_VARIANT_TYPE_STRING);
  g_object_set_data(G_OBJECT(action), "velmorin-plugin", plugin);
  // The action's handler holds its own Plugin reference, released by the closure's destroy notify
  // when the handler is disconnected.
  g_signal_connect_data(
      action, "activate", G_CALLBACK(activated), g_rc_box_acquire(plugin),
      [](gpointer data, GClosure*) { releasePlugin(data); }, static_cast<GConnectFlags>(0));
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  // The action map now holds the action, so the local reference is dropped.
  g_object_unref(action);
}

// The application notifications go through, or null with the call answered.
GApplication* usableApplication(VelmorinMethodCall* call) {
  // Notifications go out only through a registered primary instance that has a D-Bus connection. A
  // remote instance or one not yet registered is answered "unavailable".
  GApplication* application = g_application_get_default();
  if (application == nullptr || !g_application_get_is_registered(application) ||
      g_application_get_is_remote(application) || g_application_get_dbus_connection(application) == nullptr) {
    velmorin_method_call_respond_error(call, "unavailable", "No application on a session bus shows notifications");
    return nullptr;
  }
  return application;
}

void show(VelmorinMethodCall* call, Plugin* plugin) {
  const gchar* id = velmorin_method_call_get_string_arg(call, "id");
  const gchar* title = velmorin_method_call_get_string_arg(call, "title");
  const gchar* body = velmorin_method_call_get_string_arg(call, "body");
  const gchar* target = velmorin_method_call_get_string_arg(call, "target");
  // The title must be non-empty, while the body and the target may be empty. For example, an empty
  // title is answered "rejected".
  if (!validId(id) || !validText(title, kMaxTitleBytes, false) || !validText(body, kMaxBodyBytes, true) ||
      !validText(target, kMaxTargetBytes, true)) {
    velmorin_method_call_respond_error(call, "rejected", "A notification needs an id, a title, a body and a target");
    return;
  }
  GApplication* application = usableApplication(call);
  if (application == nullptr) return;
  // Runs before sending so that the "app." default action already exists when the user clicks. For
  // the same Plugin, repeated calls return at once.
  installAction(plugin, application);
  g_autoptr(GNotification) notification = g_notification_new(title);
  g_notification_set_body(notification, body);
  g_notification_set_default_action_and_target_value(notification, "app." VELMORIN_NOTIFICATIONS_ACTION,
                                                     g_variant_new_string(target));
  g_application_send_notification(application, id, notification);
  velmorin_method_call_respond_success(call, g_variant_new_boolean(TRUE));
}

void withdraw(VelmorinMethodCall* call) {
  const gchar* id = velmorin_method_call_get_string_arg(call, "id");
  if (!validId(id)) {
    velmorin_method_call_respond_error(call, "rejected", "A notification id is needed");
    return;
  }
  GApplication* application = usableApplication(call);
  if (application == nullptr) return;
  // An id that was never shown is still answered true.
  g_application_withdraw_notification(application, id);
  velmorin_method_call_respond_success(call, g_variant_new_boolean(TRUE));
}

void handle(VelmorinMethodCall* call, gpointer data) {
  const gchar* method = velmorin_method_call_get_name(call);
  if (g_strcmp0(method, "show") == 0) {
    show(call, static_cast<Plugin*>(data));
  } else if (g_strcmp0(method, "withdraw") == 0) {
    withdraw(call);
  } else {
    velmorin_method_call_respond_error(call, "unimplemented", "Unknown method");
  }
}

}  // namespace

void notifications_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar) {
  // g_rc_box_new0 starts both pointers at null with one reference. That reference belongs to the
  // channel handler, and releasePlugin drops it when the handler is replaced or removed.
  auto* plugin = g_rc_box_new0(Plugin);
  VelmorinMessenger* messenger = velmorin_plugin_registrar_get_messenger(registrar);
  watch(messenger, reinterpret_cast<gpointer*>(&plugin->messenger));
  watch(velmorin_plugin_registrar_get_view(registrar), reinterpret_cast<gpointer*>(&plugin->view));
  velmorin_messenger_set_method_call_handler(messenger, VELMORIN_NOTIFICATIONS_CHANNEL, handle, plugin, releasePlugin);
}
