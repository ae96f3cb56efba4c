/*
 * A messenger keeps a table from channel name to handler entry. Invoke builds a call object
 * holding the channel, method name, sunk arguments and the caller's callback, then queues dispatch
 * on the main loop. Dispatch looks the channel up only when it runs, then either runs the handler
 * or answers "unimplemented", and drops its reference. Every answer goes through respond, which
 * marks the call answered and queues deliver, so the caller's callback runs later from the main
 * loop. Each call holds a reference to its messenger until it is finalized, and finalizing a call
 * that was never answered answers "dropped".
 */
#include "velmorin_engine/method_channel.h"

namespace {

// One registered handler, with its user data and the notify that frees that data; the handler
// table owns it.
struct HandlerEntry {
  VelmorinMethodCallHandler handler;
  gpointer userData;
  GDestroyNotify destroy;
};

// The table's value-destroy function: replacing a channel's handler, removing it, or destroying
// the table each releases the old user data through its notify.
void freeHandlerEntry(gpointer data) {
  auto* entry = static_cast<HandlerEntry*>(data);
  if (entry->destroy != nullptr) entry->destroy(entry->userData);
  g_free(entry);
}

}  // namespace

struct _VelmorinMessenger {
  GObject parent_instance;
  // Keys are g_strdup copies that the table frees with g_free.
  GHashTable* handlers;  // channel name -> HandlerEntry
};

G_DEFINE_TYPE(VelmorinMessenger, velmorin_messenger, G_TYPE_OBJECT)

struct _VelmorinMethodCall {
  GObject parent_instance;
  VelmorinMessenger* messenger;
  gchar* channel;
  gchar* name;
  GVariant* args;
  VelmorinMethodResultCallback callback;
  gpointer userData;
  // Set by the first respond; any later answer is refused with a critical, and finalize reads it
  // to decide whether to send "dropped".
  gboolean responded;
};

G_DEFINE_TYPE(VelmorinMethodCall, velmorin_method_call, G_TYPE_OBJECT)

namespace {

// A copy of the answer taken out of the call, so the call can be finalized before the callback
// runs.
struct Delivery {
  VelmorinMethodResultCallback callback;
  gpointer userData;
  GVariant* result;
  gchar* code;
  gchar* message;
};

// Runs once from an idle source; the callback may be NULL, and the result and strings are freed
// after it returns.
gboolean deliver(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  if (d->callback != nullptr) d->callback(d->result, d->code, d->message, d->userData);
  if (d->result != nullptr) g_variant_unref(d->result);
  g_free(d->code);
  g_free(d->message);
  g_free(d);
  return G_SOURCE_REMOVE;
}

// On success code is NULL and g_strdup(NULL) gives NULL, so the callback sees a NULL error_code. A
// floating result given with a second answer is still sunk and released, so it is not leaked.
void respond(VelmorinMethodCall* call, GVariant* result, const gchar* code, const gchar* message) {
  if (call->responded) {
    g_critical("velmorin: method %s on %s answered twice", call->name, call->channel);
    if (result != nullptr) g_variant_unref(g_variant_ref_sink(result));
    return;
  }
  call->responded = TRUE;
  auto* d = g_new0(Delivery, 1);
  d->callback = call->callback;
  d->userData = call->userData;
  d->result = result != nullptr ? g_variant_ref_sink(result) : nullptr;
  d->code = g_strdup(code);
  d->message = g_strdup(message);
  // Queued rather than called here, so the callback never runs inside respond_success,
  // respond_error or finalize.
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver, d, nullptr);
}

// Takes over the reference that g_object_new gave the call in invoke.
gboolean dispatch(gpointer data) {
  auto* call = VELMORIN_METHOD_CALL(data);
  auto* entry = static_cast<HandlerEntry*>(g_hash_table_lookup(call->messenger->handlers, call->channel));
  if (entry == nullptr) {
    respond(call, nullptr, "unimplemented", "No handler is registered for this channel");
  } else {
    // If the handler answers right away, the answer is still queued. If it keeps no reference, the
    // unref below finalizes the call.
    entry->handler(call, entry->userData);
  }
  // Drops the invoke reference; when the handler kept none, finalize runs here and answers
  // "dropped" if nothing was sent.
  g_object_unref(call);
  return G_SOURCE_REMOVE;
}

}  // namespace

static void velmorin_messenger_finalize(GObject* object) {
  // Runs freeHandlerEntry on each entry and frees each key; pending calls keep the messenger
  // alive, so this runs only after they are finalized.
  g_hash_table_destroy(VELMORIN_MESSENGER(object)->handlers);
  G_OBJECT_CLASS(velmorin_messenger_parent_class)->finalize(object);
}

static void velmorin_messenger_class_init(VelmorinMessengerClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velmorin_messenger_finalize;
}

static void velmorin_messenger_init(VelmorinMessenger* self) {
  self->handlers = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, freeHandlerEntry);
}

static void velmorin_method_call_finalize(GObject* object) {
  auto* call = VELMORIN_METHOD_CALL(object);
  // A handler that dropped the call without answering still answers the caller.
  if (!call->responded) respond(call, nullptr, "dropped", "The plug-in did not answer");
  // The dropped answer has already copied what it needs into a Delivery, so the messenger can be
  // released now.
  g_clear_object(&call->messenger);
  g_free(call->channel);
  g_free(call->name);
  if (call->args != nullptr) g_variant_unref(call->args);
  G_OBJECT_CLASS(velmorin_method_call_parent_class)->finalize(object);
}

static void velmorin_method_call_class_init(VelmorinMethodCallClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velmorin_method_call_finalize;
}

static void velmorin_method_call_init(VelmorinMethodCall*) {}

VelmorinMessenger* velmorin_messenger_new(void) {
  return VELMORIN_MESSENGER(g_object_new(velmorin_messenger_get_type(), nullptr));
}

void velmorin_messenger_set_method_call_handler(VelmorinMessenger* messenger, const gchar* channel,
                                                VelmorinMethodCallHandler handler, gpointer user_data,
                                                GDestroyNotify destroy_notify) {
  g_return_if_fail(VELMORIN_IS_MESSENGER(messenger));
  g_return_if_fail(channel != nullptr);
  if (handler == nullptr) {
    // Removing a channel that has no handler does nothing; calls already queued look the channel
    // up at dispatch and get "unimplemented".
    g_hash_table_remove(messenger->handlers, channel);
    return;
  }
  auto* entry = g_new0(HandlerEntry, 1);
  entry->handler = handler;
  entry->userData = user_data;
  entry->destroy = destroy_notify;
  // Replace swaps in the new key too, and the old entry's destroy notify runs.
  g_hash_table_replace(messenger->handlers, g_strdup(channel), entry);
}

void velmorin_messenger_invoke(VelmorinMessenger* messenger, const gchar* channel, const gchar* method, GVariant* args,
                               VelmorinMethodResultCallback callback, gpointer user_data) {
  g_return_if_fail(VELMORIN_IS_MESSENGER(messenger));
  auto* call = VELMORIN_METHOD_CALL(g_object_new(velmorin_method_call_get_type(), nullptr));
  call->messenger = VELMORIN_MESSENGER(g_object_ref(messenger));
  call->channel = g_strdup(channel);
  call->name = g_strdup(method);
  // The call owns one reference to the arguments, released in finalize.
  call->args = args != nullptr ? g_variant_ref_sink(args) : nullptr;
  call->callback = callback;
  call->userData = user_data;
  // Ownership of the call passes to the idle source until dispatch runs.
  g_idle_add_full(G_PRIORITY_DEFAULT, dispatch, call, nullptr);
}

const gchar* velmorin_method_call_get_name(VelmorinMethodCall* call) { return call->name; }

GVariant* velmorin_method_call_get_args(VelmorinMethodCall* call) { return call->args; }

// The "&s" format returns a pointer into the argument variant, valid only while the call lives. A
// member of another type makes the lookup fail, so the result is NULL.
const gchar* velmorin_method_call_get_string_arg(VelmorinMethodCall* call, const gchar* name) {
  if (call->args == nullptr || !g_variant_is_of_type(call->args, G_VARIANT_TYPE_VARDICT)) return nullptr;
  const gchar* value = nullptr;
  if (!g_variant_lookup(call->args, name, "&s", &value)) return nullptr;
  return value;
}

void velmorin_method_call_respond_success(VelmorinMethodCall* call, GVariant* result) {
  g_return_if_fail(VELMORIN_IS_METHOD_CALL(call));
  respond(call, result, nullptr, nullptr);
}

void velmorin_method_call_respond_error(VelmorinMethodCall* call, const gchar* code, const gchar* message) {
  g_return_if_fail(VELMORIN_IS_METHOD_CALL(call));
  // A NULL code becomes "error" and a NULL message becomes "", so a failure always reaches the
  // callback with a non-NULL error_code.
  respond(call, nullptr, code != nullptr ? code : "error", message != nullptr ? message : "");
}
