#include "velmorin_plugins/secure_storage_plugin.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <initializer_list>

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
  gchar* key;
};

void finishRequest(Request* request) {
  if (request->timer != 0) g_source_remove(request->timer);
  g_object_unref(request->cancellable);
  g_object_unref(request->call);
  g_free(request->key);
  g_free(request);
}

void answer(Request* request, GVariant* value, const GError* error) {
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
  answer(request, value, error);
}

void askService(Request* request, const gchar* value) {
  switch (request->op) {
    case Op::read:
      secret_password_lookup(schema(), request->cancellable, onDone, request, "key", request->key, nullptr);
      break;
    case Op::write: {
      g_autofree gchar* label = g_strdup_printf("Velmorin Mail: %s", request->key);
      secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label, value, request->cancellable, onDone, request,
                            "key", request->key, nullptr);
      break;
    }
    case Op::remove:
      secret_password_clear(schema(), request->cancellable, onDone, request, "key", request->key, nullptr);
      break;
  }
}

// ---- prefetch

// Every item of the schema, read on a thread of its own while the program starts. Each key's
// value answers the first read of that key only, and only until the first write or delete:
// every later read asks the service, so nothing read from here is older than the start.
struct Prefetch {
  bool done = false;    // set on the main thread once the thread has finished
  bool failed = false;  // the search failed: reads ask the service themselves
  bool stale = false;   // written or deleted since: reads ask the service
  GHashTable* values = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);  // key -> text
  GHashTable* used = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);   // keys answered
  GPtrArray* waiting = g_ptr_array_new();  // reads asked before the thread finished
};

Prefetch* prefetch = nullptr;  // main thread only

void freePrefetch(Prefetch* fetch) {
  g_hash_table_unref(fetch->values);
  g_hash_table_unref(fetch->used);
  g_ptr_array_unref(fetch->waiting);
  delete fetch;
}

// Answers a read from the finished prefetch; false when the read must ask the service.
bool answerPrefetched(Prefetch* fetch, Request* request) {
  if (fetch->failed || g_hash_table_contains(fetch->used, request->key)) return false;
  g_hash_table_add(fetch->used, g_strdup(request->key));
  const auto* text = static_cast<const gchar*>(g_hash_table_lookup(fetch->values, request->key));
  answer(request, text != nullptr ? g_variant_new_string(text) : nullptr, nullptr);
  return true;
}

// Answers a read from the prefetched items, or queues it while they are being read. False when
// the read must ask the service.
bool readPrefetched(Request* request) {
  Prefetch* fetch = prefetch;
  if (fetch == nullptr || fetch->stale) return false;
  if (!fetch->done) {
    g_ptr_array_add(fetch->waiting, request);
    return true;
  }
  return answerPrefetched(fetch, request);
}

// On the main thread, once the thread has finished. Reads queued before a write are answered as
// they were asked, from the prefetch.
gboolean prefetchFinished(gpointer data) {
  auto* fetch = static_cast<Prefetch*>(data);
  fetch->done = true;
  for (guint i = 0; i < fetch->waiting->len; ++i) {
    auto* request = static_cast<Request*>(g_ptr_array_index(fetch->waiting, i));
    if (request->answered) {
      finishRequest(request);  // its time ran out meanwhile
    } else if (!answerPrefetched(fetch, request)) {
      askService(request, nullptr);
    }
  }
  g_ptr_array_set_size(fetch->waiting, 0);
  return G_SOURCE_REMOVE;
}

gpointer fetchAll(gpointer data) {
  auto* fetch = static_cast<Prefetch*>(data);
  g_autoptr(GError) error = nullptr;
  // A service object of this thread's own: the default one stays with the main thread.
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service != nullptr) {
    g_autoptr(GHashTable) attributes = g_hash_table_new(g_str_hash, g_str_equal);
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(service, schema(), attributes, flags, nullptr, &error);
    for (GList* node = items; node != nullptr; node = node->next) {
      auto* item = SECRET_ITEM(node->data);
      g_autoptr(GHashTable) itemAttributes = secret_item_get_attributes(item);
      const auto* key = static_cast<const gchar*>(g_hash_table_lookup(itemAttributes, "key"));
      SecretValue* secret = secret_item_get_secret(item);
      const gchar* text = secret != nullptr ? secret_value_get_text(secret) : nullptr;
      // An item still locked (its unlocking was dismissed) or holding no text reads as nothing, as
      // a lookup answers it: asking the service again would only prompt a second time.
      if (key != nullptr && text != nullptr && !g_hash_table_contains(fetch->values, key)) {
        g_hash_table_insert(fetch->values, g_strdup(key), g_strdup(text));
      }
      if (secret != nullptr) secret_value_unref(secret);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
  }
  fetch->failed = error != nullptr;
  // Always queued on the main context: g_main_context_invoke would run it on this thread
  // whenever no thread holds the context at that moment.
  g_idle_add_full(G_PRIORITY_DEFAULT, prefetchFinished, fetch, nullptr);
  return nullptr;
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
  request->key = g_strdup(key);
  request->timer = g_timeout_add(timeoutMs(), onTimeout, request);
  if (op == Op::read && readPrefetched(request)) return;
  if (op != Op::read && prefetch != nullptr) prefetch->stale = true;
  askService(request, value);
}

}  // namespace

void secure_storage_plugin_prefetch(void) {
  if (prefetch != nullptr && !prefetch->done) return;
  if (prefetch != nullptr) freePrefetch(prefetch);
  prefetch = new Prefetch();
  // GLib deadlocks when one thread initialises a class while another registers a type the
  // class needs (seen: the thread in SecretService's class, the main thread registering
  // GDBusConnection for GApplication). So the session bus is joined and the classes the thread
  // uses are made here, first; the main thread would join the bus next anyway.
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    prefetch->done = true;
    prefetch->failed = true;
    return;
  }
  for (GType type :
       {G_TYPE_DBUS_PROXY, SECRET_TYPE_SERVICE, SECRET_TYPE_COLLECTION, SECRET_TYPE_ITEM, SECRET_TYPE_PROMPT}) {
    g_type_class_unref(g_type_class_ref(type));
  }
  g_thread_unref(g_thread_new("secret-prefetch", fetchAll, prefetch));
}

void secure_storage_plugin_register_with_registrar(VelmorinPluginRegistrar* registrar) {
  velmorin_messenger_set_method_call_handler(velmorin_plugin_registrar_get_messenger(registrar),
                                             VELMORIN_SECURE_STORAGE_CHANNEL, handle, nullptr, nullptr);
}
