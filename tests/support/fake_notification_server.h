// A notification server on the session bus in place of the desktop's: owns
// org.freedesktop.Notifications, records every Notify and CloseNotification, and emits
// ActionInvoked as a click would. Run it on a private bus (run_gui.sh runs the test inside its
// own dbus-run-session). GTK-free.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmorin::testing {

// Calls arrive through methodCall, which appends to notifications_ or closed_. Those lists and
// owned_ change only while the main loop dispatches this object's connection.
class FakeNotificationServer {
 public:
  // One received Notify; `id` is the id the server answered with.
  struct Notification {
    std::uint32_t id = 0;
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    // Only hints whose value is a string are kept; hints of any other type are dropped.
    std::map<std::string, std::string> stringHints;
  };

  // Owns the name on the session bus; `owned()` tells when the bus has granted it.
  FakeNotificationServer() {
    // A connection of its own, as a server in another process would have.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus address, or when the connection below fails, the constructor stops
    // early: nothing is registered and owned() stays false.
    if (address == nullptr) return;
    // The flags authenticate as a client and register with the message bus, so this connection
    // gets its own unique name, apart from the one the code under test uses.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (connection_ == nullptr) return;
    // The introspection data declares four methods and two signals. This class only emits
    // ActionInvoked, never NotificationClosed.
    static const char* kXml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Only method calls are handled; the interface has no properties to get or set.
    static const GDBusInterfaceVTable vtable = {methodCall, nullptr, nullptr, {}};
    // `this` is the user data for every call, so the object must outlive the registration; the
    // destructor unregisters it.
    registration_ =
        g_dbus_connection_register_object(connection_, kPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // With REPLACE, the name is taken over from a current owner that allows replacement. The
    // acquired callback only sets owned_, and no lost-name handler is given.
    ownership_ = g_bus_own_name_on_connection(
        connection_, kName, G_BUS_NAME_OWNER_FLAGS_REPLACE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeNotificationServer*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
  }

  // The name is given up, the object unregistered and the connection closed, in that order, each
  // only if it was set up.
  ~FakeNotificationServer() {
    if (ownership_ != 0) g_bus_unown_name(ownership_);
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }

  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // owned_ turns true only once the main loop dispatches the acquired callback, so a test runs the
  // loop until this is true before expecting any Notify.
  bool owned() const { return owned_; }
  // Forgets what it received so far (ids go on counting).
  void forget() {
    notifications_.clear();
    closed_.clear();
  }
  const std::vector<Notification>& notifications() const { return notifications_; }
  const std::vector<std::uint32_t>& closed() const { return closed_; }

  // The user clicks the notification `id` (its default action, or the action `key`).
  void invoke(std::uint32_t id, const std::string& key = "default") {
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, kName, "ActionInvoked",
                                  g_variant_new("(us)", id, key.c_str()), nullptr);
  }

 private:
  static constexpr const char* kName = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";

  // Dispatches on the method name. Anything that is not Notify, CloseNotification or
  // GetCapabilities gets the server-information reply.
  static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    if (g_strcmp0(method, "Notify") == 0) {
      Notification notification;
      const gchar* appName = nullptr;
      const gchar* icon = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      gint32 timeout = 0;
      // The "&s" strings point into `parameters`, so the needed ones are copied into the
      // std::strings just below. The two iterators are new and are freed further down.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &notification.replacesId, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      notification.summary = summary;
      notification.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) notification.actions.emplace_back(action);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // Each value read with "{&sv}" is a new reference, released after its string, if any, has
      // been copied.
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
          notification.stringHints[key] = g_variant_get_string(value, nullptr);
        }
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      // A nonzero replacesId is answered with that same id and does not advance the counter.
      // Example: the first two Notify calls get 1 and 2; replacing 1 answers 1; the next new one
      // gets 3. Each call is still appended, so the same id can appear more than once in
      // notifications().
      notification.id = notification.replacesId != 0 ? notification.replacesId : ++self->lastId_;
      self->notifications_.push_back(notification);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notification.id));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      // Any id is recorded, even one never handed out, and no NotificationClosed signal follows.
      self->closed_.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
      // Advertising "actions" is what lets clients send action keys for invoke() to trigger.
      const gchar* capabilities[] = {"body", "actions", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
      // The four strings fill the name, vendor, version and spec-version replies of
      // GetServerInformation.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velmorin-tests", "1", "1.2"));
    }
  }

  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  guint ownership_ = 0;
  bool owned_ = false;
  // The last id given to a new notification; starting at 0 makes the first id 1.
  std::uint32_t lastId_ = 0;
  std::vector<Notification> notifications_;
  std::vector<std::uint32_t> closed_;
};

}  // namespace velmorin::testing
