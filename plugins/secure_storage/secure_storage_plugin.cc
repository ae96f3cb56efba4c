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

// The first request pays for opening the Secret Service (its D-Bus proxy, an encrypted session
// agreed by Diffie-Hellman) and then waits on the main loop, busy with the first frames, for each
// of its round trips. secure_storage_plugin_warm_up does that on a thread of its own before the
// window exists, and reads every unlocked item of this store's schema in one search. A read of a
// key is then answered from what it found, once per key; a write or a delete, or a second read of
// a key, goes to the Secret Service as before, and the first write or delete forgets everything
// found. Requests that come while it runs wait for it, in order.
struct Prefetched {
  GHashTable* values = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                             [](gpointer value) { secret_password_free(static_cast<gchar*>(value)); });
  // Keys whose value the search could not tell: a locked item, or several items for one key.
  GHashTable* unsure = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  GHashTable* taken = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);

  Prefetched() = default;
  Prefetched(const Prefetched&) = delete;
  Prefetched& operator=(const Prefetched&) = delete;
  ~Prefetched() {
    g_hash_table_unref(values);
    g_hash_table_unref(unsure);
    g_hash_table_unref(taken);
  }
};

enum class WarmUp { notStarted, running, finished };
// Read and written on the main thread only.
WarmUp warmUpState = WarmUp::notStarted;
GQueue waitingForWarmUp = G_QUEUE_INIT;  // of Request*
Prefetched* prefetched = nullptr;

void start(Request* request);

void forgetPrefetched() {
  delete prefetched;
  prefetched = nullptr;
}

gboolean warmUpFinished(gpointer data) {
  warmUpState = WarmUp::finished;
  prefetched = static_cast<Prefetched*>(data);
  // Each one started, in order; one that timed out meanwhile is only cleaned up.
  while (auto* request = static_cast<Request*>(g_queue_pop_head(&waitingForWarmUp))) start(request);
  return G_SOURCE_REMOVE;
}

gpointer warmUp(gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GHashTable) everything = g_hash_table_new(g_str_hash, g_str_equal);
  GList* items = secret_password_searchv_sync(
      schema(), everything, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  // A failed search leaves nothing found; the requests meet the failure and report it themselves.
  Prefetched* found = error == nullptr ? new Prefetched : nullptr;
  for (GList* at = items; found != nullptr && at != nullptr; at = at->next) {
    auto* item = SECRET_RETRIEVABLE(at->data);
    g_autoptr(GHashTable) attributes = secret_retrievable_get_attributes(item);
    const auto* key = static_cast<const gchar*>(g_hash_table_lookup(attributes, "key"));
    if (key == nullptr) continue;
    g_autoptr(SecretValue) value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
    const gchar* text = value != nullptr ? secret_value_get_text(value) : nullptr;
    if (text == nullptr || g_hash_table_contains(found->values, key)) {
      g_hash_table_remove(found->values, key);
      g_hash_table_add(found->unsure, g_strdup(key));
    } else if (!g_hash_table_contains(found->unsure, key)) {
      g_hash_table_insert(found->values, g_strdup(key), g_strdup(text));
    }
  }
  g_list_free_full(items, g_object_unref);
  g_idle_add_full(G_PRIORITY_DEFAULT, warmUpFinished, found, nullptr);
  return nullptr;
}

// Answers a read from what the warm-up found, when it can tell.
bool answerFromPrefetched(Request* request, const gchar* key) {
  if (prefetched == nullptr || g_hash_table_contains(prefetched->unsure, key) ||
      g_hash_table_contains(prefetched->taken, key)) {
    return false;
  }
  g_hash_table_add(prefetched->taken, g_strdup(key));
  const auto* value = static_cast<const gchar*>(g_hash_table_lookup(prefetched->values, key));
  request->answered = true;
  velmorin_method_call_respond_success(request->call, value != nullptr ? g_variant_new_string(value) : nullptr);
  g_hash_table_remove(prefetched->values, key);
  finishRequest(request);
  return true;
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
  if (warmUpState == WarmUp::running) {
    g_queue_push_tail(&waitingForWarmUp, request);
    return;
  }
  start(request);
}

// The key and value are read from the call, which the request holds.
void start(Request* request) {
  if (request->answered) {  // timed out while it waited for the warm-up
    finishRequest(request);
    return;
  }
  const gchar* key = velmorin_method_call_get_string_arg(request->call, "key");
  if (request->op == Op::read) {
    if (answerFromPrefetched(request, key)) return;
  } else {
    forgetPrefetched();
  }
  switch (request->op) {
    case Op::read:
      secret_password_lookup(schema(), request->cancellable, onDone, request, "key", key, nullptr);
      break;
    case Op::write: {
      g_autofree gchar* label = g_strdup_printf("Velmorin Mail: %s", key);
      secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label,
                            velmorin_method_call_get_string_arg(request->call, "value"), request->cancellable, onDone,
                            request, "key", key, nullptr);
      break;
    }
    case Op::remove:
      secret_password_clear(schema(), request->cancellable, onDone, request, "key", key, nullptr);
      break;
  }
}

}  // namespace

void secure_storage_plugin_warm_up(void) {
  if (warmUpState != WarmUp::notStarted) return;
  warmUpState = WarmUp::running;
  g_thread_unref(g_thread_new("secret-warm-up", warmUp, nullptr));
}

void secure_storage_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar) {
  velmorin_messenger_set_method_call_handler(velmorin_plugin_registrar_get_messenger(registrar),
                                             VELMORIN_SECURE_STORAGE_CHANNEL, handle, nullptr, nullptr);
}
