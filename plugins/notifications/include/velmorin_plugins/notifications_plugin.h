// Desktop notifications through the host's GApplication. Channel "velmorin/notifications":
//   "show" {id, title, body, target} -> true once handed to the desktop (a notification with
//     the same id replaces the earlier one);
//   "withdraw" {id} -> true.
// Arguments that are missing, too long or not UTF-8 are refused with the error code
// "rejected"; with no registered application on a session bus the code is "unavailable".
//
// Clicking a notification activates the application action "app.open-notification" with its
// target: the plug-in presents the program's window and calls "activated" {target} on the
// channel "velmorin/notifications/events", which the application handles.
#pragma once

#include "velmorin_engine/engine.h"

G_BEGIN_DECLS

#define VELMORIN_NOTIFICATIONS_PLUGIN_NAME "NotificationsPlugin"
#define VELMORIN_NOTIFICATIONS_CHANNEL "velmorin/notifications"
#define VELMORIN_NOTIFICATIONS_EVENTS_CHANNEL "velmorin/notifications/events"
#define VELMORIN_NOTIFICATIONS_ACTION "open-notification"

VELMORIN_ENGINE_EXPORT void notifications_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar);

G_END_DECLS
