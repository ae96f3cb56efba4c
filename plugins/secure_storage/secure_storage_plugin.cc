#include "velmorin_plugins/secure_storage_plugin.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.velmorin.velmorin_mail_desktop.SecureStorage",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

guint timeoutMs() {
  const char* value = std::getenv("VELMORIN_SECURE_STORAGE_TIMEOUT_MS");
  if (value != nullptr && *value != '\0') {
    gchar* end = nullptr;
    guint64 parsed = g_ascii_strtoull(value, &end, 10);
    if (end != nullptr && *end == '\0' && parsed > 0 && parsed < 600000) return static_cast<guint>(parsed);
  }
  return VELMORIN_SECURE_STORAGE_TIMEOUT_MS;
}

enum class Op { read, write, remove };

// One request to the Secret Service: answered once, by the service or by the time limit.
struct Request {
  VelmorinMethodCall* call;
  GCancellable* cancellable;
  guint timer;
  Op op;
  bool answered;
};

void finishRequest(Request* request) {
  if (request->timer != 0) g_source_remove(request->timer);
  g_object_unref(request->cancellable);
  g_object_unref(request->call);
  g_free(request);
}

gboolean onTimeout(gpointer data) {
  auto* request = static_cast<Request*>(data);
  request->timer = 0;
  if (!request->answered) {
    request->answered = true;
    velmorin_method_call_respond_error(request->call, "timeout", "The Secret Service did not answer in time");
    g_cancellable_cancel(request->cancellable);
  }
  return G_SOURCE_REMOVE;
}

void onDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  g_autoptr(GError) error = nullptr;
  GVariant* value = nullptr;
  switch (request->op) {
    case Op::read: {
      gchar* secret = secret_password_lookup_finish(result, &error);
      if (secret != nullptr) {
        value = g_variant_new_string(secret);
        secret_password_free(secret);
      }
      break;
    }
    case Op::write:
      secret_password_store_finish(result, &error);
      break;
    case Op::remove:
      secret_password_clear_finish(result, &error);  // FALSE without error: nothing was stored
      break;
  }
  if (!request->answered) {
    request->answered = true;
    if (error != nullptr) {
      if (value != nullptr) g_variant_unref(g_variant_ref_sink(value));
      velmorin_method_call_respond_error(request->call, "secret_service", error->message);
    } else {
      velmorin_method_call_respond_success(request->call, value);
    }
  } else if (value != nullptr) {
    g_variant_unref(g_variant_ref_sink(value));
  }
  finishRequest(request);
}

void handle(VelmorinMethodCall* call, gpointer) {
  const gchar* method = velmorin_method_call_get_name(call);
  const gchar* key = velmorin_method_call_get_string_arg(call, "key");
  Op op;
  if (g_strcmp0(method, "read") == 0) {
    op = Op::read;
  } else if (g_strcmp0(method, "write") == 0) {
    op = Op::write;
  } else if (g_strcmp0(method, "delete") == 0) {
    op = Op::remove;
  } else {
    velmorin_method_call_respond_error(call, "unimplemented", "Unknown method");
    return;
  }
  if (key == nullptr || *key == '\0') {
    velmorin_method_call_respond_error(call, "bad_arguments", "A non-empty \"key\" is required");
    return;
  }
  const gchar* value = velmorin_method_call_get_string_arg(call, "value");
  if (op == Op::write && value == nullptr) {
    velmorin_method_call_respond_error(call, "bad_arguments", "A text \"value\" is required");
    return;
  }

  auto* request = g_new0(Request, 1);
  request->call = VELMORIN_METHOD_CALL(g_object_ref(call));
  request->cancellable = g_cancellable_new();
  request->op = op;
  request->timer = g_timeout_add(timeoutMs(), onTimeout, request);
  switch (op) {
    case Op::read:
      secret_password_lookup(schema(), request->cancellable, onDone, request, "key", key, nullptr);
      break;
    case Op::write: {
      g_autofree gchar* label = g_strdup_printf("Velmorin Mail: %s", key);
      secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label, value, request->cancellable, onDone, request,
                            "key", key, nullptr);
      break;
    }
    case Op::remove:
      secret_password_clear(schema(), request->cancellable, onDone, request, "key", key, nullptr);
      break;
  }
}

}  // namespace

void secure_storage_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar) {
  velmorin_messenger_set_method_call_handler(velmorin_plugin_registrar_get_messenger(registrar),
                                             VELMORIN_SECURE_STORAGE_CHANNEL, handle, nullptr, nullptr);
}
