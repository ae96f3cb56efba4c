/*
 * Answers the "openUrl" call by checking the address and passing it to the desktop's default
 * handler asynchronously. The reply is sent from launched, which owns a reference to the call
 * taken in handle.
 */
#include "velmorin_plugins/url_opener_plugin.h"

#include <cstring>

namespace {

bool schemeAllowed(const gchar* url) {
  g_autofree gchar* scheme = g_uri_parse_scheme(url);
  if (scheme == nullptr) return false;
  g_autofree gchar* lower = g_ascii_strdown(scheme, -1);
  return std::strcmp(lower, "http") == 0 || std::strcmp(lower, "https") == 0 || std::strcmp(lower, "mailto") == 0 ||
         std::strcmp(lower, "tel") == 0;
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = VELMORIN_METHOD_CALL(data);
  g_autoptr(GError) error = nullptr;
  // On failure GIO sets error, and its message becomes the "launch_failed" text.
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    velmorin_method_call_respond_success(call, g_variant_new_boolean(TRUE));
  } else {
    velmorin_method_call_respond_error(call, "launch_failed", error->message);
  }
  g_object_unref(call);
}

void handle(VelmorinMethodCall* call, gpointer) {
  if (g_strcmp0(velmorin_method_call_get_name(call), "openUrl") != 0) {
    velmorin_method_call_respond_error(call, "unimplemented", "Unknown method");
    return;
  }
  const gchar* url = velmorin_method_call_get_string_arg(call, "url");
  if (url == nullptr || !g_uri_is_valid(url, G_URI_FLAGS_NONE, nullptr) || !schemeAllowed(url)) {
    velmorin_method_call_respond_error(call, "rejected", "Only http, https, mailto and tel addresses are opened");
    return;
  }
  // The reference taken here is released in launched after the call is answered.
  g_app_info_launch_default_for_uri_async(url, nullptr, nullptr, launched, g_object_ref(call));
}

}  // namespace

void url_opener_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar) {
  velmorin_messenger_set_method_call_handler(velmorin_plugin_registrar_get_messenger(registrar),
                                             VELMORIN_URL_OPENER_CHANNEL, handle, nullptr, nullptr);
}
