// Named method channels between the application library and native plug-ins.
// Arguments and results are GVariants (maps are a{sv}); every call is answered exactly once,
// asynchronously, with a result or an error (code + message).
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

G_BEGIN_DECLS

#define VELMORIN_ENGINE_EXPORT __attribute__((visibility("default")))

G_DECLARE_FINAL_TYPE(VelmorinMessenger, velmorin_messenger, VELMORIN, MESSENGER, GObject)
G_DECLARE_FINAL_TYPE(VelmorinMethodCall, velmorin_method_call, VELMORIN, METHOD_CALL, GObject)

// Handler of the calls on one channel. The handler owns nothing: it must keep a reference
// to `call` if it answers later.
// NOLINTNEXTLINE(modernize-use-using): a C declaration, as GLib callbacks are
typedef void (*VelmorinMethodCallHandler)(VelmorinMethodCall* call, gpointer user_data);

// Delivered once per invocation. On success `error_code` is NULL and `result` may be NULL
// (a call that returns nothing); on failure `result` is NULL.
// NOLINTNEXTLINE(modernize-use-using): a C declaration, as GLib callbacks are
typedef void (*VelmorinMethodResultCallback)(GVariant* result, const gchar* error_code, const gchar* error_message,
                                             gpointer user_data);

VELMORIN_ENGINE_EXPORT VelmorinMessenger* velmorin_messenger_new(void);

// Installs (or with handler NULL removes) the handler of `channel`.
VELMORIN_ENGINE_EXPORT void velmorin_messenger_set_method_call_handler(VelmorinMessenger* messenger,
                                                                       const gchar* channel,
                                                                       VelmorinMethodCallHandler handler,
                                                                       gpointer user_data,
                                                                       GDestroyNotify destroy_notify);

// Calls `method` on `channel`. `args` may be NULL; a floating reference is sunk.
// The callback always runs from the main loop, never inside this call. A channel with no
// handler answers with the error code "unimplemented".
VELMORIN_ENGINE_EXPORT void velmorin_messenger_invoke(VelmorinMessenger* messenger, const gchar* channel,
                                                      const gchar* method, GVariant* args,
                                                      VelmorinMethodResultCallback callback, gpointer user_data);

VELMORIN_ENGINE_EXPORT const gchar* velmorin_method_call_get_name(VelmorinMethodCall* call);
// NULL when the caller passed no arguments.
VELMORIN_ENGINE_EXPORT GVariant* velmorin_method_call_get_args(VelmorinMethodCall* call);

// Looks up a string member of an a{sv} argument map; NULL when absent or not a string.
VELMORIN_ENGINE_EXPORT const gchar* velmorin_method_call_get_string_arg(VelmorinMethodCall* call, const gchar* name);

// Exactly one of these must be called once. `result` may be NULL; floating references are sunk.
VELMORIN_ENGINE_EXPORT void velmorin_method_call_respond_success(VelmorinMethodCall* call, GVariant* result);
VELMORIN_ENGINE_EXPORT void velmorin_method_call_respond_error(VelmorinMethodCall* call, const gchar* code,
                                                               const gchar* message);

G_END_DECLS
